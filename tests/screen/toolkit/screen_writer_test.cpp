// The bytes of a frame: read back by a terminal in memory into the cells that
// were drawn, and no more of them than the change needs.
#include "screen/toolkit/screen_writer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "screen/toolkit/widgets.hpp"
#include "support/buffer_test_kit.hpp"
#include "support/vt_screen.hpp"

namespace bookwatch {
namespace {

constexpr Rect SCREEN{0, 0, 24, 6};

// xterm-256color's strings, as the terminal reads them from terminfo.
TerminalCapabilities xterm_256() {
    TerminalCapabilities caps;
    caps.clear_screen = "\x1b[H\x1b[2J";
    caps.reset_style = "\x1b(B\x1b[m";
    caps.bold = "\x1b[1m";
    for (int c = 0; c < 16; ++c) {
        caps.foreground[static_cast<std::size_t>(c)] =
            "\x1b[" + std::to_string(c < 8 ? 30 + c : 90 + c - 8) + "m";
    }
    caps.default_foreground = "\x1b[39m";
    caps.has_column_move = true;
    caps.has_forward_move = true;
    caps.has_erase = true;
    return caps;
}

// The same terminal with none of the optional moves: every move a full
// address, blanks written as spaces.
TerminalCapabilities addressing_only() {
    TerminalCapabilities caps = xterm_256();
    caps.has_column_move = false;
    caps.has_forward_move = false;
    caps.has_erase = false;
    return caps;
}

Buffer ladder() {
    Buffer frame(SCREEN);
    const Rect in = draw_box(frame, SCREEN, " Book ", fg(Color::Gray), bold(Color::White));
    draw_paragraph(frame, in,
                   {{{" 10.01", fg(Color::Green)}, {"  300", bold(Color::LightGreen)}},
                    {{" 10.02", fg(Color::Red)}, {"  日本", fg(Color::DarkGray)}},
                    {{" e\u0301te", Style{}}, {"  ¼", fg(Color::Yellow)}}});
    return frame;
}

// One step: the frame after `change` is applied to the one before.
struct Step {
    const char* name;
    std::function<void(Buffer&)> change;
};

const std::vector<Step>& steps() {
    static const std::vector<Step> all = {
        {"nothing changed", [](Buffer&) {}},
        {"one cell", [](Buffer& f) { f.set_string(5, 2, "9", fg(Color::Red), 1); }},
        {"a wide glyph replaced by narrow ones",
         [](Buffer& f) { f.set_string(9, 2, "abcd", fg(Color::Cyan), 4); }},
        {"narrow glyphs replaced by a wide one",
         [](Buffer& f) { f.set_string(10, 1, "語", bold(Color::Magenta), 2); }},
        {"bold switched off in the middle of a run",
         [](Buffer& f) { f.set_string(8, 1, "3", fg(Color::LightGreen), 1); }},
        {"the last column and the bottom-right cell",
         [](Buffer& f) {
             f.set_string(SCREEN.width - 1, 2, "#", fg(Color::White), 1);
             f.set_string(SCREEN.width - 1, SCREEN.height - 1, "#", Style{}, 1);
         }},
        {"a row blanked", [](Buffer& f) { f.set_string(1, 2, std::string(22, ' '), Style{}, 22); }},
        {"scattered cells in one style",
         [](Buffer& f) {
             for (const int x : {2, 4, 7, 15, 16}) {
                 f.set_string(x, 3, "*", fg(Color::Yellow), 1);
             }
         }},
        {"a blank in a colour", [](Buffer& f) { f.set_string(3, 4, " ", fg(Color::Red), 1); }},
    };
    return all;
}

TEST(ScreenWriterTest, TheBytesOfEachFrameReadBackIntoItsCells) {
    for (const auto& caps : {xterm_256(), addressing_only()}) {
        SCOPED_TRACE(caps.has_erase ? "xterm-256color" : "cursor addressing only");
        testing::VtScreen screen(SCREEN.width, SCREEN.height);
        WriterState state;
        Buffer shown = ladder();
        std::string bytes;
        append_frame(bytes, nullptr, shown, SCREEN, caps, state);
        screen.feed(bytes);
        EXPECT_EQ(screen.cells(), shown) << "the first frame";
        for (const Step& step : steps()) {
            SCOPED_TRACE(step.name);
            Buffer next = shown;
            step.change(next);
            bytes.clear();
            append_frame(bytes, &shown, next, SCREEN, caps, state);
            // Cut in two anywhere: the terminal reads what arrives.
            const std::size_t half = bytes.size() / 2;
            screen.feed(std::string_view(bytes).substr(0, half));
            screen.feed(std::string_view(bytes).substr(half));
            EXPECT_EQ(screen.cells(), next) << ::testing::PrintToString(bytes);
            EXPECT_EQ(screen.unknown(), "");
            shown = next;
        }
    }
}

// Exact bytes of small changes on a screen whose cursor and style are known.
TEST(ScreenWriterTest, MovesAndStylesOnlyWhereTheyChange) {
    struct Case {
        const char* name;
        std::function<void(Buffer&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing changed", [](Buffer&) {}, ""},
        {"adjacent cells: one address, one colour",
         [](Buffer& f) { f.set_string(3, 2, "abc", fg(Color::Red), 3); }, "\x1b[3;4H\x1b[31mabc"},
        {"two runs on a row, two cells apart: the cells between rewritten",
         [](Buffer& f) {
             f.set_string(3, 2, "a", fg(Color::Red), 1);
             f.set_string(6, 2, "b", fg(Color::Red), 1);
         },
         "\x1b[3;4H\x1b[31ma\x1b[2Cb"},
        {"the same style on two rows: no second colour",
         [](Buffer& f) {
             f.set_string(3, 1, "a", fg(Color::Red), 1);
             f.set_string(3, 2, "b", fg(Color::Red), 1);
         },
         "\x1b[2;4H\x1b[31ma\x1b[3;4Hb"},
        {"bold off: the reset, then the colour again",
         [](Buffer& f) {
             f.set_string(3, 2, "a", bold(Color::Red), 1);
             f.set_string(4, 2, "b", fg(Color::Red), 1);
         },
         "\x1b[3;4H\x1b[1m\x1b[31ma\x1b(B\x1b[m\x1b[31mb"},
        {"four cells apart: rewritten, no longer than a move",
         [](Buffer& f) {
             f.set_string(5, 2, "a", Style{}, 1);
             f.set_string(0, 2, "b", Style{}, 1);
         },
         "\x1b[3;1Hb    a"},
        {"farther apart: a move forward",
         [](Buffer& f) {
             f.set_string(0, 2, "a", Style{}, 1);
             f.set_string(12, 2, "b", Style{}, 1);
         },
         "\x1b[3;1Ha\x1b[11Cb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalCapabilities caps = xterm_256();
        Buffer shown(SCREEN);
        WriterState state;
        std::string bytes;
        append_frame(bytes, nullptr, shown, SCREEN, caps, state);
        Buffer next = shown;
        c.change(next);
        bytes.clear();
        append_frame(bytes, &shown, next, SCREEN, caps, state);
        EXPECT_EQ(bytes, c.expected) << ::testing::PrintToString(bytes);
    }
}

// Cleared, the screen gets every cell that is not a plain blank and a
// blank row costs nothing.
TEST(ScreenWriterTest, AFirstFrameClearsAndSkipsBlanks) {
    Buffer frame(SCREEN);
    frame.set_string(2, 4, "hi", Style{}, 2);
    std::string bytes;
    WriterState state;
    append_frame(bytes, nullptr, frame, SCREEN, xterm_256(), state);
    EXPECT_EQ(bytes, "\x1b(B\x1b[m\x1b[H\x1b[2J\x1b[5;3Hhi");
}

// A row erased at once where spaces would cost more; the cursor, left at
// the row's end by the frame before, comes back with a carriage return.
TEST(ScreenWriterTest, ABlankRunIsErased) {
    Buffer shown(SCREEN);
    shown.set_string(0, 1, std::string(20, 'x'), Style{}, 20);
    WriterState state;
    std::string bytes;
    append_frame(bytes, nullptr, shown, SCREEN, xterm_256(), state);
    Buffer next(SCREEN);
    bytes.clear();
    append_frame(bytes, &shown, next, SCREEN, xterm_256(), state);
    EXPECT_EQ(bytes, "\r\x1b[20X");
}

}  // namespace
}  // namespace bookwatch
