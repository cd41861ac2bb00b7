#include "screen/toolkit/line_chart.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/buffer_test_kit.hpp"

namespace bookwatch {
namespace {

using Lines = std::vector<std::string>;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr Style SERIES = fg(Color::Cyan);
constexpr Style AXIS = fg(Color::Gray);
constexpr Style LABEL = fg(Color::Gray);

LineChart unit_chart(std::vector<std::pair<double, double>> points) {
    LineChart chart;
    chart.x.min = 0;
    chart.x.max = 1;
    chart.y.min = 0;
    chart.y.max = 1;
    chart.points = std::move(points);
    chart.series_style = SERIES;
    return chart;
}

Lines render(const LineChart& chart, Rect area) {
    Buffer buffer = Buffer::empty(area);
    draw_line_chart(buffer, area, chart);
    return buffer.lines();
}

TEST(LineChartTest, BrailleDotsOfKnownPoints) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> points;
        Rect area;
        Lines expected;
    };
    const Case cases[] = {
        // Dots (0,3) and (1,3) from the top-left: bits 0x40 | 0x80.
        {"bottom row of one cell", {{0, 0}, {1, 0}}, {0, 0, 1, 1}, {"\u28C0"}},
        {"one point at the bottom right", {{1, 0}}, {0, 0, 1, 1}, {"\u2880"}},
        {"one point at the top left", {{0, 1}}, {0, 0, 1, 1}, {"\u2801"}},
        // Dots (0,3) (1,2) | (2,1) (3,0): 0x40|0x20 and 0x02|0x08.
        {"rising diagonal", {{0, 0}, {1, 1}}, {0, 0, 2, 1}, {"\u2860\u280A"}},
        {"falling diagonal", {{0, 1}, {1, 0}}, {0, 0, 2, 1}, {"\u2811\u2884"}},
        // Left column of dots, all four rows: 0x01|0x02|0x04|0x40.
        {"vertical line", {{0, 0}, {0, 1}}, {0, 0, 1, 1}, {"\u2847"}},
        // Right column, dot rows 1-8 of 12: 0x10|0x20|0x80, all four, 0x08.
        {"vertical line over three cells",
         {{1, 0.3}, {1, 0.9}},
         {0, 0, 1, 3},
         {"\u28B0", "\u28B8", "\u2808"}},
        {"NaN points are left out",
         {{0, 0}, {NaN, 0.5}, {1, 1}, {0.5, NaN}},
         {0, 0, 2, 1},
         {"\u2860\u280A"}},
        {"infinite points are left out",
         {{0, 0}, {INFINITY, 0.5}, {1, 1}},
         {0, 0, 2, 1},
         {"\u2860\u280A"}},
        {"outside the bounds nothing", {{2, 2}, {3, 2}}, {0, 0, 2, 1}, {"  "}},
        // The segment to (2, 0) is cut at x = 1, where y = 0.5.
        {"segment clipped at the bound", {{0, 1}, {2, 0}}, {0, 0, 2, 1}, {"\u2809\u2812"}},
        {"no points", {}, {0, 0, 2, 1}, {"  "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(unit_chart(c.points), c.area), c.expected);
    }
}

TEST(LineChartTest, RisingLineIsConnected) {
    LineChart chart = unit_chart({});
    chart.x.max = 9;
    chart.y.max = 100;
    for (int i = 0; i < 10; ++i) {
        chart.points.emplace_back(i, i * i);
    }
    const Rect area{0, 0, 10, 4};
    Buffer buffer = Buffer::empty(area);
    draw_line_chart(buffer, area, chart);
    // Every column holds dots, and the line starts at the bottom left and
    // ends at the top right.
    for (int x = 0; x < 10; ++x) {
        bool any = false;
        for (int y = 0; y < 4; ++y) {
            any = any || buffer.at(x, y).symbol != " ";
            if (buffer.at(x, y).symbol != " ") {
                EXPECT_EQ(buffer.at(x, y).style, SERIES);
            }
        }
        EXPECT_TRUE(any) << "column " << x;
    }
    EXPECT_NE(buffer.at(0, 3).symbol, " ");
    EXPECT_NE(buffer.at(9, 0).symbol, " ");
    EXPECT_EQ(buffer.at(0, 0).symbol, " ");
}

TEST(LineChartTest, EqualBoundsDoNotDivideByZero) {
    LineChart chart = unit_chart({{0, 5}, {0, 5}});
    chart.x.max = 0;
    chart.y.min = 5;
    chart.y.max = 5;
    // Both in the middle: dot column (2-1)/2 = 0, row 3 - (4-1)/2 = 2.
    EXPECT_EQ(render(chart, Rect{0, 0, 1, 1}), Lines{"\u2804"});

    chart.points = {{0, 6}};
    EXPECT_EQ(render(chart, Rect{0, 0, 1, 1}), Lines{" "});
}

TEST(LineChartTest, InvertedBoundsShowNoSeries) {
    LineChart chart = unit_chart({{0, 0}, {1, 1}});
    chart.y.min = 1;
    chart.y.max = 0;
    EXPECT_EQ(render(chart, Rect{0, 0, 2, 1}), Lines{"  "});
}

TEST(LineChartTest, YLabelsBesideTheAxis) {
    LineChart chart = unit_chart({{0, 0}, {1, 1}});
    chart.y.labels = {"10.00", "10.20"};
    chart.y.label_style = LABEL;
    chart.y.axis_style = AXIS;
    const Rect area{0, 0, 16, 4};
    Buffer buffer = Buffer::empty(area);
    draw_line_chart(buffer, area, chart);
    // Labels at columns 0-4, the axis at column 5, ten columns of plot.
    const Lines lines = buffer.lines();
    EXPECT_TRUE(lines[0].starts_with("10.20│")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("     │")) << lines[1];
    EXPECT_TRUE(lines[3].starts_with("10.00│")) << lines[3];
    EXPECT_EQ(buffer.at(0, 3).style, LABEL);
    EXPECT_EQ(buffer.at(5, 0).style, AXIS);
    // The line runs from the bottom-left to the top-right of the plot.
    EXPECT_NE(buffer.at(6, 3).symbol, " ");
    EXPECT_NE(buffer.at(15, 0).symbol, " ");
    EXPECT_EQ(buffer.at(6, 0).symbol, " ");
}

// A cut label reads as another price: the labels are shown whole or not at
// all, and the plot keeps MIN_PLOT_WIDTH columns.
TEST(LineChartTest, YLabelsAreNeverCut) {
    struct Case {
        const char* name;
        int width;
        Lines expected;
    };
    const Case cases[] = {
        {"wider than a third of the area", 16, {"123457.91│      ", "99.50    │      "}},
        {"just room for the plot", 12, {"123457.91│  ", "99.50    │  "}},
        {"no room: no labels and no axis", 11, {"           ", "           "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineChart chart = unit_chart({});
        chart.y.labels = {"99.50", "123457.91"};
        EXPECT_EQ(render(chart, Rect{0, 0, c.width, 2}), c.expected);
    }
}

TEST(LineChartTest, WithoutRoomForTheLabelsTheSeriesTakesTheWholeArea) {
    LineChart chart = unit_chart({{0, 0}, {1, 0}});
    chart.y.labels = {"99.50", "123457.91"};
    EXPECT_EQ(render(chart, Rect{0, 0, 3, 1}), Lines{"\u28C0\u28C0\u28C0"});
}

TEST(LineChartTest, LabelsAreSpreadFromBottomToTop) {
    LineChart chart = unit_chart({});
    chart.y.labels = {"a", "b", "c"};
    chart.x.labels = {"0", "5", "10"};
    const Rect area{0, 0, 12, 7};
    // x labels on the bottom row, the x axis above them; five plot rows:
    // y labels on rows 4, 4 - 1 * 4 / 2 = 2 and 0.
    EXPECT_EQ(render(chart, area), (Lines{
                                       "c│          ",
                                       " │          ",
                                       "b│          ",
                                       " │          ",
                                       "a│          ",
                                       " └──────────",
                                       "  0   5   10",
                                   }));
}

TEST(LineChartTest, SingleLabelSitsAtTheBottom) {
    LineChart chart = unit_chart({});
    chart.y.labels = {"x"};
    EXPECT_EQ(render(chart, Rect{0, 0, 4, 2}), (Lines{" │  ", "x│  "}));
}

// A chart never draws outside its area, however small, and an area that
// reaches past the buffer is cut to it.
TEST(LineChartTest, TinyAreasDrawOnlyInsideThemselves) {
    LineChart chart = unit_chart({{0, 0}, {1, 1}});
    chart.y.labels = {"100.00", "200.00"};
    chart.x.labels = {"a", "b"};
    const Rect screen{0, 0, 7, 6};
    const auto outside_untouched = [&](const Buffer& buffer, Rect area) {
        const Buffer blank = Buffer::empty(screen);
        for (int y = screen.y; y < screen.bottom(); ++y) {
            for (int x = screen.x; x < screen.right(); ++x) {
                if (!area.contains(x, y) && !(buffer.at(x, y) == blank.at(x, y))) {
                    return false;
                }
            }
        }
        return true;
    };
    for (int w = 0; w < 5; ++w) {
        for (int h = 0; h < 4; ++h) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h);
            const Rect area{1, 1, w, h};
            Buffer buffer = Buffer::empty(screen);
            draw_line_chart(buffer, area, chart);
            EXPECT_TRUE(outside_untouched(buffer, area)) << ::testing::PrintToString(buffer);
        }
    }
    Buffer buffer = Buffer::empty(screen);
    draw_line_chart(buffer, Rect{3, 2, 10, 10}, chart);
    EXPECT_TRUE(outside_untouched(buffer, Rect{3, 2, 10, 10})) << ::testing::PrintToString(buffer);
}

}  // namespace
}  // namespace bookwatch
