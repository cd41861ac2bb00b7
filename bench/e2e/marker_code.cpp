#include "marker_code.hpp"

namespace bookwatch::e2e {

// Digits from the last: k mod 9; then the base-9 digits of k / 9, each
// shifted by k, so that a carry (+1 or -8) and the shift (+1) never cancel;
// the first digit alternates between 1 and 2. No digit is ever 0.
std::int64_t marker_size(std::uint32_t index) {
    const std::uint32_t k = index;
    const std::uint32_t q = k / 9;
    const std::uint32_t ones = k % 9 + 1;
    const std::uint32_t tens = (q % 9 + k) % 9 + 1;
    const std::uint32_t hundreds = (q / 9 % 9 + k) % 9 + 1;
    const std::uint32_t thousands = 1 + k % 2;
    return thousands * 1000 + hundreds * 100 + tens * 10 + ones;
}

std::optional<std::uint32_t> marker_index(std::string_view text) {
    if (text.size() != MARKER_DIGITS) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '1' || c > '9') {
            return std::nullopt;
        }
    }
    const auto digit = [&text](std::size_t at) {
        return static_cast<std::uint32_t>(text[at] - '1');
    };
    const std::uint32_t r = digit(3);
    const std::uint32_t q0 = (digit(2) + 9 - r) % 9;
    const std::uint32_t q1 = (digit(1) + 9 - r) % 9;
    const std::uint32_t k = (q1 * 9 + q0) * 9 + r;
    // The first digit and the range check what the rest cannot.
    if (k >= MARKER_LIMIT || marker_size(k) != std::stol(std::string(text))) {
        return std::nullopt;
    }
    return k;
}

}  // namespace bookwatch::e2e
