// The bytes of a frame: read back by a terminal in memory into the cells that
// were drawn, and no more of them than the change needs.
#include "screen/toolkit/screen_writer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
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
    caps.has_row_move = true;
    caps.has_forward_move = true;
    caps.has_backward_move = true;
    caps.has_down_move = true;
    caps.has_newline = true;
    caps.has_erase = true;
    caps.has_erase_line = true;
    caps.has_repeat = true;
    caps.has_scroll_region = true;
    caps.has_combined_styles = true;
    return caps;
}

// The same terminal with none of the optional moves: every move a full
// address, blanks written as spaces, each style string as it is.
TerminalCapabilities addressing_only() {
    TerminalCapabilities caps = xterm_256();
    caps.has_column_move = false;
    caps.has_row_move = false;
    caps.has_forward_move = false;
    caps.has_backward_move = false;
    caps.has_down_move = false;
    caps.has_newline = false;
    caps.has_erase = false;
    caps.has_erase_line = false;
    caps.has_repeat = false;
    caps.has_scroll_region = false;
    caps.has_combined_styles = false;
    return caps;
}

// Eight colours: the light ones in bold, as xterm's entry has them.
TerminalCapabilities xterm_8() {
    TerminalCapabilities caps = xterm_256();
    for (int c = 8; c < 16; ++c) {
        const auto index = static_cast<std::size_t>(c);
        caps.foreground[index] = "\x1b[" + std::to_string(c == 8 ? 37 : 30 + c - 8) + "m";
        caps.extra_bold[index] = c != 8;
    }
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
        EXPECT_EQ(as_seen(screen.cells()), as_seen(shown)) << "the first frame";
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
            EXPECT_EQ(as_seen(screen.cells()), as_seen(next)) << ::testing::PrintToString(bytes);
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
         "\x1b[3;4H\x1b[31ma  b"},
        {"the same style on two rows: no second colour; the next row's blanks rewritten",
         [](Buffer& f) {
             f.set_string(3, 1, "a", fg(Color::Red), 1);
             f.set_string(3, 2, "b", fg(Color::Red), 1);
         },
         "\r\n   \x1b[31ma\r\n   b"},
        {"bold off: the reset and the colour in one sequence",
         [](Buffer& f) {
             f.set_string(3, 2, "a", bold(Color::Red), 1);
             f.set_string(4, 2, "b", fg(Color::Red), 1);
         },
         "\x1b[3;4H\x1b[1m\x1b[31ma\x1b[0;31mb"},
        {"four cells apart: rewritten, no longer than a move",
         [](Buffer& f) {
             f.set_string(5, 2, "a", Style{}, 1);
             f.set_string(0, 2, "b", Style{}, 1);
         },
         "\x1b[3Hb    a"},
        {"farther apart: a move forward",
         [](Buffer& f) {
             f.set_string(0, 2, "a", Style{}, 1);
             f.set_string(12, 2, "b", Style{}, 1);
         },
         "\x1b[3Ha\x1b[11Cb"},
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

// A row erased at once where spaces would cost more, here to its end; the
// cursor, left at the row's end by the frame before, comes back with a
// carriage return.
TEST(ScreenWriterTest, ABlankRunIsErased) {
    Buffer shown(SCREEN);
    shown.set_string(0, 1, std::string(20, 'x'), Style{}, 20);
    WriterState state;
    std::string bytes;
    append_frame(bytes, nullptr, shown, SCREEN, xterm_256(), state);
    Buffer next(SCREEN);
    bytes.clear();
    append_frame(bytes, &shown, next, SCREEN, xterm_256(), state);
    EXPECT_EQ(bytes, "\r\x1b[K");
}

