// Whether the session is being recorded, for the mark on the screen. The
// recorder writes it; the terminal loop reads it every frame.
#pragma once

#include <atomic>

#include "session/recording_format.hpp"

namespace bookwatch {

struct RecordingStatus {
    std::atomic<RecordingState> state{RecordingState::Off};
};

}  // namespace bookwatch
