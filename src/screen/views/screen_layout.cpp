/*
 * Divides the screen between the ladder box and the right column by its width, and words the line
 * for a screen too small for the ladder.
 */
#include "screen/views/screen_layout.hpp"

#include <fmt/format.h>

namespace bookwatch {

std::optional<MainLayout> main_layout(Rect screen) {
    if (screen.width < MAIN_SCREEN_MIN_WIDTH || screen.height < MAIN_SCREEN_MIN_HEIGHT) {
        return std::nullopt;
    }
    // split_columns(screen, {65, 35}), without the vector: a frame lays
    // the screen out more than once.
    const int left = first_part_length(screen.width, 65);
    if (left >= LADDER_BOX_MIN_WIDTH) {
        return MainLayout{Rect{screen.x, screen.y, left, screen.height},
                          Rect{screen.x + left, screen.y, screen.width - left, screen.height}};
    }
    // At 100 columns 65% is enough for the ladder; at 90 it falls under 63, so the ladder takes 63
    // and 27 are left. The rest is at least 1, as narrower screens returned above.
    const int rest = screen.width - LADDER_BOX_MIN_WIDTH;
    if (rest < RIGHT_COLUMN_MIN_WIDTH) {
        return MainLayout{screen, std::nullopt};
    }
    return MainLayout{
        Rect{screen.x, screen.y, LADDER_BOX_MIN_WIDTH, screen.height},
        Rect{screen.x + LADDER_BOX_MIN_WIDTH, screen.y, rest, screen.height},
    };
}

std::string too_small_text(Rect screen) {
    return fmt::format("terminal too small: {}×{} (need {}×{})", screen.width, screen.height,
                       MAIN_SCREEN_MIN_WIDTH, MAIN_SCREEN_MIN_HEIGHT);
}

}  // namespace bookwatch
