/*
 * Turns the best bid and ask into a badge of up to three forms, so that a shorter one is at hand
 * where the longest does not fit. The texts are worked out once, and each form takes the first few
 * of them, written into the badge's existing lines.
 */
#include "screen/views/spread_summary.hpp"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "book/price_grouping.hpp"
#include "screen/toolkit/panel.hpp"

namespace bookwatch {
namespace {

constexpr std::string_view SEPARATOR = " · ";

// "1 tick", "3 ticks"; a spread off the tick grid with one decimal.
std::string ticks_text(double spread, double tick) {
    // Prices in doubles miss the grid by a hair: 218.38 - 218.37 is not exactly 0.01. A count
    // within a millionth of a whole number is therefore shown as whole, while 0.015 on a tick of
    // 0.01 gives "1.5 ticks".
    const double ticks = spread / tick;
    const double whole = std::round(ticks);
    if (std::fabs(ticks - whole) <= 1e-6 * std::max(1.0, std::fabs(ticks))) {
        return fmt::format("{:.0f} {}", whole, whole == 1.0 ? "tick" : "ticks");
    }
    return fmt::format("{:.1f} ticks", ticks);
}

}  // namespace

std::string mid_text(double mid) {
    const int decimals = mid >= 1.0 ? 3 : 5;
    std::string text = fmt::format("{:.{}f}", mid, decimals);
    // Only one zero goes, so 218.380 becomes "218.38" and 218.000 keeps two decimals as "218.00".
    if (text.back() == '0') {
        text.pop_back();
    }
    return text;
}

Badge spread_badge(std::optional<double> best_bid, std::optional<double> best_ask) {
    Badge badge;
    spread_badge(best_bid, best_ask, badge);
    return badge;
}

void spread_badge(std::optional<double> best_bid, std::optional<double> best_ask, Badge& badge) {
    if (!best_bid || !best_ask || !std::isfinite(*best_bid) || !std::isfinite(*best_ask)) {
        badge.forms.clear();
        return;
    }
    if (*best_ask < *best_bid) {
        set_forms(badge, {"crossed"}, panel::YELLOW);
        return;
    }
    const double mid = (*best_bid + *best_ask) / 2.0;
    const double spread = *best_ask - *best_bid;
    const std::string mid_part = mid_text(mid);
    const std::string ticks = ticks_text(spread, tick_size(mid));
    const std::string bps =
        mid > 0.0 ? fmt::format("{:.2f} bps", spread / mid * 10'000.0) : std::string();
    // The longest form's spans; each shorter form leaves out its last two.
    const std::string_view texts[] = {"mid ", mid_part, SEPARATOR, ticks, SEPARATOR, bps};
    const Style styles[] = {panel::GRAY,  panel::WHITE, panel::GRAY,
                            panel::WHITE, panel::GRAY,  panel::WHITE};
    // Six texts give forms of 6, 4 and 2 spans. A mid of 0 or less has no basis points, so the
    // forms start at 4 spans.
    const std::size_t longest = mid > 0.0 ? 6 : 4;
    badge.forms.resize(longest / 2);
    for (std::size_t f = 0; f < badge.forms.size(); ++f) {
        Line& line = badge.forms[f];
        line.resize(longest - 2 * f);
        for (std::size_t k = 0; k < line.size(); ++k) {
            line[k].text.assign(texts[k]);
            line[k].style = styles[k];
        }
    }
}

}  // namespace bookwatch