// What the shortest way to each change is, on a screen whose cursor is not
// known at first and whose style is plain.
TEST(ScreenWriterTest, TheShortestWayToEachChange) {
    Buffer shown(SCREEN);
    shown.set_string(2, 1, "abcdefghijklmnopqrst", Style{}, 20);
    shown.set_string(4, 2, "x", fg(Color::Red), 1);
    shown.set_string(2, 3, "⣿⣿⣿⣿⣿⣿", fg(Color::Cyan), 6);
    shown.set_string(2, 4, "日本", Style{}, 4);
    struct Case {
        const char* name;
        std::function<void(Buffer&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"past a cell of another style: one cell forward, its count left out",
         [](Buffer& f) {
             f.set_string(3, 2, "a", Style{}, 1);
             f.set_string(5, 2, "b", Style{}, 1);
         },
         "\x1b[3;4Ha\x1b[Cb"},
        {"to the next row's start: carriage return and line feed",
         [](Buffer& f) {
             f.set_string(20, 0, "z", Style{}, 1);
             f.set_string(0, 1, "q", Style{}, 1);
         },
         "\x1b[;21Hz\r\nq"},
        {"one row down in the same column",
         [](Buffer& f) {
             f.set_string(10, 3, "p", Style{}, 1);
             f.set_string(11, 4, "q", Style{}, 1);
         },
         "\x1b[4;11Hp\x1b[Bq"},
        {"one row down and one column back",
         [](Buffer& f) {
             f.set_string(20, 3, "p", Style{}, 1);
             f.set_string(20, 4, "q", Style{}, 1);
         },
         "\x1b[4;21Hp\x1b[B\x1b[Dq"},
        {"past an unchanged glyph of the style in force: rewritten",
         [](Buffer& f) {
             f.set_string(2, 3, "⡇", fg(Color::Cyan), 1);
             f.set_string(4, 3, "⡇", fg(Color::Cyan), 1);
         },
         "\x1b[4;3H\x1b[36m⡇⣿⡇"},
        {"a blank among glyphs of a colour: a space, in the colour in force",
         [](Buffer& f) {
             f.set_string(2, 3, "⡀", fg(Color::Cyan), 1);
             f.set_string(3, 3, " ", Style{}, 1);
             f.set_string(4, 3, "⡇", fg(Color::Cyan), 1);
         },
         "\x1b[4;3H\x1b[36m⡀ ⡇"},
        {"a blank that only changed its colour: nothing",
         [](Buffer& f) { f.set_string(10, 4, " ", fg(Color::Red), 1); }, ""},
        {"blanks before more text: a space repeated, then the cells up to it rewritten",
         [](Buffer& f) {
             f.set_string(3, 1, std::string(12, ' '), Style{}, 12);
             f.set_string(18, 1, "Q", Style{}, 1);
         },
         "\x1b[2;4H \x1b[11bnopQ"},
        {"a run of one glyph: written once, then repeated",
         [](Buffer& f) { f.set_string(2, 3, "⣀⣀⣀⣀⣀", fg(Color::Cyan), 5); },
         "\x1b[4;3H\x1b[36m⣀\x1b[4b"},
        {"the rest of the row blank: erased to its end",
         [](Buffer& f) { f.set_string(5, 1, std::string(17, ' '), Style{}, 17); },
         "\x1b[2;6H\x1b[K"},
        {"from a colour back to plain: the reset alone",
         [](Buffer& f) {
             f.set_string(4, 2, "y", fg(Color::Red), 1);
             f.set_string(5, 2, "z", Style{}, 1);
         },
         "\x1b[3;5H\x1b[31my\x1b[mz"},
    };
    const TerminalCapabilities caps = xterm_256();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first frame, then the style reset: a known style, and a
        // cursor not known.
        testing::VtScreen screen(SCREEN.width, SCREEN.height);
        WriterState state;
        std::string bytes;
        append_frame(bytes, nullptr, shown, SCREEN, caps, state);
        bytes += caps.reset_style;
        state.style = Style{};
        state.cursor.reset();
        screen.feed(bytes);
        Buffer next = shown;
        c.change(next);
        bytes.clear();
        append_frame(bytes, &shown, next, SCREEN, caps, state);
        EXPECT_EQ(bytes, c.expected) << ::testing::PrintToString(bytes);
        screen.feed(bytes);
        EXPECT_EQ(as_seen(screen.cells()), as_seen(next));
    }
}

