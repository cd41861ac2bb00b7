/*
 * Checks the integer arithmetic of Rect: splitting by percentages, shrinking by a border and
 * intersecting, with attention to rounding and to sizes that would drop below zero.
 */
#include "screen/toolkit/rect.hpp"

#include <gtest/gtest.h>

namespace bookwatch {
namespace {

std::vector<int> widths(const std::vector<Rect>& rects) {
    std::vector<int> out;
    for (const Rect& r : rects) {
        out.push_back(r.width);
    }
    return out;
}

std::vector<int> heights(const std::vector<Rect>& rects) {
    std::vector<int> out;
    for (const Rect& r : rects) {
        out.push_back(r.height);
    }
    return out;
}

struct SplitCase {
    const char* name;
    int length;
    // Only refers to its numbers, which live as long as the `cases` array initialised with them; a
    // SplitCase copied to outlive that array would dangle.
    std::initializer_list<int> percentages;
    std::vector<int> expected;
};

// Halves round up: 50% of 81 is 40.5, so 41, and the last part gets the other 40. The last
// percentage does not set its size: {20, 20} of 10 gives 2 and 8.
TEST(RectTest, SplitsRoundEachPartAndGiveTheRemainderToTheLast) {
    const SplitCase cases[] = {
        {"ladder and right part", 80, {65, 35}, {52, 28}},
        {"odd halves round up", 81, {50, 50}, {41, 40}},
        {"odd rows", 25, {50, 50}, {13, 12}},
        {"thirds", 10, {33, 33, 34}, {3, 3, 4}},
        {"one cell", 1, {50, 50}, {1, 0}},
        {"zero length", 0, {65, 35}, {0, 0}},
        {"over 100 percent is capped", 10, {60, 60}, {6, 4}},
        {"under 100 percent fills the rest", 10, {20, 20}, {2, 8}},
        {"a single part takes all", 7, {30}, {7}},
        {"no parts", 7, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto columns = split_columns(Rect{3, 4, c.length, 6}, c.percentages);
        EXPECT_EQ(widths(columns), c.expected);
        const auto rows = split_rows(Rect{3, 4, 6, c.length}, c.percentages);
        EXPECT_EQ(heights(rows), c.expected);
    }
}

TEST(RectTest, PartsTileTheRect) {
    const auto columns = split_columns(Rect{2, 1, 79, 5}, {65, 35});
    // Must stop the test on failure, since the parts are indexed next. 65% of 79 is 51.35, so 51,
    // and the second part starts at 2 + 51 = 53.
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0], (Rect{2, 1, 51, 5}));
    EXPECT_EQ(columns[1], (Rect{53, 1, 28, 5}));

    const auto rows = split_rows(Rect{2, 1, 30, 11}, {50, 50});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Rect{2, 1, 30, 6}));
    EXPECT_EQ(rows[1], (Rect{2, 7, 30, 5}));
}

// Width 1 less two borders is -1, held at 0, while the origin still moves by one.
TEST(RectTest, InnerNeverGoesNegative) {
    EXPECT_EQ(inner(Rect{0, 0, 80, 24}), (Rect{1, 1, 78, 22}));
    EXPECT_EQ(inner(Rect{5, 5, 2, 2}), (Rect{6, 6, 0, 0}));
    EXPECT_EQ(inner(Rect{5, 5, 1, 0}), (Rect{6, 6, 0, 0}));
}

TEST(RectTest, IntersectionOfDisjointRectsIsEmpty) {
    EXPECT_EQ(intersection(Rect{0, 0, 10, 10}, Rect{5, 5, 10, 10}), (Rect{5, 5, 5, 5}));
    EXPECT_TRUE(intersection(Rect{0, 0, 3, 3}, Rect{5, 5, 2, 2}).is_empty());
}

}  // namespace
}  // namespace bookwatch
