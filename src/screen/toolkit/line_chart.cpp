/*
 * Draws a line chart into a Buffer, with labels and axis lines at the edges and the points joined
 * by straight lines of braille dots, 2 across and 4 down in a cell. The layout comes first: label
 * and axis rows and columns are taken from the area, and the rest is the graph. Each pair of
 * neighbouring points is then cut to the axis bounds in value space, scaled to dots and gathered
 * in a bit grid. The cells are written only once all segments are in, so lines that share a cell
 * merge in one symbol.
 */
#include "screen/toolkit/line_chart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "screen/toolkit/text_width.hpp"
#include "screen/toolkit/widgets.hpp"

namespace bookwatch {
namespace {

// Bit of each dot in a braille cell, [row][column] (U+2800 + bits).
constexpr std::uint8_t BRAILLE_BITS[4][2] = {
    {0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};

struct Point {
    double x;
    double y;
};

// Cuts the segment a-b to the bounds (Liang-Barsky); nullopt when no part of
// it lies inside.
std::optional<std::pair<Point, Point>> clip(Point a, Point b, const ChartAxis& xa,
                                            const ChartAxis& ya) {
    // The part kept is a + t * (b - a) for t from t0 to t1; each bound can only narrow it. With x
    // from -5 to 5 and bounds 0 to 10, the lower bound gives t = -5 / -10 = 0.5, so the kept part
    // starts at x = 0.
    double t0 = 0.0;
    double t1 = 1.0;
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - xa.min, xa.max - a.x, a.y - ya.min, ya.max - a.y};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this bound, so it is inside or outside as a whole, and
        // dividing by p would fail. A segment of one point takes this path for all four bounds.
        if (p[i] == 0.0) {
            if (q[i] < 0.0) {
                return std::nullopt;
            }
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) {
            return std::nullopt;
        }
    }
    return std::pair{Point{a.x + t0 * dx, a.y + t0 * dy}, Point{a.x + t1 * dx, a.y + t1 * dy}};
}

// The dot (0 .. dots - 1) of a value inside [min, max].
int to_dot(double value, double min, double max, int dots) {
    const double span = max - min;
    // Equal bounds pass usable_bounds; every value then lands on the middle dot, which also avoids
    // dividing by zero.
    if (span <= 0.0) {
        return (dots - 1) / 2;
    }
    // Scaling by dots - 1 puts min on the first dot and max on the last: 5 in 0 to 10 over 20 dots
    // is 9.5, rounded to dot 10. The clamp catches a clipped end that rounding left just outside
    // the bounds.
    const double scaled = std::round((value - min) / span * (dots - 1));
    return std::clamp(static_cast<int>(scaled), 0, dots - 1);
}

// One byte of dot bits per cell, held in the caller's vector, which must outlive the grid. The
// constructor zeroes it, so nothing of an earlier chart remains.
class DotGrid {
public:
    DotGrid(Rect area, std::vector<std::uint8_t>& bits) : area_(area), bits_(bits) {
        bits_.assign(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height),
                     0);
    }

    int dots_wide() const { return area_.width * 2; }
    int dots_high() const { return area_.height * 4; }

    // (dx, dy) counted from the top-left dot.
    void set(int dx, int dy) {
        if (dx < 0 || dy < 0 || dx >= dots_wide() || dy >= dots_high()) {
            return;
        }
        // Dot (5, 6) is in row 1, column 2, and sets bit [2][1], 0x20. The OR keeps dots set by
        // other segments.
        bits_[cell_index(dy / 4, dx / 2)] |= BRAILLE_BITS[dy % 4][dx % 2];
    }

