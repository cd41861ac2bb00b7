/*
 * Writes the notice between the corners of the ladder box's bottom border; the empty box of a too
 * small screen fails the size test, so nothing is drawn.
 */
#include "screen/views/screen_notice.hpp"

#include "screen/toolkit/panel.hpp"
#include "screen/views/main_screen.hpp"

namespace bookwatch {

void draw_notice(Buffer& buffer, Rect area, std::string_view text) {
    const Rect box = ladder_box_area(area);
    if (text.empty() || box.width < 3 || box.height < 2) {
        return;
    }
    buffer.set_string(box.x + 1, box.bottom() - 1, text, panel::RED, box.width - 2);
}

}  // namespace bookwatch
