// The terminal loop of one watched symbol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "book/shared_state.hpp"
#include "common/result.hpp"
#include "tui/buffer.hpp"
#include "tui/frame_data.hpp"
#include "tui/rect.hpp"
#include "tui/ui_mode.hpp"
#include "tui/ui_outcome.hpp"

namespace bookwatch {

// How long the loop waits for a key before it draws again.
inline constexpr std::chrono::milliseconds POLL_TIMEOUT{100};

struct TuiContext {
    std::string host;      // pre-fills the settings editor
    std::uint16_t port = 0;
    std::string api_key;   // empty when there is none
    std::size_t max_depth = 0;  // the highest display depth the keys reach
    SharedState state;
};

// Takes the terminal over, redraws at least every POLL_TIMEOUT from the
// shared state, handles the keys, and gives the terminal back before it
// returns how the user ended it, or the terminal error that ended it.
Expected<UiOutcome> run_tui(TuiContext context);

// One frame's screen: the main screen, and the popup of `mode` over it.
void render_frame(Buffer& buffer, Rect area, const FrameData& frame, const UiMode& mode);

}  // namespace bookwatch
