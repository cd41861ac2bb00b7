// What the main screen's panels share: their colours, and the bordered box
// with a gray border and a white bold title that each of them sits in.
#pragma once

#include <string_view>

#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/rect.hpp"
#include "screen/toolkit/style.hpp"
#include "screen/toolkit/widgets.hpp"

namespace bookwatch::panel {

inline constexpr Style GRAY = fg(Color::Gray);
inline constexpr Style WHITE = fg(Color::White);
inline constexpr Style GREEN = fg(Color::Green);
inline constexpr Style RED = fg(Color::Red);
inline constexpr Style CYAN = fg(Color::Cyan);
inline constexpr Style MAGENTA = fg(Color::Magenta);
inline constexpr Style YELLOW = fg(Color::Yellow);
inline constexpr Style TITLE = bold(Color::White);

// Draws the panel's box and returns the rect inside its border.
inline Rect draw_panel_box(Buffer& buffer, Rect area, std::string_view title) {
    return draw_box(buffer, area, title, GRAY, TITLE);
}

}  // namespace bookwatch::panel
