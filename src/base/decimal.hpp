// Strict decimal integers: an optional sign ("+", or "-" for signed types)
// and ASCII digits, nothing else, within the type's range. No blanks, no
// hexadecimal or octal forms, no wrapping of "-1" into an unsigned value.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace bookwatch {

template <class T>
std::optional<T> parse_decimal(std::string_view text) {
    static_assert(std::is_integral_v<T>);
    const bool had_plus = text.starts_with('+');
    if (had_plus) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' ||
        (text.front() == '-' && (had_plus || !std::is_signed_v<T>))) {
        return std::nullopt;
    }
    T value{};
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(text.data(), last, value, 10);
    if (ec != std::errc{} || end != last) {
        return std::nullopt;
    }
    return value;
}

}  // namespace bookwatch
