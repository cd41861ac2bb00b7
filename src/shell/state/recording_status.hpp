// Whether the session is being recorded, for the mark on the screen. The
// recorder writes it; the terminal loop reads it every frame.
#pragma once

#include <atomic>
#include <cstdint>

namespace bookwatch {

enum class RecordingState : std::uint8_t { off, recording, failed };

struct RecordingStatus {
    std::atomic<RecordingState> state{RecordingState::off};
};

}  // namespace bookwatch
