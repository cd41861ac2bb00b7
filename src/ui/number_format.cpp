/*
 * Writes numbers as display text, picking decimals or unit by comparing the value before it is
 * rounded.
 */
#include "ui/number_format.hpp"

#include <fmt/format.h>

namespace bookwatch {

std::string price_text(double price) {
    if (price >= 1.0) {
        return fmt::format("{:.2f}", price);
    }
    return fmt::format("{:.4f}", price);
}

std::string volume_text(double volume) {
    if (volume >= 1'000'000.0) {
        return fmt::format("{:.1f}M", volume / 1'000'000.0);
    }
    if (volume >= 1000.0) {
        // Rounds to whole thousands, so 1999 gives "2K" and 999 999 gives "1000K".
        return fmt::format("{:.0f}K", volume / 1000.0);
    }
    return fmt::format("{:.0f}", volume);
}

std::string_view sign_prefix(double value) {
    return value >= 0.0 ? "+" : "";
}

}  // namespace bookwatch
