/*
 * Feeds invented read times to a ReadPacer and checks when it wants the next read, first by its
 * pace alone and then against a frame clock. Messages go in through on_message, and on_drained,
 * called once the connection is empty, returns the due time or nothing for a read at once. The
 * pacer remembers earlier batches, so each case gets a new one and plays its steps in order of
 * time. The last test checks how often ReadClock takes a new reading, and it alone uses the real
 * clock.
 */
#include "feed/link/read_pacer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/steady_time.hpp"
#include "feed/link/feed_client.hpp"

namespace bookwatch {
namespace {

using namespace std::chrono_literals;

// One step of a reader: a message read at `at` ms, or the connection found
// drained at `at` ms, with when the pacer says to read next (ms, or none for
// at once).
struct Step {
    enum Kind { message, drained } kind;
    int at;
    std::optional<int> wait_until{};
};

// Plays the steps without a frame clock, so the pace alone decides. Times are offsets from the
// clock's zero point, so nothing sleeps and results are exact.
void play(ReadPacer& pacer, const std::vector<Step>& steps) {
    const SteadyTime zero{};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        const auto at = zero + std::chrono::milliseconds(step.at);
        if (step.kind == Step::message) {
            pacer.on_message(at);
            continue;
        }
        const auto due = pacer.on_drained(at, std::nullopt);
        // Both must agree on whether there is a wait before either is dereferenced. A failed
        // ASSERT leaves only play, not the test that called it.
        ASSERT_EQ(due.has_value(), step.wait_until.has_value());
        if (due) {
            EXPECT_EQ(*due, zero + std::chrono::milliseconds(*step.wait_until));
        }
    }
}

TEST(ReadPacer, GathersABusyFeedAndReadsAQuietOneAtOnce) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    using S = Step;
    // With a pace of 16 ms, a batch of two begun at 1000 is due again at 1016; drained at 1020,
    // that is past and the read comes at once. Single messages at 1000 and 1002 are closer than a
    // pace, so the wait runs from the second: 1002 + 16 = 1018. A single message at 1016, a full
    // pace after 1000, ends the waiting.
    const Case cases[] = {
        {"a lone message, then another long after: never a wait",
         {{S::message, 1000}, {S::drained, 1000}, {S::message, 1100}, {S::drained, 1100}}},
        {"two messages in one batch: the next batch a pace after the first began",
         {{S::message, 1000}, {S::message, 1000}, {S::drained, 1001, 1016}}},
        {"single messages closer than a pace: the next read waits",
         {{S::message, 1000}, {S::drained, 1000}, {S::message, 1002}, {S::drained, 1002, 1018}}},
        {"the pace already over when drained: read at once",
         {{S::message, 1000}, {S::message, 1000}, {S::drained, 1020}}},
        {"a steady busy feed: one batch per pace",
         {{S::message, 1000},
          {S::drained, 1000},
          {S::message, 1001},
          {S::drained, 1001, 1017},
          {S::message, 1017},
          {S::message, 1017},
          {S::message, 1017},
          {S::drained, 1017, 1033},
          {S::message, 1033},
          {S::message, 1033},
          {S::drained, 1033, 1049}}},
        {"a feed that goes quiet: a batch of one, a pace after the last, waits no more",
         {{S::message, 1000},
          {S::message, 1000},
          {S::drained, 1000, 1016},
          {S::message, 1016},
          {S::drained, 1016},
          {S::message, 1100},
          {S::drained, 1100},
          {S::message, 1300},
          {S::drained, 1300}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadPacer pacer(16ms);
        play(pacer, c.steps);
    }
}

// A busy batch (two messages at `start`) drained `work` later, with the
// screen's next frame due at `frame_due`; times in µs.
TEST(ReadPacer, ReadsJustBeforeTheFrameThatWillDrawWhatItGathers) {
    struct Case {
        const char* name;
        int start;
        int work;
        std::optional<int> frame_due;
        std::optional<int> wait_until;
    };
    // Due times are a frame less a lead, and the leads here fit three times the work, held between
    // 500 and 4000 µs: work of 200 gives 600, 10 gives 500, 3000 gives 4000. A second read before
    // the same frame comes 300 µs ahead of it. For the stopped clock, 57 steps of 16'000 from
    // 100'000 reach 1'012'000, and less 500 that is 1'011'500.
    const Case cases[] = {
        {"no frame clock: a pace after the batch began", 1'000'000, 100, std::nullopt, 1'016'000},
        {"in step: the frame after the one this batch makes, less the lead", 1'015'400, 200,
         1'016'000, 1'031'400},
        {"the least lead", 1'015'600, 10, 1'016'000, 1'031'500},
        {"drained with time to spare before the frame it makes: again just before it", 1'015'000,
         200, 1'016'000, 1'015'700},
        {"too little to spare for a second read", 1'015'000, 450, 1'016'000, 1'030'650},
        {"a batch begun well before the frame: read again just before it", 1'005'000, 100,
         1'016'000, 1'015'500},
        {"a slow batch: a longer lead", 1'015'000, 1'000, 1'016'000, 1'029'000},
        {"the lead's bound", 1'015'000, 3'000, 1'032'000, 1'028'000},
        {"a frame clock long stopped: still in its step", 1'000'000, 100, 100'000, 1'011'500},
        {"the read that time gives is past: at once", 1'000'000, 20'000, 1'016'000, std::nullopt},
    };
    const SteadyTime zero{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadPacer pacer(16ms);
        const auto start = zero + std::chrono::microseconds(c.start);
        // Two messages at one instant make the batch busy; a lone first message would be read on
        // at once and the frame would not matter.
        pacer.on_message(start);
        pacer.on_message(start);
        // Left empty, it tells the pacer there is no frame clock, and the due time falls back to
        // the batch's start plus the pace.
        std::optional<SteadyTime> frame_due;
        if (c.frame_due) {
            frame_due = zero + std::chrono::microseconds(*c.frame_due);
        }
        const auto due = pacer.on_drained(start + std::chrono::microseconds(c.work), frame_due);
        ASSERT_EQ(due.has_value(), c.wait_until.has_value());
        if (due) {
            EXPECT_EQ(*due, zero + std::chrono::microseconds(*c.wait_until));
        }
    }
}

// Batches read before frames 16 ms apart: the first read of a frame `lead`
// before it, then, when it is drained with time to spare, a second just
// before the frame. Times in µs; `frame_due` is what the frame clock says
// when the reader is drained.
TEST(ReadPacer, ReadsAgainJustBeforeTheFrameWhenThereIsTimeToSpare) {
    struct Batch {
        int start;
        int work;
        int frame_due;
        std::optional<int> wait_until;
    };
    struct Case {
        const char* name;
        std::vector<Batch> batches;
    };
    // The first read's work of 400 sets a lead of 1200, so the next frame's first read is due at
    // 1'032'000 - 1200 = 1'030'800. The second read's work, 20 or 250, must not change that: a
    // lead taken from 20 would give 1'031'500.
    const Case cases[] = {
        {"the second read's lead is its own, the first's stays that of the first reads",
         {{1'014'000, 400, 1'016'000, 1'015'700},
          {1'015'700, 20, 1'016'000, 1'030'800},
          {1'030'800, 400, 1'032'000, 1'031'700},
          {1'031'700, 20, 1'032'000, 1'046'800}}},
        {"a second read that takes long still leaves the lead to the first reads",
         {{1'014'000, 400, 1'016'000, 1'015'700}, {1'015'700, 250, 1'016'000, 1'030'800}}},
        {"a second read that began after its frame: the next frame's first read",
         {{1'014'000, 400, 1'016'000, 1'015'700}, {1'016'100, 20, 1'032'000, 1'030'800}}},
    };
    const SteadyTime zero{};
    const auto us = [&](int at) { return zero + std::chrono::microseconds(at); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One pacer for all batches of a case, since the lead learnt from one batch has to carry
        // over to the next.
        ReadPacer pacer(16ms);
        for (const auto& batch : c.batches) {
            SCOPED_TRACE(batch.start);
            pacer.on_message(us(batch.start));
            pacer.on_message(us(batch.start));
            const auto due = pacer.on_drained(us(batch.start + batch.work), us(batch.frame_due));
            ASSERT_EQ(due.has_value(), batch.wait_until.has_value());
            if (due) {
                EXPECT_EQ(*due, us(*batch.wait_until));
            }
        }
    }
}

// The same two messages that would bring a wait at a 16 ms pace bring none here, and paces() lets
// a caller know that beforehand.
TEST(ReadPacer, AZeroPaceNeverWaits) {
    ReadPacer pacer(0ms);
    EXPECT_FALSE(pacer.paces());
    play(pacer, {{Step::message, 1000}, {Step::message, 1000}, {Step::drained, 1000}});
}

// The depth reader's clock: read after a read that waited and once every
// few messages taken without one, and for a connection's first message
// however it came.
TEST(ReadClock, ClocksTheFirstMessageAndThenEveryFewOrAfterAWait) {
    ReadClock clock;
    const SteadyTime before = std::chrono::steady_clock::now();
    // No read has waited yet, but there is no earlier reading to reuse, so the clock must be read
    // even for false.
    const SteadyTime first = clock.on_read(false);
    EXPECT_GE(first, before);
    int same = 0;
    // Counts the messages that get the first reading again; the loop ends when a new one appears.
    // The ASSERT stops it if the clock is never read again.
    while (clock.on_read(false) == first) {
        ++same;
        ASSERT_LT(same, ReadClock::READS_PER_READING);
    }
    // The first message and its repeats together make up one full count per reading, hence one
    // less here.
    EXPECT_EQ(same, ReadClock::READS_PER_READING - 1);
    const SteadyTime waited_before = std::chrono::steady_clock::now();
    // The loop has just brought a new reading, so the count alone would allow reuse; a read that
    // waited must still get a fresh time.
    EXPECT_GE(clock.on_read(true), waited_before);
}

}  // namespace
}  // namespace bookwatch
