#include <gtest/gtest.h>

#include <chrono>

#include "base/steady_time.hpp"
#include "screen/terminal/run_tui.hpp"

namespace bookwatch {
namespace {

using namespace std::chrono_literals;

TEST(NextFrameWait, DataDrawsAFrameIntervalAfterTheLastFrameAndTheClockEveryPollTimeout) {
    const auto frame = SteadyTime(1h);
    struct Case {
        const char* name;
        std::chrono::microseconds since_frame;
        bool data_pending;
        FrameWait expected;
    };
    const Case cases[] = {
        {"just drawn, nothing pending: the clock's wait, watching data",
         0us,
         false,
         {POLL_TIMEOUT, true}},
        {"later, nothing pending: the rest of it", 40ms, false, {60ms, true}},
        {"the clock's frame is due", 100ms, false, {0ms, true}},
        {"overdue: no negative wait", 250ms, false, {0ms, true}},
        {"a change at once: the rest of the frame interval", 1ms, true, {15ms, false}},
        {"a part of a millisecond left is waited exactly", 15500us, true, {500us, false}},
        {"a change after the interval: at once", 16ms, true, {0ms, false}},
        {"a change long after: at once", 90ms, true, {0ms, false}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(next_frame_wait(frame + test.since_frame, frame, test.data_pending, 16ms, 0ms),
                  test.expected);
    }
}

// The book's consumer waits while a frame holds the book: a frame that took
// long is followed by a pause at least as long, for data and for the clock,
// while a frame far cheaper than the interval changes nothing.
TEST(NextFrameWait, ALongFrameIsFollowedByAsLongAPause) {
    const auto frame = SteadyTime(1h);
    struct Case {
        const char* name;
        std::chrono::milliseconds cost;
        std::chrono::milliseconds since_frame;
        bool data_pending;
        FrameWait expected;
    };
    const Case cases[] = {
        {"a cheap frame, a change pending", 1ms, 1ms, true, {15ms, false}},
        {"half the interval: the interval", 8ms, 8ms, true, {8ms, false}},
        {"a long frame, a change pending: as long again", 60ms, 60ms, true, {60ms, false}},
        {"later in that pause: the rest of it", 60ms, 100ms, true, {20ms, false}},
        {"a long frame, nothing pending: as long again", 80ms, 80ms, false, {80ms, true}},
        {"a frame longer than the clock's wait", 300ms, 300ms, false, {300ms, true}},
        {"after the pause: at once", 60ms, 130ms, true, {0ms, false}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(
            next_frame_wait(frame + test.since_frame, frame, test.data_pending, 16ms, test.cost),
            test.expected);
    }
}

}  // namespace
}  // namespace bookwatch
