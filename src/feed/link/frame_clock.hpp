// When the terminal loop can next draw a change. The loop notes it at each
// frame; a feed reader that gathers messages (ReadPacer) reads them just
// before then, so that they make that frame rather than wait for the next.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "base/steady_time.hpp"

namespace bookwatch {

class FrameClock {
public:
    using Clock = std::chrono::steady_clock;

    // A frame was drawn; the next may come at `next_due`. Any thread.
    void note_frame(SteadyTime next_due) {
        next_due_.store(next_due.time_since_epoch().count(), std::memory_order_relaxed);
    }

    // None before the first frame.
    std::optional<SteadyTime> next_due() const {
        const Clock::rep ticks = next_due_.load(std::memory_order_relaxed);
        if (ticks == 0) {
            return std::nullopt;
        }
        return SteadyTime(Clock::duration(ticks));
    }

private:
    std::atomic<Clock::rep> next_due_{0};
};

}  // namespace bookwatch
