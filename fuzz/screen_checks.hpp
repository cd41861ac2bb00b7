// What must hold of text on its way to the terminal, and of the cells of a
// drawn buffer, shared by the targets that draw.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "fuzz_check.hpp"
#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/text_width.hpp"

namespace bookwatch::fuzz {

// C0, DEL and C1: what a terminal may act on instead of showing.
inline bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Characters that reorder or hide text around them, so that what the screen
// shows is not what was sent.
inline bool is_bidi_control(char32_t cp) {
    return cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x061C;
}

inline bool is_zero_width(char32_t cp) {
    return (cp >= 0x200B && cp <= 0x200D) || cp == 0x2060 || cp == 0xFEFF;
}

// Line and paragraph separators: some terminals break the line at them.
inline bool is_line_separator(char32_t cp) {
    return cp == 0x2028 || cp == 0x2029;
}

// The first code point of `text` that `unsafe` accepts, or the first
// malformed byte; "" when there is none. For the report.
template <class Unsafe>
std::string first_unsafe(std::string_view text, Unsafe unsafe) {
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Char c = decode_utf8(text.substr(at));
        if (!c.valid) {
            return "malformed UTF-8 at byte " + std::to_string(at);
        }
        if (unsafe(c.cp)) {
            return "code point at byte " + std::to_string(at) + ": " +
                   std::string(text.substr(at, static_cast<std::size_t>(c.length)));
        }
        at += static_cast<std::size_t>(c.length);
    }
    return {};
}

// Every cell holds one glyph of width 1 or 2 (with its marks) in well-formed
// UTF-8 with no control character, or is the covered cell right after a
// wide glyph; a wide glyph always has its covered cell.
inline void check_cells(const Buffer& buffer) {
    const Rect area = buffer.area();
    const std::size_t expected = area.is_empty() ? 0
                                                 : static_cast<std::size_t>(area.width) *
                                                       static_cast<std::size_t>(area.height);
    check(buffer.cells().size() == expected, "a buffer has one cell per position of its area");
    for (int y = area.y; y < area.bottom(); ++y) {
        for (int x = area.x; x < area.right(); ++x) {
            const Cell& cell = buffer.at(x, y);
            const std::string_view symbol = cell.symbol;
            if (!cell.skip && symbol.size() == 1 && symbol[0] >= 0x20 && symbol[0] < 0x7F) {
                continue;  // printable ASCII, most of a screen
            }
            if (cell.skip) {
                check(x > area.x && !buffer.at(x - 1, y).skip &&
                          display_width(buffer.at(x - 1, y).symbol) == 2,
                      "a covered cell follows a wide glyph");
                continue;
            }
            const std::string unsafe = first_unsafe(symbol, is_control);
            check(unsafe.empty(), "cells hold no control character and no malformed UTF-8", unsafe);
            const int width = display_width(symbol);
            check(width == 1 || width == 2, "a cell holds one glyph of width 1 or 2", symbol);
            if (width == 2) {
                check(x + 1 < area.right() && buffer.at(x + 1, y).skip,
                      "a wide glyph covers the cell after it", symbol);
            }
        }
    }
}

}  // namespace bookwatch::fuzz
