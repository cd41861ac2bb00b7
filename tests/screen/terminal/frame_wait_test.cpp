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
        EXPECT_EQ(
            next_frame_wait(frame + test.since_frame, frame, frame, test.data_pending, 16ms, 0ms),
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
        EXPECT_EQ(next_frame_wait(frame + test.since_frame, frame, frame, test.data_pending, 16ms,
                                  test.cost),
                  test.expected);
    }
}

// The frame interval counts from the last frame that drew a change: a frame
// of the clock alone, or of a key that changed nothing in the data, holds no
// change back, while the pause after a long frame still follows any frame.
TEST(NextFrameWait, TheIntervalCountsFromTheLastFrameThatDrewAChange) {
    const auto frame = SteadyTime(1h);
    struct Case {
        const char* name;
        std::chrono::microseconds data_frame_before;
        std::chrono::microseconds since_frame;
        std::chrono::milliseconds cost;
        bool data_pending;
        FrameWait expected;
    };
    const Case cases[] = {
        {"a change 1 ms after the clock's frame, the data frame 100 ms before: at once",
         100ms,
         1ms,
         0ms,
         true,
         {0ms, false}},
        {"a change just after the clock's frame: at once", 100ms, 0us, 0ms, true, {0ms, false}},
        {"a change after a quiet spell: at once", 2s, 1ms, 0ms, true, {0ms, false}},
        {"a change 5 ms after a data frame: the rest of the interval",
         0ms,
         5ms,
         0ms,
         true,
         {11ms, false}},
        {"a key's frame 5 ms after a data frame, a change 2 ms after it: the data frame's rest",
         5ms,
         2ms,
         0ms,
         true,
         {9ms, false}},
        {"a key's frame 20 ms after a data frame: at once", 20ms, 1ms, 0ms, true, {0ms, false}},
        {"a long clock's frame: its pause still holds the change",
         200ms,
         1ms,
         30ms,
         true,
         {59ms, false}},
        {"nothing pending: the clock counts from the clock's frame",
         100ms,
         40ms,
         0ms,
         false,
         {60ms, true}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(next_frame_wait(frame + test.since_frame, frame, frame - test.data_frame_before,
                                  test.data_pending, 16ms, test.cost),
                  test.expected);
    }
}

}  // namespace
}  // namespace bookwatch
