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
    if (history.empty()) {
        return std::nullopt;
    }
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    LineChart chart;
    chart.points.reserve(history.size());
    for (std::size_t i = 0; i < history.size(); ++i) {
        const double price = history[i];
        chart.points.emplace_back(static_cast<double>(i), price);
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
    const double margin = high - low < FLAT_RANGE ? FLAT_MARGIN : MARGIN_SHARE * (high - low);

    chart.x = ChartAxis{
        .min = 0.0,
        .max = std::max(static_cast<double>(history.size() - 1), 1.0),
        .labels = {},
        .label_style = GRAY,
        .axis_style = GRAY,
    };
    chart.y = ChartAxis{
        .min = low - margin,
        .max = high + margin,
        .labels = {price_text(low), price_text(high)},
        .label_style = GRAY,
        .axis_style = GRAY,
    };
    chart.series_style = CYAN;
    return chart;
}

void draw_chart_panel(Buffer& buffer, Rect area, std::span<const double> history) {
    clear_rect(buffer, area);
    const Rect inside = draw_panel_box(buffer, area, " Price ");
    const std::optional<LineChart> chart = chart_of(history);
    if (!chart) {
        draw_paragraph(buffer, inside, {{{" Waiting for trades...", GRAY}}});
        return;
    }
    draw_line_chart(buffer, inside, *chart);
}

}  // namespace bookwatch
