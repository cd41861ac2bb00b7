#include "screen/views/screen_layout.hpp"

#include <vector>

#include <fmt/format.h>

namespace bookwatch {

std::optional<MainLayout> main_layout(Rect screen) {
    if (screen.width < MAIN_SCREEN_MIN_WIDTH || screen.height < MAIN_SCREEN_MIN_HEIGHT) {
        return std::nullopt;
    }
    const std::vector<Rect> split = split_columns(screen, {65, 35});
    if (split[0].width >= LADDER_BOX_MIN_WIDTH) {
        return MainLayout{split[0], split[1]};
    }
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
