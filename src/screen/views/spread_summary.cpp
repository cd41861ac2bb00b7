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
    if (text.back() == '0') {
        text.pop_back();
    }
    return text;
}

Badge spread_badge(std::optional<double> best_bid, std::optional<double> best_ask) {
    Badge badge;
    if (!best_bid || !best_ask || !std::isfinite(*best_bid) || !std::isfinite(*best_ask)) {
        return badge;
    }
    if (*best_ask < *best_bid) {
        badge.forms.push_back(Line{{"crossed", panel::YELLOW}});
        return badge;
    }
    const double mid = (*best_bid + *best_ask) / 2.0;
    const double spread = *best_ask - *best_bid;
    const Line mid_only{{"mid ", panel::GRAY}, {mid_text(mid), panel::WHITE}};
    Line with_ticks = mid_only;
    with_ticks.push_back({std::string(SEPARATOR), panel::GRAY});
    with_ticks.push_back({ticks_text(spread, tick_size(mid)), panel::WHITE});
    if (mid > 0.0) {
        Line with_bps = with_ticks;
        with_bps.push_back({std::string(SEPARATOR), panel::GRAY});
        with_bps.push_back({fmt::format("{:.2f} bps", spread / mid * 10'000.0), panel::WHITE});
        badge.forms.push_back(std::move(with_bps));
    }
    badge.forms.push_back(std::move(with_ticks));
    badge.forms.push_back(mid_only);
    return badge;
}

}  // namespace bookwatch
