// How many terminal columns a text takes, and making relay text safe to show.
#pragma once

#include <string_view>

#include "base/utf8.hpp"

namespace bookwatch {

// Columns of one code point on a terminal: 2 for wide East Asian characters
// and emoji, 0 for combining marks and other zero-width characters, 1
// otherwise. Control characters, bidi controls and the zero-width characters
// that next_screen_glyph replaces count 1, as the U+FFFD put in their
// place. From a table made from the C library's wcwidth() in C.UTF-8, by
// which the terminal places what is written, so that the result agrees
// with it and yet does not depend on the process locale.
int code_point_width(char32_t cp);

// Columns of a UTF-8 text; invalid bytes and control characters count 1 each,
// so a text is as wide as the glyphs next_screen_glyph makes of it.
int display_width(std::string_view utf8);

// The first glyph of non-empty `text` as the screen shows it: its bytes, its
// code point, and how many bytes of `text` it took. Every control character
// (C0, DEL, C1, ESC among them), every bidi control (U+061C, U+200E, U+200F,
// U+202A-202E, U+2066-2069), the zero-width characters U+200B-200D, U+2060
// and U+FEFF, and every byte that is not part of well-formed UTF-8 becomes
// U+FFFD, so that text from the network can never send escape sequences to
// the terminal, reorder a row or hide part of itself. For walking a text once
// instead of copying it clean first.
struct ScreenGlyph {
    std::string_view bytes;
    char32_t cp = 0;
    std::size_t consumed = 0;
};
ScreenGlyph next_screen_glyph(std::string_view text);

}  // namespace bookwatch
