/*
 * Checks how a list of prices becomes a chart and how that chart reaches the screen. The
 * ChartOfTest cases call chart_of alone and read its points, axis bounds, labels and styles as
 * plain values. The ChartPanelTest cases draw into an in-memory Buffer through draw_chart_panel
 * and compare its cells, so they also cover the box, the label column and the place of the plot.
 * No state passes from one test to the next.
 */
#include "screen/views/chart_panel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "screen_test_kit.hpp"
#include "support/buffer_test_kit.hpp"

namespace bookwatch {
namespace {

// The third byte is not looked at. For ⣀ (U+28C0, E2 A3 80) the mask turns A3 into A0, so it
// passes. The casts matter where char is signed: the byte 0xE2 would be negative there and never
// equal 0xE2.
bool is_braille(std::string_view symbol) {
    // U+2800..U+28FF: E2 A0 80 .. E2 A3 BF
    return symbol.size() == 3 && static_cast<unsigned char>(symbol[0]) == 0xE2 &&
           (static_cast<unsigned char>(symbol[1]) & 0xFC) == 0xA0;
}

TEST(ChartOfTest, NothingWithoutPrices) {
    EXPECT_FALSE(chart_of({}).has_value());
}

// One price spans nothing on either axis. Its index 0 is also the last index, so x.max is held at
// 1 to keep the axis wider than zero, and the price gets a fixed 0.01 on each side.
TEST(ChartOfTest, OnePriceGetsAFlatMarginAndAUnitXAxis) {
    const auto chart = chart_of(std::vector<double>{10.0});
    ASSERT_TRUE(chart.has_value());
    EXPECT_EQ(chart->points, (std::vector<std::pair<double, double>>{{0.0, 10.0}}));
    EXPECT_EQ(chart->x.min, 0.0);
    EXPECT_EQ(chart->x.max, 1.0);
    EXPECT_TRUE(chart->x.labels.empty());
    EXPECT_DOUBLE_EQ(chart->y.min, 9.99);
    EXPECT_DOUBLE_EQ(chart->y.max, 10.01);
    EXPECT_EQ(chart->y.labels, (std::vector<std::string>{"10.00", "10.00"}));
}

// The span is 10.20 - 10.00 = 0.20, and 5% of it puts 0.01 on each side. The labels name the
// lowest and highest price, not the widened bounds. The lowest comes second in the input, so order
// of arrival must not decide them.
TEST(ChartOfTest, RangeGetsAFivePercentMarginAndLabelsLowThenHigh) {
    const auto chart = chart_of(std::vector<double>{10.10, 10.00, 10.20, 10.05});
    ASSERT_TRUE(chart.has_value());
    EXPECT_DOUBLE_EQ(chart->y.min, 9.99);
    EXPECT_DOUBLE_EQ(chart->y.max, 10.21);
    EXPECT_EQ(chart->y.labels, (std::vector<std::string>{"10.00", "10.20"}));
    EXPECT_EQ(chart->x.min, 0.0);
    EXPECT_EQ(chart->x.max, 3.0);
    EXPECT_EQ(chart->points, (std::vector<std::pair<double, double>>{
                                 {0.0, 10.10}, {1.0, 10.00}, {2.0, 10.20}, {3.0, 10.05}}));
}

TEST(ChartOfTest, ColoursOfAxesLabelsAndSeries) {
    const auto chart = chart_of(std::vector<double>{1.0, 2.0});
    ASSERT_TRUE(chart.has_value());
    EXPECT_EQ(chart->x.axis_style, GRAY);
    EXPECT_EQ(chart->y.axis_style, GRAY);
    EXPECT_EQ(chart->y.label_style, GRAY);
    EXPECT_EQ(chart->series_style, CYAN);
}

// 5% of a span of 1e-10 would leave almost no height, so the fixed 0.01 applies here too. It is
// still added to the highest price, hence the 1e-10 left in y.max.
TEST(ChartOfTest, RangeBelowTheFlatThresholdCountsAsFlat) {
    const auto chart = chart_of(std::vector<double>{0.5, 0.5 + 1e-10});
    ASSERT_TRUE(chart.has_value());
    EXPECT_DOUBLE_EQ(chart->y.min, 0.49);
    EXPECT_DOUBLE_EQ(chart->y.max, 0.51 + 1e-10);
    EXPECT_EQ(chart->y.labels, (std::vector<std::string>{"0.5000", "0.5000"}));
}

TEST(ChartOfTest, NanPricesAreSkippedForTheBoundsButKeptAsPoints) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto chart = chart_of(std::vector<double>{nan, 10.00, nan, 10.20});
    ASSERT_TRUE(chart.has_value());
    EXPECT_DOUBLE_EQ(chart->y.min, 9.99);
    EXPECT_DOUBLE_EQ(chart->y.max, 10.21);
    // NaN is not equal to itself, so the points cannot be compared as a whole list here; the size
    // and one isnan check stand in for that.
    ASSERT_EQ(chart->points.size(), 4u);
    EXPECT_TRUE(std::isnan(chart->points[2].second));
}

TEST(ChartOfTest, AFullHistoryRunsFromZeroToTheNewestIndex) {
    PriceHistory history;
    // Pushes 100 to 404, five more than fit. The oldest five drop out, so 105 becomes index 0 and
    // 404 index 299. The numbers below hold for a capacity of 300 and must change with it.
    for (std::size_t i = 0; i < PRICE_HISTORY_CAPACITY + 5; ++i) {
        history.push_back(100.0 + static_cast<double>(i));
    }
    const auto chart = chart_of(std::vector<double>(history.begin(), history.end()));
    ASSERT_TRUE(chart.has_value());
    EXPECT_EQ(chart->x.max, 299.0);
    EXPECT_EQ(chart->points.front(), (std::pair<double, double>{0.0, 105.0}));
    EXPECT_EQ(chart->points.back(), (std::pair<double, double>{299.0, 404.0}));
    EXPECT_EQ(chart->y.labels, (std::vector<std::string>{"105.00", "404.00"}));
}

TEST(ChartPanelTest, WaitingTextWhileThereIsNoPrice) {
    // Filled with x beforehand, so the blanks expected below show that the panel overwrites its
    // whole area, not just the cells with text.
    Buffer buffer = buffer_with_lines({"xxxxxxxxxxxxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxxxxxxxxxxxx",
                                       "xxxxxxxxxxxxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxxxxxxxxxxxx"});
    draw_chart_panel(buffer, buffer.area(), {});
    // clang-format off
    expect_screen(buffer, {
        {"┌ Price ─────────────────┐",
         "gTTTTTTTgggggggggggggggggg"},
        {"│ Waiting for trades...  │",
         "ggggggggggggggggggggggg..g"},
        {"│                        │",
         "g........................g"},
        {"└────────────────────────┘",
         "gggggggggggggggggggggggggg"},
    });
    // clang-format on
}

// The label column takes the whole price, however narrow a third of the
// panel is.
TEST(ChartPanelTest, LongPricesAreLabelledInFull) {
    // Of 24 columns the borders take two, the label nine and the axis one, which leaves twelve for
    // the plot.
    Buffer buffer = Buffer::empty(Rect{0, 0, 24, 6});
    draw_chart_panel(buffer, buffer.area(), std::vector<double>{123457.91, 123457.91});
    // A flat history: the line at dot row 7 of 16, the bottom dots of the
    // plot's second row.
    // clang-format off
    expect_screen(buffer, {
        {"┌ Price ───────────────┐",
         "gTTTTTTTgggggggggggggggg"},
        {"│123457.91│            │",
         "ggggggggggg............g"},
        {"│         │⣀⣀⣀⣀⣀⣀⣀⣀⣀⣀⣀⣀│",
         "g.........gccccccccccccg"},
        {"│         │            │",
         "g.........g............g"},
        {"│123457.91│            │",
         "ggggggggggg............g"},
        {"└──────────────────────┘",
         "gggggggggggggggggggggggg"},
    });
    // clang-format on
}

TEST(ChartPanelTest, LabelsBesideTheAxisAndTheLineInCyanInsideTheBox) {
    Buffer buffer = Buffer::empty(Rect{0, 0, 20, 8});
    draw_chart_panel(buffer, buffer.area(), std::vector<double>{10.00, 10.20, 10.10});
    EXPECT_EQ(row_text(buffer, 0, 0, 9), "┌ Price ─");
    EXPECT_EQ(row_text(buffer, 1, 0, 7), "│10.20│");
    EXPECT_EQ(row_text(buffer, 6, 0, 7), "│10.00│");
    EXPECT_EQ(row_text(buffer, 7, 0, 2), "└─");
    EXPECT_EQ(buffer.at(1, 1).style, GRAY);
    EXPECT_EQ(buffer.at(6, 1).style, GRAY);
    int braille = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 20; ++x) {
            const Cell& cell = buffer.at(x, y);
            if (is_braille(cell.symbol)) {
                ++braille;
                // The label fills columns 1 to 5 and the axis column 6, so the plot is columns 7
                // to 18 and rows 1 to 6.
                EXPECT_TRUE(x >= 7 && x < 19 && y >= 1 && y < 7) << x << "," << y;
                EXPECT_EQ(cell.style, CYAN);
            }
        }
    }
    // Without this the loop would also pass on a plot with no line at all.
    EXPECT_GT(braille, 0);
}

}  // namespace
}  // namespace bookwatch
