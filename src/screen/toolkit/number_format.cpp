#include "screen/toolkit/number_format.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

namespace bookwatch {
namespace {

constexpr int decimals_of(double price) {
    return price >= 1.0 ? 2 : 4;
}

bool fits(const std::string& text, int columns) {
    return static_cast<int>(text.size()) <= columns;  // ASCII: a column a byte
}

// `value` in at most `columns` if it can be: with fewer than `decimals`
// decimals, then in the exponent form with fewer and fewer digits.
std::string compact_number(double value, int decimals, int columns) {
    for (int d = decimals - 1; d >= 0; --d) {
        if (std::string text = fmt::format("{:.{}f}", value, d); fits(text, columns)) {
            return text;
        }
    }
    for (int digits = std::max(columns, 0); digits > 0; --digits) {
        if (std::string text = fmt::format("{:.{}e}", value, digits); fits(text, columns)) {
            return text;
        }
    }
    return fmt::format("{:.0e}", value);
}

// to_chars gives what "{:.Nf}" and "{}" give, without parsing a format:
// a frame writes hundreds of numbers.
std::string fixed_text(double value, int decimals) {
    std::array<char, 32> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value,
                                            std::chars_format::fixed, decimals);
    if (error != std::errc()) {
        return fmt::format("{:.{}f}", value, decimals);  // too long for the array
    }
    return std::string(text.data(), end);
}

}  // namespace

std::string price_text(double price) {
    return fixed_text(price, decimals_of(price));
}

std::string price_text(double price, int columns) {
    std::string text = price_text(price);
    return fits(text, columns) ? text : compact_number(price, decimals_of(price), columns);
}

std::string size_text(std::int64_t size, int columns) {
    std::array<char, 24> digits{};
    std::string text(digits.data(),
                     std::to_chars(digits.data(), digits.data() + digits.size(), size).ptr);
    return fits(text, columns) ? text : compact_number(static_cast<double>(size), 0, columns);
}

std::string volume_text(double volume) {
    if (volume >= 1'000'000.0) {
        return fmt::format("{:.1f}M", volume / 1'000'000.0);
    }
    if (volume >= 1000.0) {
        return fmt::format("{:.0f}K", volume / 1000.0);
    }
    return fmt::format("{:.0f}", volume);
}

std::string_view sign_prefix(double value) {
    return value >= 0.0 ? "+" : "";
}

}  // namespace bookwatch
