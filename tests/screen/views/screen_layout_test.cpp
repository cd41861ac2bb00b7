#include "screen/views/screen_layout.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "screen_test_kit.hpp"

namespace bookwatch {
namespace {

TEST(MainLayoutTest, LadderKeepsItsWidthAndTheRightColumnTakesTheRestOrNothing) {
    struct Case {
        int width;
        int ladder_width;  // 0: too small
        int right_width;   // 0: no right column
    };
    const Case cases[] = {
        // The 65/35 split wherever its left part holds a ladder row.
        {200, 130, 70},
        {120, 78, 42},
        {100, 65, 35},
        {97, 63, 34},
        // Narrower, the ladder keeps 63 columns and the right column shrinks
        // down to the 28 that a trade's time, price and size need.
        {96, 63, 33},
        {91, 63, 28},
        // Under 28 columns left, the right column goes and the ladder box
        // takes the whole width.
        {90, 90, 0},
        {83, 83, 0},
        {82, 82, 0},
        {80, 80, 0},
        {64, 64, 0},
        {63, 0, 0},
    };
    for (const int height : {60, 24, 12, 11}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << height);
            // Off the origin, so a rect measured from 0 shows.
            const Rect screen{2, 3, c.width, height};
            const std::optional<MainLayout> layout = main_layout(screen);
            if (c.ladder_width == 0 || height < 12) {
                EXPECT_FALSE(layout.has_value());
                continue;
            }
            ASSERT_TRUE(layout.has_value());
            EXPECT_EQ(layout->ladder, (Rect{2, 3, c.ladder_width, height}));
            if (c.right_width == 0) {
                EXPECT_FALSE(layout->right.has_value());
            } else {
                ASSERT_TRUE(layout->right.has_value());
                EXPECT_EQ(*layout->right, (Rect{2 + c.ladder_width, 3, c.right_width, height}));
            }
        }
    }
}

TEST(MainLayoutTest, NothingOnEmptyOrNegativeAreas) {
    for (const Rect screen : {Rect{0, 0, 0, 0}, Rect{0, 0, -5, 40}, Rect{0, 0, 200, -1}}) {
        SCOPED_TRACE(testing::PrintToString(screen));
        EXPECT_FALSE(main_layout(screen).has_value());
    }
}

TEST(TooSmallTextTest, SaysTheSizeAndTheSmallestUsefulOne) {
    EXPECT_EQ(too_small_text(Rect{0, 0, 58, 20}), "terminal too small: 58×20 (need 64×12)");
    EXPECT_EQ(too_small_text(Rect{5, 5, 200, 11}), "terminal too small: 200×11 (need 64×12)");
}

}  // namespace
}  // namespace bookwatch
