// One whole frame of the screen, drawn into a buffer.
#pragma once

#include <string_view>

#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/rect.hpp"
#include "screen/views/frame_data.hpp"
#include "screen/views/main_screen.hpp"
#include "screen/views/ui_mode.hpp"

namespace bookwatch {

// One frame's screen: the main screen, the notice (none when empty) and the
// popup of `mode` over them; on a screen too small for the main screen, only
// the line that says so.
void render_frame(Buffer& buffer, Rect area, const FrameData& frame, const UiMode& mode,
                  std::string_view notice);

// The same with the top border's badges from `live` (see draw_main_screen),
// for a paused screen.
void render_frame(Buffer& buffer, Rect area, const FrameData& frame, const FrameData& live,
                  const UiMode& mode, std::string_view notice);

// The same into the buffer that `memory` tells of (see draw_main_screen):
// the panels whose inputs did not change are left as they are. A popup or
// a notice covers cells of the panels, so a frame that shows one, or
// follows one, draws them all.
void render_frame(Buffer& buffer, Rect area, const FrameData& frame, const FrameData& live,
                  const UiMode& mode, std::string_view notice, ScreenMemory& memory);

}  // namespace bookwatch
