// The price chart: the recent trade prices as a line, oldest at the left.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/line_chart.hpp"
#include "screen/toolkit/rect.hpp"

namespace bookwatch {

// The chart of `history`, trade prices oldest first: point i at (i, price i),
// the y axis from the lowest to the highest price with a margin of 5% of the
// range (0.01 when the range is flat) and labelled with both; nothing while
// there is no price.
std::optional<LineChart> chart_of(std::span<const double> history);
// The same written over `chart`; false, leaving it as it was, while there is
// no price.
bool chart_of(std::span<const double> history, LineChart& chart);

// What drawing the chart works in, kept by a caller that draws it again and
// again.
struct ChartScratch {
    LineChart chart;
    std::vector<std::uint8_t> dots;
};

void draw_chart_panel(Buffer& buffer, Rect area, std::span<const double> history);
void draw_chart_panel(Buffer& buffer, Rect area, std::span<const double> history,
                      ChartScratch& scratch);

}  // namespace bookwatch
