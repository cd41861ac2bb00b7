// Buffers for tests: text as the screen shows it, a buffer made from lines of
// text, and readable failure messages for buffers, cells and colours.
#pragma once

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/style.hpp"
#include "screen/toolkit/text_width.hpp"

namespace bookwatch {

// `text` glyph by glyph as next_screen_glyph leaves it.
inline std::string sanitize_for_screen(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const ScreenGlyph glyph = next_screen_glyph(text);
        out.append(glyph.bytes);
        text.remove_prefix(glyph.consumed);
    }
    return out;
}

// Area (0, 0) sized to the widest line (in columns) and the number of lines,
// each line written from column 0 in the default style.
inline Buffer buffer_with_lines(const std::vector<std::string>& lines) {
    int width = 0;
    for (const auto& line : lines) {
        width = std::max(width, display_width(sanitize_for_screen(line)));
    }
    Buffer buffer(Rect{0, 0, width, static_cast<int>(lines.size())});
    for (std::size_t row = 0; row < lines.size(); ++row) {
        buffer.set_string(0, static_cast<int>(row), lines[row], Style{}, width);
    }
    return buffer;
}

// `buffer` as a person sees it: a space looks the same in every style (no
// background is ever painted), so every blank is in the plain style.
inline Buffer as_seen(Buffer buffer) {
    const Rect area = buffer.area();
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            if (Cell& cell = buffer.at(x, y); cell.symbol == " ") {
                cell.style = Style{};
            }
        }
    }
    return buffer;
}

// "Gray", "LightRed", ...
inline const char* color_name(Color c) {
    switch (c) {
        case Color::Default:
            return "Default";
        case Color::Black:
            return "Black";
        case Color::Red:
            return "Red";
        case Color::Green:
            return "Green";
        case Color::Yellow:
            return "Yellow";
        case Color::Blue:
            return "Blue";
        case Color::Magenta:
            return "Magenta";
        case Color::Cyan:
            return "Cyan";
        case Color::Gray:
            return "Gray";
        case Color::DarkGray:
            return "DarkGray";
        case Color::LightRed:
            return "LightRed";
        case Color::LightGreen:
            return "LightGreen";
        case Color::LightYellow:
            return "LightYellow";
        case Color::LightBlue:
            return "LightBlue";
        case Color::LightMagenta:
            return "LightMagenta";
        case Color::LightCyan:
            return "LightCyan";
        case Color::White:
            return "White";
    }
    return "?";
}

inline void PrintTo(const Cell& cell, std::ostream* os) {
    *os << "Cell{\"" << cell.symbol << "\", " << color_name(cell.style.fg)
        << (cell.style.bold ? " bold" : "") << (cell.skip ? ", skip" : "") << "}";
}

// The rows of a buffer and the styled runs in them.
inline void PrintTo(const Buffer& buffer, std::ostream* os) {
    const Rect a = buffer.area();
    *os << "Buffer {" << a.x << ", " << a.y << ", " << a.width << "x" << a.height << "}\n";
    for (const auto& line : buffer.lines()) {
        *os << "  \"" << line << "\"\n";
    }
    // Runs of cells in a style other than the default, row by row.
    for (int y = a.y; y < a.bottom(); ++y) {
        int x = a.x;
        while (x < a.right()) {
            const Style style = buffer.at(x, y).style;
            int end = x + 1;
            while (end < a.right() && buffer.at(end, y).style == style) {
                ++end;
            }
            if (style != Style{}) {
                *os << "  row " << y << ", x " << x << ".." << end - 1 << ": "
                    << color_name(style.fg) << (style.bold ? " bold" : "") << "\n";
            }
            x = end;
        }
    }
}

}  // namespace bookwatch
