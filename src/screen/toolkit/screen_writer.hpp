// Turning the cells that changed between two frames into the bytes a
// terminal needs to show the new one: one string, written at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/style.hpp"

namespace bookwatch {

// What the writer needs of a terminal, as its escape strings (from terminfo,
// without padding). Cursor movement and erasing use the ECMA-48 forms, with a
// count or position of 1 left out ("\x1b[C"), where the terminal's own
// capabilities were checked to produce them; the full cursor address
// ("\x1b[row;colH") always.
struct TerminalCapabilities {
    std::string clear_screen;  // home the cursor, blank the screen
    std::string reset_style;   // every attribute and colour off
    std::string bold;
    // The sequence that selects each named colour; empty where the colour is
    // not shown (no colours, NO_COLOR). With only 8 colours the light ones
    // are their dark twin in bold (`extra_bold`).
    std::array<std::string, 16> foreground;
    std::array<bool, 16> extra_bold{};
    std::string default_foreground;  // back to the terminal's own colour
    bool has_column_move = false;    // "\x1b[colG"
    bool has_row_move = false;       // "\x1b[rowd"
    bool has_forward_move = false;   // "\x1b[nC"
    bool has_backward_move = false;  // "\x1b[nD"
    bool has_down_move = false;      // "\x1b[nB"
    bool has_newline = false;        // "\r\n" to the start of the next row
    bool has_erase = false;          // "\x1b[nX"
    bool has_erase_line = false;     // "\x1b[K"
    bool has_repeat = false;         // "\x1b[nb": the glyph before, n times more
    // "\x1b[top;bottomr" with "\x1b[nS" and "\x1b[nT": part of the screen
    // scrolled up or down.
    bool has_scroll_region = false;
    // The style strings are SGR sequences (the reset perhaps with other
    // controls, "\x1b(B\x1b[m"), so that one sequence can carry several
    // changes: "\x1b[0;31m", "\x1b[1;97m", and "\x1b[m" alone for the reset.
    bool has_combined_styles = false;
};

// Where the terminal's cursor and style are after the bytes written so far;
// unknown (nullopt) at the start and after anything else wrote to it.
// Updates [begin, end) of a frame's list, on one row.
struct UpdateRun {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool last_in_row = true;  // no update after it on its row
};

struct WriterState {
    struct Position {
        int x = 0;
        int y = 0;
        friend bool operator==(const Position&, const Position&) = default;
    };
    std::optional<Position> cursor;
    std::optional<Style> style;
    // The cells a frame writes: kept, so that the next frame's list reuses
    // the storage.
    std::vector<CellUpdate> updates;
    // Kept from frame to frame for their capacity: the screen as scrolling
    // leaves it, the hashes and costs of its rows, and a blank row; and the
    // hashes of the rows of the frame drawn last (of `drawn_area`, empty
    // when there are none), to be the next frame's.
    struct Scratch {
        std::optional<Buffer> screen;
        std::vector<Cell> blank_row;
        std::vector<std::uint64_t> drawn_rows;
        Rect drawn_area;
        std::vector<std::uint64_t> shown_rows;
        std::vector<std::uint64_t> next_rows;
        std::vector<int> drawing;
        std::vector<int> from_blank;
        std::vector<UpdateRun> runs;
    };
    Scratch scratch;
};

// Appends to `out` what turns a screen showing `shown` into `next`: nothing
// when they are equal; with no `shown` (or one of another size), the screen
// cleared and every cell that is not a blank. Rows that moved up or
// down as a block are scrolled there where that is shorter than drawing
// them; then the changed cells in runs along their rows, each run after the
// one cheapest to go on with among the next few (so panels side by side are
// written in their own colours), a cursor move only where the next cell is
// not the one the cursor is on, the shortest the terminal offers (or a
// rewrite of the cells in between), a style change only where the style
// changes, runs of one glyph repeated, runs of blanks erased. A space looks
// the same in every style (no background is painted), so a blank that only
// changed its style is left as it is, and blanks go out in the style in
// force.
// Coordinates are the screen's, whose size is `screen`; cells of `next`
// outside it are left out.
void append_frame(std::string& out, const Buffer* shown, const Buffer& next, Rect screen,
                  const TerminalCapabilities& capabilities, WriterState& state);
// The same for a caller that keeps what the terminal shows: `shown` is left
// as `next`, its rows scrolled in place and then only the cells that changed
// copied into it (all of `next` when its area is another).
void append_frame(std::string& out, Buffer& shown, const Buffer& next, Rect screen,
                  const TerminalCapabilities& capabilities, WriterState& state);

}  // namespace bookwatch
