/*
 * Scales a price history into a line chart and draws it inside a titled box. chart_of writes the
 * points first, finding the price range on the way, and then sets axes, labels and styles from
 * that range. draw_chart_panel blanks its area, draws the box, and puts either the chart or a
 * waiting message in it. The overloads without a chart or scratch argument call the others with a
 * temporary one.
 */
#include "screen/views/chart_panel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "screen/toolkit/number_format.hpp"
#include "screen/toolkit/panel.hpp"
#include "screen/toolkit/widgets.hpp"

namespace bookwatch {
namespace {

using namespace panel;

constexpr double FLAT_RANGE = 1e-9;
constexpr double FLAT_MARGIN = 0.01;
constexpr double MARGIN_SHARE = 0.05;

}  // namespace

std::optional<LineChart> chart_of(std::span<const double> history) {
    LineChart chart;
    if (!chart_of(history, chart)) {
        return std::nullopt;
    }
    return chart;
}

bool chart_of(std::span<const double> history, LineChart& chart) {
    if (history.empty()) {
        return false;
    }
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    chart.points.clear();
    for (std::size_t i = 0; i < history.size(); ++i) {
        const double price = history[i];
        chart.points.emplace_back(static_cast<double>(i), price);
        // A NaN price keeps its place among the points, so later prices keep their x, but it takes
        // no part in the range.
        if (!std::isnan(price)) {
            low = std::min(low, price);
            high = std::max(high, price);
        }
    }
    // Only NaN prices: nothing to scale by, so a flat axis around 0.
    if (low > high) {
        low = 0.0;
        high = 0.0;
    }
    // Prices from 100 to 110 get a margin of 0.5 and an axis from 99.5 to 110.5; prices all at 50
    // get 49.99 to 50.01 instead of an axis without height.
    const double margin = high - low < FLAT_RANGE ? FLAT_MARGIN : MARGIN_SHARE * (high - low);

    chart.x.min = 0.0;
    // A single price would give a maximum of 0, equal to the minimum; 1 keeps the axis from having
    // no length.
    chart.x.max = std::max(static_cast<double>(history.size() - 1), 1.0);
    chart.x.labels.clear();
    chart.x.label_style = GRAY;
    chart.x.axis_style = GRAY;
    chart.y.min = low - margin;
    chart.y.max = high + margin;
    chart.y.labels.resize(2);
    // The labels tell the real lowest and highest price, not the axis ends, which lie a margin
    // further out.
    chart.y.labels[0] = price_text(low);
    chart.y.labels[1] = price_text(high);
    chart.y.label_style = GRAY;
    chart.y.axis_style = GRAY;
    chart.series_style = CYAN;
    return true;
}

void draw_chart_panel(Buffer& buffer, Rect area, std::span<const double> history) {
    ChartScratch scratch;
    draw_chart_panel(buffer, area, history, scratch);
}

void draw_chart_panel(Buffer& buffer, Rect area, std::span<const double> history,
                      ChartScratch& scratch) {
    clear_rect(buffer, area);
    const Rect inside = draw_panel_box(buffer, area, " Price ");
    if (!chart_of(history, scratch.chart)) {
        draw_paragraph(buffer, inside, {{{" Waiting for trades...", GRAY}}});
        return;
    }
    draw_line_chart(buffer, inside, scratch.chart, scratch.dots);
}

}  // namespace bookwatch
