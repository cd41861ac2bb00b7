// Colours and text attributes of a screen cell.
#pragma once

#include <cstdint>

namespace bookwatch {

// The terminal's standard named foreground colours (0-15); Default keeps the
// terminal's own foreground. A background is never painted.
enum class Color : std::int8_t {
    Default = -1,
    Black = 0,
    Red = 1,
    Green = 2,
    Yellow = 3,
    Blue = 4,
    Magenta = 5,
    Cyan = 6,
    Gray = 7,
    DarkGray = 8,
    LightRed = 9,
    LightGreen = 10,
    LightYellow = 11,
    LightBlue = 12,
    LightMagenta = 13,
    LightCyan = 14,
    White = 15,
};

struct Style {
    Color fg = Color::Default;
    bool bold = false;  // the only attribute the screens use
    friend bool operator==(const Style&, const Style&) = default;
};

constexpr Style fg(Color c) {
    return Style{c, false};
}
constexpr Style bold(Color c) {
    return Style{c, true};
}

}  // namespace bookwatch