    // Bresenham's dots; a vertical line, the most of a chart of many
    // points, set a cell at a time.
    void line(int x0, int y0, int x1, int y1) {
        if (x0 == x1) {
            set_column(x0, std::min(y0, y1), std::max(y0, y1));
            return;
        }
        const int dx = std::abs(x1 - x0);
        // dy is kept negative, so err can hold the sum of both distances. Both tests below use the
        // e2 taken before err changes, so one pass may step in x and y: (0, 0) to (2, 1) sets (0,
        // 0), (1, 1) and (2, 1).
        const int dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1;
        const int sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        while (true) {
            set(x0, y0);
            if (x0 == x1 && y0 == y1) {
                return;
            }
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }

    // Dots low..high of dot column dx, those outside the grid left out.
    void set_column(int dx, int low, int high) {
        if (dx < 0 || dx >= dots_wide()) {
            return;
        }
        low = std::max(low, 0);
        high = std::min(high, dots_high() - 1);
        // The inner loop moves dy past the end of each cell. Dots 2 to 9 take three writes: 2-3,
        // 4-7 and 8-9.
        for (int dy = low; dy <= high;) {
            const int row = dy / 4;
            const int last = std::min(high, row * 4 + 3);
            std::uint8_t bits = 0;
            for (; dy <= last; ++dy) {
                bits |= BRAILLE_BITS[dy % 4][dx % 2];
            }
            bits_[cell_index(row, dx / 2)] |= bits;
        }
    }

    void draw_into(Buffer& buffer, Style style) const {
        for (int row = 0; row < area_.height; ++row) {
            for (int col = 0; col < area_.width; ++col) {
                const std::uint8_t bits = bits_[cell_index(row, col)];
                // A cell without dots is skipped and keeps what the buffer already held there.
                if (bits != 0) {
                    // U+2800 + bits in UTF-8: E2, then A0 + the top two bits,
                    // then 80 + the low six.
                    const char symbol[] = {'\xE2', static_cast<char>(0xA0 | (bits >> 6)),
                                           static_cast<char>(0x80 | (bits & 0x3F))};
                    // Braille is well formed and a column wide: nothing to
                    // decode or measure.
                    const Cell cell{Glyph(std::string_view(symbol, sizeof symbol), 1), style};
                    fill_rect(buffer, {area_.x + col, area_.y + row, 1, 1}, cell);
                }
            }
        }
    }

private:
    // Row-major, both within the area.
    std::size_t cell_index(int row, int col) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(area_.width) +
               static_cast<std::size_t>(col);
    }

    Rect area_;
    std::vector<std::uint8_t>& bits_;
};

bool usable_bounds(const ChartAxis& axis) {
    return std::isfinite(axis.min) && std::isfinite(axis.max) && axis.min <= axis.max;
}

void draw_series(Buffer& buffer, Rect graph, const LineChart& chart,
                 std::vector<std::uint8_t>& dots) {
    if (graph.is_empty() || !usable_bounds(chart.x) || !usable_bounds(chart.y)) {
        return;
    }
    DotGrid grid(graph, dots);
    const auto plot = [&](Point a, Point b) {
        const auto part = clip(a, b, chart.x, chart.y);
        if (!part) {
            return;
        }
        // Dot rows count from the top, values from the bottom.
        const int h = grid.dots_high();
        // Value dot 0 is the lowest, so with h = 8 it becomes dot row 7.
        grid.line(to_dot(part->first.x, chart.x.min, chart.x.max, grid.dots_wide()),
                  h - 1 - to_dot(part->first.y, chart.y.min, chart.y.max, h),
                  to_dot(part->second.x, chart.x.min, chart.x.max, grid.dots_wide()),
                  h - 1 - to_dot(part->second.y, chart.y.min, chart.y.max, h));
    };
    // The first point is joined to itself, so a series of one point still shows a dot. Points
    // outside the bounds are remembered too, so that lines to and from them run to the edge;
    // non-finite ones are passed over and the line joins their neighbours.
    std::optional<Point> previous;
    for (const auto& [x, y] : chart.points) {
        if (!std::isfinite(x) || !std::isfinite(y)) {
            continue;
        }
        const Point point{x, y};
        plot(previous.value_or(point), point);
        previous = point;
    }
    grid.draw_into(buffer, chart.series_style);
}

