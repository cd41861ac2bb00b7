/*
 * Checks a grid of terminal cells: how text is clipped and laid out in it, how glyphs two columns
 * wide and combining marks share cells, and which cells a diff lists for repainting. Tests build a
 * buffer with Buffer::empty or buffer_with_lines, change it, then compare its lines, single cells
 * or the whole buffer. The diff tests pass a before and an after buffer and compare the positions
 * reported. Coordinates are those of the buffer's area, which need not start at 0, 0.
 */
#include "screen/toolkit/buffer.hpp"

#include <gtest/gtest.h>

#include "support/buffer_test_kit.hpp"

namespace bookwatch {
namespace {

using Lines = std::vector<std::string>;

TEST(BufferTest, SetStringClips) {
    struct Case {
        const char* name;
        int x;
        int y;
        std::string text;
        int max_width;
        Lines expected;
        // The column after the last glyph drawn, or x itself when nothing is drawn. "abcd" at -2
        // loses a and b, puts c and d in columns 0 and 1, and returns 2.
        int returned;
    };
    // The area is five columns by two rows, so columns 0 to 4 and rows 0 and 1 exist. A wide glyph
    // is drawn whole or not at all: at x -1, 日 would cover -1 and 0, so column 0 stays blank while
    // a and b still land in 1 and 2. The literals in the last case are split because a hex escape
    // would otherwise take the following b as another digit.
    const Case cases[] = {
        {"cut at the right edge", 2, 0, "abcdef", 100, {"  abc", "     "}, 5},
        {"cut at max_width", 0, 1, "abcdef", 3, {"     ", "abc  "}, 3},
        {"zero max_width", 1, 0, "abc", 0, {"     ", "     "}, 1},
        {"row below the area", 0, 2, "abc", 5, {"     ", "     "}, 0},
        {"row above the area", 0, -1, "abc", 5, {"     ", "     "}, 0},
        {"starts left of the area", -2, 0, "abcd", 10, {"cd   ", "     "}, 2},
        {"wide glyph left out whole at the last column", 3, 0, "a日", 10, {"   a ", "     "}, 4},
        {"wide glyph left out whole at max_width", 0, 0, "ab日", 3, {"ab   ", "     "}, 2},
        {"wide glyphs take two cells", 0, 0, "日本", 10, {"日本 ", "     "}, 4},
        {"wide glyph half left of the area is left out", -1, 0, "日ab", 10, {" ab  ", "     "}, 3},
        {"controls are replaced",
         0,
         0,
         "a\x1b"
         "b",
         10,
         {"a\xEF\xBF\xBD"
          "b  ",
          "     "},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buffer = Buffer::empty(Rect{0, 0, 5, 2});
        EXPECT_EQ(buffer.set_string(c.x, c.y, c.text, Style{}, c.max_width), c.returned);
        EXPECT_EQ(buffer.lines(), c.expected);
    }
}

TEST(BufferTest, WideGlyphCoversTheNextCell) {
    Buffer buffer = Buffer::empty(Rect{0, 0, 4, 1});
    buffer.set_string(1, 0, "日", fg(Color::Red), 4);
    EXPECT_EQ(buffer.at(1, 0), (Cell{"日", fg(Color::Red), false}));
    // The covered cell has an empty symbol and the skip flag, but carries the glyph's style.
    EXPECT_EQ(buffer.at(2, 0), (Cell{"", fg(Color::Red), true}));
    EXPECT_EQ(buffer.at(3, 0), Cell{});
}

TEST(BufferTest, OverwritingHalfAWideGlyphBlanksTheOtherHalf) {
    struct Case {
        const char* name;
        int x;
        std::string text;
        std::string expected;
    };
    // Writing on either column of 日 must turn its other column into a plain blank. With 本 at 2,
    // columns 2 and 3 are taken and column 1, the old left half, becomes a space.
    const Case cases[] = {
        {"right half", 2, "x", "  x  "},  // 日 at 1-2
        {"left half", 1, "x", " x   "},
        {"shifted wide glyph", 2, "本", "  本 "},
        {"same place", 1, "本", " 本  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buffer = Buffer::empty(Rect{0, 0, 5, 1});
        buffer.set_string(1, 0, "日", Style{}, 5);
        buffer.set_string(c.x, 0, c.text, Style{}, 5);
        EXPECT_EQ(buffer.lines(), Lines{c.expected});
        for (int x = 0; x < 5; ++x) {
            // No covered cell without its wide glyph before it.
            if (buffer.at(x, 0).skip) {
                // Stops the test before the next check would read column -1.
                ASSERT_GT(x, 0);
                EXPECT_NE(buffer.at(x - 1, 0).symbol, " ");
            }
        }
    }
}

TEST(BufferTest, CombiningMarksJoinTheGlyphBefore) {
    Buffer buffer = Buffer::empty(Rect{0, 0, 4, 1});
    // The accent takes no column of its own, so e with its mark fills column 0, x fills column 1
    // and the result is 2.
    EXPECT_EQ(buffer.set_string(0, 0, "e\xCC\x81x", Style{}, 4), 2);
    EXPECT_EQ(buffer.at(0, 0).symbol, "e\xCC\x81");
    EXPECT_EQ(buffer.at(1, 0).symbol, "x");

    // Nothing to join: the mark is dropped rather than shown alone.
    Buffer alone = Buffer::empty(Rect{0, 0, 2, 1});
    EXPECT_EQ(alone.set_string(0, 0, "\xCC\x81y", Style{}, 2), 1);
    EXPECT_EQ(alone.lines(), Lines{"y "});
}

TEST(BufferTest, EndlessCombiningMarksDoNotGrowACell) {
    std::string text = "e";
    for (int i = 0; i < 1000; ++i) {
        text += "\xCC\x81";
    }
    Buffer buffer = Buffer::empty(Rect{0, 0, 2, 1});
    // The z must still land in column 1: marks beyond what the cell holds are dropped without
    // using a column.
    buffer.set_string(0, 0, text + "z", Style{}, 2);
    EXPECT_LE(buffer.at(0, 0).symbol.size(), 32u);
    EXPECT_EQ(buffer.at(1, 0).symbol, "z");
}

// Rows are compared as bytes: what a longer glyph left in a cell must not
// tell it from a cell that never held one.
TEST(BufferTest, ACellRewrittenWithAShorterGlyphEqualsAFreshOne) {
    // Each entry takes more bytes than the one-byte "a" that replaces it, so leftover bytes in the
    // cell would show up in the comparison.
    const char* const earlier[] = {"e\xCC\x81\xCC\x81", "日", "█", "\xF0\x9F\x98\x80"};
    for (const char* text : earlier) {
        SCOPED_TRACE(text);
        Buffer reused = Buffer::empty(Rect{0, 0, 3, 2});
        reused.set_string(0, 1, text, bold(Color::Red), 3);
        reused.set_string(0, 1, "ab", Style{}, 3);
        // Clearing a cell must also give the same cell that Buffer::empty makes.
        reused.at(2, 1).clear();
        Buffer fresh = Buffer::empty(Rect{0, 0, 3, 2});
        fresh.set_string(0, 1, "ab", Style{}, 3);
        EXPECT_EQ(reused, fresh);
        EXPECT_TRUE(diff(reused, fresh).empty());
        EXPECT_TRUE(diff(fresh, reused).empty());
    }
}

TEST(BufferTest, AreaWithAnOrigin) {
    Buffer buffer = Buffer::empty(Rect{10, 5, 3, 2});
    // The area covers columns 10 to 12, so a at column 9 is clipped and b, c and d fill row 6.
    buffer.set_string(9, 6, "abcd", bold(Color::Cyan), 10);
    EXPECT_EQ(buffer.lines(), (Lines{"   ", "bcd"}));
    EXPECT_EQ(buffer.at(10, 6).style, bold(Color::Cyan));
}

TEST(BufferTest, WithLinesSizesToTheWidestLine) {
    const Buffer buffer = buffer_with_lines({"ab", "日本", ""});
    // Width is counted in columns, not bytes or characters: 日本 needs four. The empty line still
    // gets a row, and shorter lines are padded with blanks.
    EXPECT_EQ(buffer.area(), (Rect{0, 0, 4, 3}));
    EXPECT_EQ(buffer.lines(), (Lines{"ab  ", "日本", "    "}));
}

TEST(BufferTest, SetStyleStaysInsideTheBuffer) {
    Buffer buffer = Buffer::empty(Rect{0, 0, 3, 2});
    // Only columns 1 and 2 of row 1 lie in both the rectangle and the buffer.
    buffer.set_style(Rect{1, 1, 10, 10}, fg(Color::Green));
    Buffer expected = Buffer::empty(Rect{0, 0, 3, 2});
    expected.at(1, 1).style = fg(Color::Green);
    expected.at(2, 1).style = fg(Color::Green);
    EXPECT_EQ(buffer, expected);
}

// A terminal zero columns wide (or rows high) has no cells to compare.
TEST(BufferTest, BuffersWithNoCellsDifferInNothing) {
    for (const Rect area : {Rect{0, 0, 0, 3}, Rect{0, 0, 5, 0}, Rect{2, 1, 0, 0}}) {
        EXPECT_TRUE(diff(Buffer(area), Buffer(area)).empty());
        // Here the areas differ, yet nothing is listed because the target has no cells to paint.
        EXPECT_TRUE(diff(Buffer(Rect{0, 0, 4, 2}), Buffer(area)).empty());
    }
}

TEST(BufferTest, ResetAndResize) {
    Buffer buffer = buffer_with_lines({"abc"});
    // Blanks the cells but keeps the 3 by 1 area.
    buffer.reset();
    EXPECT_EQ(buffer, Buffer::empty(Rect{0, 0, 3, 1}));
    buffer.resize(Rect{0, 0, 2, 2});
    EXPECT_EQ(buffer, Buffer::empty(Rect{0, 0, 2, 2}));
}

TEST(BufferTest, PrintShowsLinesAndStyles) {
    Buffer buffer = buffer_with_lines({"ab"});
    buffer.at(1, 0).style = bold(Color::Red);
    const std::string printed = ::testing::PrintToString(buffer);
    EXPECT_NE(printed.find("\"ab\""), std::string::npos) << printed;
    // The column range includes both ends, so a single styled cell prints as 1..1.
    EXPECT_NE(printed.find("row 0, x 1..1: Red bold"), std::string::npos) << printed;
}

// Reduces updates to x, y pairs and keeps their order, so tests using it also fix the order in
// which diff reports cells.
std::vector<std::pair<int, int>> positions(const std::vector<CellUpdate>& updates) {
    std::vector<std::pair<int, int>> out;
    for (const auto& u : updates) {
        out.emplace_back(u.x, u.y);
    }
    return out;
}

TEST(DiffTest, EqualBuffersGiveNothing) {
    const Buffer a = buffer_with_lines({"┌日本┐", "│ab  │"});
    EXPECT_TRUE(diff(a, a).empty());
}

TEST(DiffTest, OneChangedCell) {
    const Buffer before = buffer_with_lines({"abc", "def"});
    Buffer after = before;
    after.set_string(1, 1, "X", Style{}, 1);
    const auto updates = diff(before, after);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].x, 1);
    EXPECT_EQ(updates[0].y, 1);
    EXPECT_EQ(updates[0].cell->symbol, "X");

    // A change of style alone, with the same symbol, must also be reported.
    Buffer restyled = before;
    restyled.at(2, 0).style = bold(Color::White);
    EXPECT_EQ(positions(diff(before, restyled)), (std::vector<std::pair<int, int>>{{2, 0}}));
}

TEST(DiffTest, WideGlyphs) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        std::vector<std::pair<int, int>> expected;
    };
    // In the last case 日 moves from columns 0-1 to 1-2. Column 0 becomes blank and column 1 gets
    // the glyph, while column 2 is left out because the glyph covers it.
    const Case cases[] = {
        // The cell it covered must be repainted, or half of it stays.
        {"wide replaced by narrow", "日 x", "a  x", {{0, 0}, {1, 0}}},
        // The covered cell is written by the glyph itself.
        {"narrow replaced by wide", "ab x", "日 x", {{0, 0}}},
        {"wide replaced by wide", "日 x", "本 x", {{0, 0}}},
        {"wide moved right", "日  x", " 日 x", {{0, 0}, {1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Buffer before = buffer_with_lines({c.before});
        const Buffer after = buffer_with_lines({c.after});
        // Strings must be equally wide in columns, since diff lists cells regardless of content
        // when the areas differ.
        ASSERT_EQ(before.area(), after.area());
        EXPECT_EQ(positions(diff(before, after)), c.expected);
    }
}

TEST(DiffTest, DifferentAreasGiveEveryCell) {
    const Buffer before = Buffer::empty(Rect{0, 0, 2, 1});
    Buffer after = Buffer::empty(Rect{4, 2, 3, 1});
    after.set_string(4, 2, "日", Style{}, 3);
    // 日 covers columns 4 and 5, so 5 is not listed. Column 6 is listed although it is blank.
    EXPECT_EQ(positions(diff(before, after)), (std::vector<std::pair<int, int>>{{4, 2}, {6, 2}}));
}

}  // namespace
}  // namespace bookwatch
