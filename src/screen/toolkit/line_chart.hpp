// A line chart on a braille dot grid.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/rect.hpp"
#include "screen/toolkit/style.hpp"

namespace bookwatch {

// The plotting area keeps at least this many columns beside the y labels.
inline constexpr int MIN_PLOT_WIDTH = 2;

struct ChartAxis {
    double min = 0;
    double max = 0;
    std::vector<std::string> labels;
    Style label_style;
    Style axis_style;
};

struct LineChart {
    ChartAxis x;
    ChartAxis y;
    std::vector<std::pair<double, double>> points;  // (x, y), drawn in this order
    Style series_style;
};

// Draws the chart into `area`. Layout, from the edges inwards:
// - x labels (only when there are any): on the bottom row of the area. The
//   row above it holds the x axis line "─".
// - y labels (only when there are any): a column as wide as the widest label
//   at the left of the area, each label left-aligned in it. Right of it the y
//   axis line "│". A label is never cut (a cut price reads as another price):
//   when the labels and the axis would leave the plotting area fewer than
//   MIN_PLOT_WIDTH columns, the labels and the y axis line are left out.
//   When both axes have lines, "└" joins them.
// - the plotting area: everything right of the y axis line and above the x
//   axis line (the whole area when there are no labels).
// Y label i of n sits on row bottom - i × (height - 1) / (n - 1) of the
// plotting area (integer division), so the first is on its bottom row and the
// last on its top row; a single label sits on the bottom row.
// X label placement: the first starts at the plotting area's left column, the
// last ends at its right edge, the others are centred at equal steps between.
// The series: every cell of the plotting area holds 2 × 4 braille dots; a
// value maps linearly to the dots, min to the first and max to the last
// column/row (rounded to the nearest dot). Consecutive points are joined by
// straight dot lines (Bresenham); segments are clipped to the bounds, points
// with a NaN or infinite coordinate are left out (the line joins the points
// around them). An axis with min == max puts the value min in its middle and
// every other value outside; min > max shows no series. Cells without dots
// are left untouched; cells with dots get the braille glyph of all their dots
// in series_style.
void draw_line_chart(Buffer& buffer, Rect area, const LineChart& chart);
// The same with the dot grid in `dots`, whose storage a caller that draws
// every frame keeps.
void draw_line_chart(Buffer& buffer, Rect area, const LineChart& chart,
                     std::vector<std::uint8_t>& dots);

}  // namespace bookwatch
