// Where the main screen's boxes go for a given terminal size: the ladder box
// keeps the width its rows need while the screen allows it, the right
// column takes the rest or is left out, and below the smallest useful size
// there is no main screen at all.
#pragma once

#include <optional>
#include <string>

#include "screen/toolkit/rect.hpp"
#include "screen/views/tape_panel.hpp"

namespace bookwatch {

// A ladder row is 61 columns; with the box's two borders the box needs 63.
inline constexpr int LADDER_BOX_MIN_WIDTH = 63;
// Narrower than this, the time-and-sales box cannot show a trade's time,
// price and size whole between its borders, so the ladder gets the columns
// instead.
inline constexpr int RIGHT_COLUMN_MIN_WIDTH = TAPE_NUMBERS_WIDTH + 2;
// The smallest screen that shows the ladder whole, with a few levels.
inline constexpr int MAIN_SCREEN_MIN_WIDTH = 64;
inline constexpr int MAIN_SCREEN_MIN_HEIGHT = 12;

struct MainLayout {
    Rect ladder;
    std::optional<Rect> right;  // absent when too narrow to be of use
    friend bool operator==(const MainLayout&, const MainLayout&) = default;
};

// The 65/35 split where its left part is wide enough for the ladder;
// otherwise the ladder box gets LADDER_BOX_MIN_WIDTH and the right column
// the rest, or the ladder box the whole width when that rest is under
// RIGHT_COLUMN_MIN_WIDTH. Nothing below MAIN_SCREEN_MIN_WIDTH ×
// MAIN_SCREEN_MIN_HEIGHT.
std::optional<MainLayout> main_layout(Rect screen);

// "terminal too small: 58×20 (need 64×12)" for a screen of 58 × 20.
std::string too_small_text(Rect screen);

}  // namespace bookwatch
