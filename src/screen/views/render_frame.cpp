#include "screen/views/render_frame.hpp"

#include <variant>

#include "screen/views/main_screen.hpp"
#include "screen/views/popups.hpp"
#include "screen/views/screen_layout.hpp"
#include "screen/views/screen_notice.hpp"

namespace bookwatch {

void render_frame(Buffer& buffer, Rect area, const FrameData& frame, const UiMode& mode,
                  std::string_view notice) {
    render_frame(buffer, area, frame, frame, mode, notice);
}

void render_frame(Buffer& buffer, Rect area, const FrameData& frame, const FrameData& live,
                  const UiMode& mode, std::string_view notice) {
    ScreenMemory fresh;
    render_frame(buffer, area, frame, live, mode, notice, fresh);
}

void render_frame(Buffer& buffer, Rect area, const FrameData& frame, const FrameData& live,
                  const UiMode& mode, std::string_view notice, ScreenMemory& memory) {
    draw_main_screen(buffer, area, frame, live, memory);
    // Too small for the main screen, the screen shows one line saying so and
    // nothing over it. Keys keep working: a popup opened meanwhile shows once
    // the terminal is large enough.
    if (!main_layout(area)) {
        return;
    }
    if (!notice.empty() || !std::holds_alternative<NormalMode>(mode)) {
        memory.valid = false;
    }
    draw_notice(buffer, area, notice);
    draw_popup(buffer, area, mode, frame.replay ? KeyScope::Replay : KeyScope::Live);
}

}  // namespace bookwatch
