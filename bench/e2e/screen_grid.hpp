// What a terminal shows, rebuilt from the bytes a program writes to it: just
// enough of an xterm to follow a full-screen program (cursor motion, erasing, inserting
// and deleting, scrolling regions, repeats) so the bench can read what a
// given cell holds after each read from the pty. Attributes and colours are
// parsed and dropped; every code point takes one column, which holds for
// the characters the viewer draws. It also counts the bytes it was fed by
// what they do on the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bookwatch::e2e {

// Bytes fed, by what each does: glyphs (and the repeat of the last one),
// cursor motion (CUP, CUU and the other moves, CR, LF, BS, HT, save and
// restore), colour and attribute changes (SGR, and the character set
// designations that terminfo's sgr0 carries: ESC ( B), erasing (EL, ED, ECH)
// and the rest (modes such as synchronized output, scrolling, inserting and
// deleting, OSC strings, lone controls). An escape sequence counts whole
// under the category of its final byte.
struct ByteCounts {
    std::uint64_t text = 0;
    std::uint64_t cursor = 0;
    std::uint64_t style = 0;
    std::uint64_t erase = 0;
    std::uint64_t other = 0;

    std::uint64_t total() const { return text + cursor + style + erase + other; }
};

class ScreenGrid {
public:
    ScreenGrid(int rows, int cols);

    void feed(std::string_view bytes);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // One row, a code point per cell.
    std::u32string row(int y) const;
    // `count` cells from (x, y), as ASCII; any other code point reads '?'.
    std::string ascii(int x, int y, int count) const;
    const ByteCounts& bytes() const { return bytes_; }

private:
    enum class State { ground, escape, escape_skip_one, csi, string, string_escape };

    void take(unsigned char byte);
    void take_ground(unsigned char byte);
    void take_escape(unsigned char byte);
    void run_csi(char final);
    // The escape sequence just ended counts under `category`.
    void end_sequence(std::uint64_t ByteCounts::*category);
    std::uint64_t ByteCounts::*csi_category(char final) const;
    void put(char32_t c);
    void line_feed();
    void reverse_line_feed();
    void scroll_up(int top, int bottom, int count);
    void scroll_down(int top, int bottom, int count);
    void erase(int y, int from_x, int to_x);  // [from_x, to_x)
    void move_to(int y, int x);
    int param(std::size_t index, int fallback) const;

    int rows_;
    int cols_;
    std::vector<char32_t> cells_;
    int x_ = 0;
    int y_ = 0;
    bool wrap_pending_ = false;
    int top_ = 0;  // scrolling region, inclusive
    int bottom_;
    int saved_x_ = 0;
    int saved_y_ = 0;
    char32_t last_ = U' ';

    State state_ = State::ground;
    std::string csi_;  // parameters and intermediates of the CSI being read
    std::uint64_t ByteCounts::*skipped_category_ = &ByteCounts::other;  // of ESC ( B and the like
    // The UTF-8 sequence being read.
    char32_t pending_ = 0;
    int pending_left_ = 0;

    ByteCounts bytes_;
    std::uint64_t sequence_bytes_ = 0;  // of the escape sequence being read
};

}  // namespace bookwatch::e2e
