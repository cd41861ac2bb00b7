// The inside market in a few words, on the ladder box's bottom border:
// "mid 218.375 · 1 tick · 0.46 bps".
#pragma once

#include <optional>
#include <string>

#include "screen/toolkit/border_badges.hpp"

namespace bookwatch {

// The mid price with one decimal more than a price has (a trailing zero left
// out): "218.375", "218.38", "0.50005".
std::string mid_text(double mid);

// The forms of the summary, longest first: with the spread in basis points of
// the mid, without them, and the mid alone. "crossed" when the best ask is
// below the best bid; nothing while a side is empty or a price is not finite.
Badge spread_badge(std::optional<double> best_bid, std::optional<double> best_ask);
// The same written over `badge` in place.
void spread_badge(std::optional<double> best_bid, std::optional<double> best_ask, Badge& badge);

}  // namespace bookwatch
