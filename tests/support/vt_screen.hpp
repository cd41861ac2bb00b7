// What a terminal shows after the bytes written to it, read back into the
// cells of a Buffer: enough of an ECMA-48 terminal (xterm's dialect) to
// follow what the terminal writer sends, so that a test can compare the
// cells on screen with the frame that was drawn. Anything it does not know
// fails the test rather than being skipped.
#pragma once

#include <string>
#include <string_view>

#include "screen/toolkit/buffer.hpp"
#include "support/buffer_test_kit.hpp"

namespace bookwatch::testing {

class VtScreen {
public:
    VtScreen(int width, int height);

    // Follows `bytes`; sequences may be cut anywhere between two calls.
    void feed(std::string_view bytes);

    // The cells as drawn: a glyph with its marks, its style (the colours 0-15
    // of SGR 30-37, 90-97 and 38;5;n, bold), and the cell after a wide glyph
    // empty and covered, as in a Buffer.
    const Buffer& cells() const { return cells_; }
    // Sequences it could not follow, for the test's failure message.
    const std::string& unknown() const { return unknown_; }

private:
    enum class State { ground, escape, charset, csi };

    void take(unsigned char byte);
    void take_ground(unsigned char byte);
    void put(char32_t cp, std::string_view bytes);
    void run_csi(char final);
    void line_feed();
    void erase(int from, int to);
    void scroll(int by);
    void select_style();
    int param(std::size_t index, int fallback) const;

    Buffer cells_;
    int x_ = 0;
    int y_ = 0;
    bool wrap_pending_ = false;
    int region_top_ = 0;
    // The last glyph written, and whether REP may repeat it: nothing else
    // came after it.
    std::string last_glyph_;
    char32_t last_code_point_ = 0;
    bool repeatable_ = false;
    int region_bottom_;
    Style style_;
    State state_ = State::ground;
    std::string csi_;
    std::string utf8_;  // the bytes of the code point being read
    int utf8_left_ = 0;
    std::string unknown_;
};

}  // namespace bookwatch::testing