void draw_y_labels(Buffer& buffer, Rect graph, int x, int width, const ChartAxis& axis) {
    const int count = static_cast<int>(axis.labels.size());
    for (int i = 0; i < count; ++i) {
        // The first label goes on the bottom row and the last on the top: three labels over 8 rows
        // sit 0, 3 and 7 rows up. A lone label stays at the bottom, without a division by zero.
        const int dy = count > 1 ? i * (graph.height - 1) / (count - 1) : 0;
        buffer.set_string(x, graph.bottom() - 1 - dy, axis.labels[static_cast<std::size_t>(i)],
                          axis.label_style, width);
    }
}

void draw_x_labels(Buffer& buffer, Rect graph, int y, const ChartAxis& axis) {
    const int count = static_cast<int>(axis.labels.size());
    for (int i = 0; i < count; ++i) {
        const std::string& label = axis.labels[static_cast<std::size_t>(i)];
        const int width = display_width(label);
        int start = graph.x;
        if (i == count - 1 && count > 1) {
            start = graph.right() - width;
        } else if (i > 0) {
            // Only labels between the first and last get here, so count is at least 3. They are
            // centred on their position: the second of three, 4 columns wide, in a graph of 21
            // starts at 10 - 2 = 8.
            start = graph.x + i * (graph.width - 1) / (count - 1) - width / 2;
        }
        start = std::max(start, graph.x);
        buffer.set_string(start, y, label, axis.label_style, graph.right() - start);
    }
}

}  // namespace

void draw_line_chart(Buffer& buffer, Rect area, const LineChart& chart) {
    std::vector<std::uint8_t> dots;
    draw_line_chart(buffer, area, chart, dots);
}

void draw_line_chart(Buffer& buffer, Rect area, const LineChart& chart,
                     std::vector<std::uint8_t>& dots) {
    area = intersection(area, buffer.area());
    if (area.is_empty()) {
        return;
    }
    const bool has_x_labels = !chart.x.labels.empty();
    int y_label_width = 0;
    for (const auto& label : chart.y.labels) {
        y_label_width = std::max(y_label_width, display_width(label));
    }
    // The extra column is for the axis line. When the plot would be left narrower than
    // MIN_PLOT_WIDTH, the labels and their axis are dropped together.
    const bool has_y_labels =
        !chart.y.labels.empty() && y_label_width + 1 + MIN_PLOT_WIDTH <= area.width;
    if (!has_y_labels) {
        y_label_width = 0;
    }
    int x = area.x;
    int y = area.bottom() - 1;

    std::optional<int> x_label_row;
    // Rows are taken from the bottom up, labels before the axis line, and only while one is left
    // for the graph: an area 2 rows high gets labels but no axis line.
    if (has_x_labels && y > area.y) {
        x_label_row = y--;
    }
    x += y_label_width;
    std::optional<int> x_axis_row;
    if (has_x_labels && y > area.y) {
        x_axis_row = y--;
    }
    std::optional<int> y_axis_column;
    if (has_y_labels) {
        y_axis_column = x++;
    }
    // With both axes labelled, an area of 40 by 10 and y labels 4 wide leave a graph of 35 by 8.
    const Rect graph{x, area.y, area.right() - x, y - area.y + 1};

    if (has_y_labels) {
        draw_y_labels(buffer, graph, area.x, y_label_width, chart.y);
    }
    if (x_label_row) {
        draw_x_labels(buffer, graph, *x_label_row, chart.x);
    }
    if (x_axis_row) {
        for (int col = graph.x; col < graph.right(); ++col) {
            buffer.set_string(col, *x_axis_row, "─", chart.x.axis_style, 1);
        }
    }
    if (y_axis_column) {
        for (int row = graph.y; row < graph.bottom(); ++row) {
            buffer.set_string(*y_axis_column, row, "│", chart.y.axis_style, 1);
        }
    }
    if (x_axis_row && y_axis_column) {
        buffer.set_string(*y_axis_column, *x_axis_row, "└", chart.x.axis_style, 1);
    }
    draw_series(buffer, graph, chart, dots);
}

}  // namespace bookwatch