// Rows that moved down or up as a block, as a tape's do when a trade comes
// in: the screen's rows are scrolled there, and only the rows the scroll
// leaves blank are drawn. Scrolling moves whole rows of the terminal, so a
// frame that does not fill the screen is drawn as it is.
TEST(ScreenWriterTest, RowsThatMovedAreScrolled) {
    Buffer shown(SCREEN);
    for (int y = 0; y < SCREEN.height; ++y) {
        std::string text;
        for (int x = 0; x < SCREEN.width; ++x) {
            text += static_cast<char>('a' + (x * 7 + y * 3) % 26);
        }
        shown.set_string(0, y, text, fg(Color::White), SCREEN.width);
    }
    // Rows top..bottom of `shown` moved by `by`; the rows left blank.
    const auto moved = [&](int top, int bottom, int by) {
        Buffer next = shown;
        for (int y = top; y <= bottom; ++y) {
            for (int x = 0; x < SCREEN.width; ++x) {
                if (const int from = y - by; from >= top && from <= bottom) {
                    next.at(x, y) = shown.at(x, from);
                } else {
                    next.at(x, y).clear();
                }
            }
        }
        return next;
    };
    Buffer down = moved(1, 5, 1);
    down.set_string(0, 1, "new row", fg(Color::White), SCREEN.width);
    struct Case {
        const char* name;
        Buffer next;
        std::string expected;
    };
    const Case cases[] = {
        {"rows 1-4 down by one, a new row 1", down, "\x1b[2;6r\x1b[T\x1b[r\x1b[2Hnew row"},
        {"rows 3-5 up by two", moved(1, 5, -2), "\x1b[2;6r\x1b[2S\x1b[r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalCapabilities caps = xterm_256();
        WriterState state;
        std::string bytes;
        append_frame(bytes, nullptr, shown, SCREEN, caps, state);
        bytes.clear();
        append_frame(bytes, &shown, c.next, SCREEN, caps, state);
        EXPECT_EQ(bytes, c.expected) << ::testing::PrintToString(bytes);
    }
    WriterState state;
    std::string bytes;
    const Rect wider{0, 0, SCREEN.width + 1, SCREEN.height};
    append_frame(bytes, nullptr, shown, wider, xterm_256(), state);
    bytes.clear();
    append_frame(bytes, &shown, down, wider, xterm_256(), state);
    EXPECT_EQ(bytes.find("\x1b[r"), std::string::npos) << ::testing::PrintToString(bytes);
    EXPECT_NE(bytes.find("new row"), std::string::npos);
}

// A frame of random glyphs (narrow, wide, with marks, blanks, box and
// braille), styles and gaps.
Buffer random_frame(std::mt19937& random, Rect area) {
    static const char* const texts[] = {"a",  "abc", " ",  "    ",  "日", "語x", "e\u0301",
                                        "⣿⡇", "█",   "│ ", "10.01", "  ", "¼"};
    static const Style styles[] = {Style{},         fg(Color::Red),      bold(Color::Green),
                                   fg(Color::Cyan), bold(Color::White),  fg(Color::DarkGray),
                                   fg(Color::Gray), fg(Color::LightRed), bold(Color::Default)};
    Buffer frame(area);
    std::uniform_int_distribution<int> spans(0, area.width);
    for (int y = 0; y < area.height; ++y) {
        for (int n = spans(random); n > 0; --n) {
            const int x = std::uniform_int_distribution<int>(0, area.width - 1)(random);
            const char* text = texts[random() % std::size(texts)];
            const Style style = styles[random() % std::size(styles)];
            frame.set_string(x, y, text, style, area.width);
        }
    }
    return frame;
}

// `shown` with some rows moved by a few and some cells drawn again: what a
// ladder, a tape or a chart does from one frame to the next.
Buffer changed_frame(std::mt19937& random, const Buffer& shown) {
    const Rect area = shown.area();
    Buffer next = shown;
    if (random() % 2 == 0 && area.height > 1) {
        const int top = static_cast<int>(random() % static_cast<unsigned>(area.height));
        const int bottom =
            top + static_cast<int>(random() % static_cast<unsigned>(area.height - top));
        const int by = static_cast<int>(random() % 5) - 2;
        for (int y = top; y <= bottom; ++y) {
            const int from = y - by;
            for (int x = 0; x < area.width; ++x) {
                if (from >= 0 && from < area.height) {
                    next.at(x, y) = shown.at(x, from);
                } else {
                    next.at(x, y).clear();
                }
            }
        }
    }
    const Buffer drawn = random_frame(random, area);
    const int changes = static_cast<int>(random() % 8);
    for (int n = 0; n < changes; ++n) {
        const int y = static_cast<int>(random() % static_cast<unsigned>(area.height));
        const int x = static_cast<int>(random() % static_cast<unsigned>(area.width));
        const int width = 1 + static_cast<int>(random() % static_cast<unsigned>(area.width));
        std::string text;
        for (int column = x; column < std::min(x + width, area.width); ++column) {
            text += drawn.at(column, y).skip ? "" : drawn.at(column, y).symbol;
        }
        next.set_string(x, y, text, drawn.at(x, y).style, width);
    }
    return next;
}

// `frame` as a terminal of eight colours shows it: dark gray as gray, the
// light colours as their dark twins in bold.
Buffer in_eight_colours(Buffer frame) {
    const Rect area = frame.area();
    for (int y = area.y; y < area.bottom(); ++y) {
        for (int x = area.x; x < area.right(); ++x) {
            Style& style = frame.at(x, y).style;
            const int colour = static_cast<int>(style.fg);
            if (colour == 8) {
                style.fg = Color::Gray;
            } else if (colour > 8) {
                style = bold(static_cast<Color>(colour - 8));
            }
        }
    }
    return frame;
}

// Many random frames one after another, on screens of many sizes and with
// each set of capabilities: the terminal in memory shows each frame's cells.
TEST(ScreenWriterTest, RandomFramesReadBackIntoTheirCells) {
    struct TerminalKind {
        TerminalCapabilities caps;
        std::function<Buffer(Buffer)> shows;
    };
    const auto as_it_is = [](Buffer frame) { return frame; };
    const TerminalKind terminals[] = {
        {xterm_256(), as_it_is}, {addressing_only(), as_it_is}, {xterm_8(), in_eight_colours}};
    const Rect sizes[] = {{0, 0, 1, 1},  {0, 0, 2, 3},   {0, 0, 7, 4},
                          {0, 0, 24, 6}, {0, 0, 40, 12}, {0, 0, 80, 3}};
    std::mt19937 random(2027);
    for (const auto& [caps, shows] : terminals) {
        for (const Rect area : sizes) {
            for (int sequence = 0; sequence < 30; ++sequence) {
                testing::VtScreen screen(area.width, area.height);
                WriterState state;
                Buffer shown = random_frame(random, area);
                std::string bytes;
                append_frame(bytes, nullptr, shown, area, caps, state);
                screen.feed(bytes);
                ASSERT_EQ(as_seen(screen.cells()), as_seen(shows(shown)));
                for (int frame = 0; frame < 6; ++frame) {
                    Buffer next =
                        frame % 3 == 2 ? random_frame(random, area) : changed_frame(random, shown);
                    bytes.clear();
                    append_frame(bytes, &shown, next, area, caps, state);
                    const std::size_t cut = bytes.empty() ? 0 : random() % bytes.size();
                    screen.feed(std::string_view(bytes).substr(0, cut));
                    screen.feed(std::string_view(bytes).substr(cut));
                    ASSERT_EQ(as_seen(screen.cells()), as_seen(shows(next)))
                        << area.width << "x" << area.height << " sequence " << sequence << " frame "
                        << frame << ": " << ::testing::PrintToString(bytes);
                    ASSERT_EQ(screen.unknown(), "");
                    shown = std::move(next);
                }
            }
        }
    }
}

// A caller that keeps what the terminal shows: the same bytes as from a
// copy of the frame shown, and the kept buffer is the new frame after each,
// over scrolled rows, wide glyphs and a new size.
TEST(ScreenWriterTest, AKeptFrameBecomesTheNextWithTheSameBytes) {
    std::mt19937 random(2028);
    const Rect sizes[] = {{0, 0, 1, 1}, {0, 0, 7, 4}, {0, 0, 40, 12}, {0, 0, 80, 3}};
    for (const auto& caps : {xterm_256(), addressing_only()}) {
        for (const Rect area : sizes) {
            WriterState copied_state;
            WriterState kept_state;
            Buffer shown = random_frame(random, area);
            Buffer kept(Rect{0, 0, 2, 2});
            std::string copied_bytes;
            std::string kept_bytes;
            append_frame(copied_bytes, nullptr, shown, area, caps, copied_state);
            append_frame(kept_bytes, kept, shown, area, caps, kept_state);
            ASSERT_EQ(kept_bytes, copied_bytes);
            ASSERT_EQ(kept, shown);
            for (int frame = 0; frame < 40; ++frame) {
                Buffer next =
                    frame % 5 == 4 ? random_frame(random, area) : changed_frame(random, shown);
                if (frame % 7 == 3) {
                    next.set_style({0, 0, area.width, 1}, fg(Color::Magenta));
                }
                copied_bytes.clear();
                kept_bytes.clear();
                append_frame(copied_bytes, &shown, next, area, caps, copied_state);
                append_frame(kept_bytes, kept, next, area, caps, kept_state);
                ASSERT_EQ(kept_bytes, copied_bytes) << area.width << "x" << area.height;
                ASSERT_EQ(kept, next) << area.width << "x" << area.height << " frame " << frame;
                shown = std::move(next);
            }
        }
    }
}

}  // namespace
}  // namespace bookwatch
