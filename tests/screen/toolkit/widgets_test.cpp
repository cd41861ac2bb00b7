/*
 * Draws boxes, paragraphs, reusable text rows and cleared rectangles into small buffers in memory
 * and compares the cells. Where only glyphs matter a test reads lines(); where styles matter too
 * it builds the expected buffer by hand and compares the whole. draw_box returns the area inside
 * its border, which the paragraph test passes on as the place for its text.
 */
#include "screen/toolkit/widgets.hpp"

#include <gtest/gtest.h>

#include "support/buffer_test_kit.hpp"

namespace bookwatch {
namespace {

using Lines = std::vector<std::string>;

// Border and title differ in style, so a whole-buffer comparison shows which of the two a cell was
// given.
constexpr Style BORDER = fg(Color::Gray);
constexpr Style TITLE = bold(Color::White);

TEST(DrawBoxTest, BorderTitleAndStyles) {
    Buffer buffer = Buffer::empty(Rect{0, 0, 10, 4});
    const Rect in = draw_box(buffer, buffer.area(), " T&S ", BORDER, TITLE);
    EXPECT_EQ(in, (Rect{1, 1, 8, 2}));

    Buffer expected = buffer_with_lines({
        "┌ T&S ───┐",
        "│        │",
        "│        │",
        "└────────┘",
    });
    for (int y = 0; y < 4; ++y) {
        expected.set_style(Rect{0, y, 1, 1}, BORDER);
        expected.set_style(Rect{9, y, 1, 1}, BORDER);
    }
    // The title's style goes on last because it overlaps the top row: " T&S " is five columns
    // starting at column 1. The cells inside the box keep the default style.
    expected.set_style(Rect{0, 0, 10, 1}, BORDER);
    expected.set_style(Rect{0, 3, 10, 1}, BORDER);
    expected.set_style(Rect{1, 0, 5, 1}, TITLE);
    EXPECT_EQ(buffer, expected);
}

TEST(DrawBoxTest, FullScreenBox) {
    Buffer buffer = Buffer::empty(Rect{0, 0, 80, 24});
    const Rect in = draw_box(buffer, buffer.area(), " Price ", BORDER, TITLE);
    EXPECT_EQ(in, (Rect{1, 1, 78, 22}));
    const Lines lines = buffer.lines();
    // substr counts bytes, not columns: three for the corner, seven for the title, three for the
    // dash.
    EXPECT_EQ(lines[0].substr(0, 3 + 7 + 3), "┌ Price ─");
    EXPECT_TRUE(lines[0].ends_with("─┐"));
    EXPECT_EQ(lines[12], "│" + std::string(78, ' ') + "│");
    EXPECT_TRUE(lines[23].starts_with("└─"));
    EXPECT_TRUE(lines[23].ends_with("─┘"));
}

TEST(DrawBoxTest, NarrowAndFlatBoxes) {
    struct Case {
        const char* name;
        Rect area;
        std::string title;
        Lines expected;
    };
    // The title gets the width less the two corners: six columns leave four, so "abcdefgh" is cut
    // to "abcd". Five leave three, where 日 takes two and 本 no longer fits, so the border shows in
    // the third. At width 1 only the left side is drawn, at height 1 only the top.
    const Case cases[] = {
        {"width 1", {0, 0, 1, 3}, "abc", {"┌", "│", "└"}},
        {"width 2", {0, 0, 2, 3}, "abc", {"┌┐", "││", "└┘"}},
        {"width 3", {0, 0, 3, 3}, "abc", {"┌a┐", "│ │", "└─┘"}},
        {"height 1", {0, 0, 4, 1}, "x", {"┌x─┐"}},
        {"height 2", {0, 0, 4, 2}, "", {"┌──┐", "└──┘"}},
        {"title cut before the corner", {0, 0, 6, 2}, "abcdefgh", {"┌abcd┐", "└────┘"}},
        {"wide title glyph left out whole", {0, 0, 5, 2}, "日本", {"┌日─┐", "└───┘"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buffer = Buffer::empty(c.area);
        draw_box(buffer, c.area, c.title, BORDER, TITLE);
        EXPECT_EQ(buffer.lines(), c.expected);
    }
}

TEST(DrawBoxTest, EmptyAreaDrawsNothing) {
    Buffer buffer = Buffer::empty(Rect{0, 0, 3, 3});
    // The inner corner still moves in by one on each axis, while the sizes stop at zero instead of
    // going negative: width 0 - 2 gives 0.
    EXPECT_EQ(draw_box(buffer, Rect{1, 1, 0, 2}, "t", BORDER, TITLE), (Rect{2, 2, 0, 0}));
    EXPECT_EQ(buffer, Buffer::empty(Rect{0, 0, 3, 3}));
}

TEST(DrawBoxTest, BoxPartlyOutsideTheBufferIsClipped) {
    Buffer buffer = Buffer::empty(Rect{0, 0, 4, 2});
    // The box spans columns 2 to 6 and rows 0 to 2, but the buffer ends at column 3 and row 1, so
    // only its left side and the first title letter appear.
    draw_box(buffer, Rect{2, 0, 5, 3}, "title", BORDER, TITLE);
    EXPECT_EQ(buffer.lines(), (Lines{"  ┌t", "  │ "}));
}

TEST(DrawParagraphTest, CutAtTheRightBorderAndTheBottom) {
    Buffer buffer = Buffer::empty(Rect{0, 0, 8, 4});
    const Rect in = draw_box(buffer, buffer.area(), "", BORDER, TITLE);
    // The inner area is six columns by two rows. The first line needs eleven columns, so of "
    // Price" only the leading blank fits, and the third line has no row left.
    draw_paragraph(buffer, in,
                   {
                       {{" Time", fg(Color::Gray)}, {" Price", fg(Color::Gray)}},
                       {{"ab", fg(Color::Green)}, {"cd", fg(Color::Red)}},
                       {{"hidden below", Style{}}},
                   });
    Buffer expected = buffer_with_lines({
        "┌──────┐",
        "│ Time │",
        "│abcd  │",
        "└──────┘",
    });
    // Order matters here: the border style covers everything, the inside is set back to plain,
    // then each span's cells get their colour. Columns 5 and 6 of the second text row stay plain.
    expected.set_style(Rect{0, 0, 8, 4}, BORDER);
    expected.set_style(Rect{1, 1, 6, 2}, Style{});
    expected.set_style(Rect{1, 1, 6, 1}, fg(Color::Gray));
    expected.set_style(Rect{1, 2, 2, 1}, fg(Color::Green));
    expected.set_style(Rect{3, 2, 2, 1}, fg(Color::Red));
    EXPECT_EQ(buffer, expected);
}

TEST(DrawParagraphTest, EmptyLinesLeaveTheirRowAndShortAreasDrawNothing) {
    Buffer buffer = buffer_with_lines({"xxx", "xxx"});
    // A line without spans still uses up its row. Text replaces only the cells it covers, so "a"
    // leaves the two x beside it.
    draw_paragraph(buffer, Rect{0, 0, 3, 2}, {{}, {{"a", Style{}}}});
    EXPECT_EQ(buffer.lines(), (Lines{"xxx", "axx"}));
    draw_paragraph(buffer, Rect{0, 0, 3, 0}, {{{"zzz", Style{}}}});
    EXPECT_EQ(buffer.lines(), (Lines{"xxx", "axx"}));
}

// Lines written into rows that held longer ones read as the same lines
// written fresh, empty lines and empty spans kept, and draw as those lines.
TEST(TextRowsTest, RewrittenRowsHoldOnlyWhatWasWritten) {
    const auto write = [](TextRows& rows) {
        rows.clear();
        rows.line().span(fg(Color::Red)).append("ab").span(Style{});
        rows.line();
        // Three dashes and a number padded to four make seven columns, so pad_to(9) adds two
        // blanks. In bytes the text would already be past nine. The span added next through rows
        // joins this same line.
        rows.line().span(fg(Color::Gray)).repeat("─", 3).format("{:>4}", 7).pad_to(9);
        rows.span(bold(Color::White)).append("日");
    };
    TextRows reused;
    // Six lines, the first of 200 characters, so that anything clear() failed to drop would show
    // up in the three shorter lines.
    reused.line().span(fg(Color::Green)).repeat("long text ", 20);
    for (int i = 0; i < 5; ++i) {
        reused.line().span(Style{}).append("more");
    }
    write(reused);
    const std::vector<Line> expected{
        {{"ab", fg(Color::Red)}, {"", Style{}}},
        {},
        {{"───   7  ", fg(Color::Gray)}, {"日", bold(Color::White)}},
    };
    EXPECT_EQ(reused.lines(), expected);

    Buffer from_rows = Buffer::empty(Rect{0, 0, 12, 4});
    draw_paragraph(from_rows, from_rows.area(), reused);
    Buffer from_lines = Buffer::empty(Rect{0, 0, 12, 4});
    draw_paragraph(from_lines, from_lines.area(), expected);
    EXPECT_EQ(from_rows, from_lines);
}

TEST(ClearRectTest, BlanksCellsInTheDefaultStyle) {
    Buffer buffer = buffer_with_lines({"abcd", "efgh", "ijkl"});
    buffer.set_style(buffer.area(), bold(Color::Yellow));
    // The rectangle runs past the buffer and is clipped to columns 1 to 3 of rows 1 and 2. Those
    // cells lose their yellow as well as their letters.
    clear_rect(buffer, Rect{1, 1, 10, 10});
    Buffer expected = buffer_with_lines({"abcd", "e   ", "i   "});
    expected.set_style(Rect{0, 0, 4, 3}, bold(Color::Yellow));
    expected.set_style(Rect{1, 1, 3, 2}, Style{});
    EXPECT_EQ(buffer, expected);
}

TEST(ClearRectTest, WideGlyphsCutByTheEdgeAreBlankedWhole) {
    Buffer buffer = buffer_with_lines({"日本語x"});
    clear_rect(buffer, Rect{1, 0, 4, 1});  // from the right half of 日 to the left half of 語
    // Columns 0 and 5 lie outside the rectangle but are blanked too, since each holds the other
    // half of a wide glyph that was cut.
    EXPECT_EQ(buffer, buffer_with_lines({"      x"}));
}

}  // namespace
}  // namespace bookwatch
