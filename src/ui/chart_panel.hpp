// The price chart: the recent trade prices as a line, oldest at the left.
#pragma once

#include <optional>

#include "core/trade_tape.hpp"
#include "ui/buffer.hpp"
#include "ui/line_chart.hpp"
#include "ui/rect.hpp"

namespace bookwatch {

// The chart of `history`: point i at (i, price i), the y axis from the
// lowest to the highest price with a margin of 5% of the range (0.01 when
// the range is flat) and labelled with both; nothing while there is no price.
std::optional<LineChart> chart_of(const PriceHistory& history);

void draw_chart_panel(Buffer& buffer, Rect area, const PriceHistory& history);

}  // namespace bookwatch
