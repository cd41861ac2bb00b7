// What one replaying connection sends and when, from a recording on disk,
// at given times: nothing here sleeps.
#include "apps/bookwatch-sim/replay_feed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/steady_time.hpp"
#include "session/recording_format.hpp"
#include "support/temp_dir.hpp"

namespace bookwatch {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

constexpr std::int64_t MS = 1'000'000;  // a millisecond of recorded time

const SteadyTime T0 = SteadyTime{} + 1000s;

struct Line {
    std::int64_t t;
    std::string symbol;  // a switch when set, else an l2 message
    std::string text;
};

class ReplayFeedTest : public ::testing::Test {
protected:
    // A recording of ABAT, with `lines`.
    std::string write(const std::vector<Line>& lines) {
        std::string file = recording_header("ABAT", std::chrono::system_clock::now());
        for (const Line& line : lines) {
            if (line.symbol.empty()) {
                append_text_record(file, line.t, "l2", line.text);
            } else {
                append_symbol_record(file, line.t, line.symbol);
            }
        }
        const std::string path = (dir_ / "session.jsonl").string();
        testing::write_file(path, file);
        return path;
    }

    ReplayFeed open(const std::vector<Line>& lines, double speed, bool loop = false) {
        auto opened = ReplayFeed::open(write(lines), RecordedFeed::L2, speed, loop);
        if (!opened) {
            throw std::runtime_error(opened.error().message);
        }
        return std::move(*opened);
    }

    TempDir dir_;
};

// The message next() gives at `now`, or "" when it says to wait.
std::string send_at(ReplayFeed& feed, SteadyTime now) {
    const auto step = feed.next(now);
    EXPECT_TRUE(step) << step.error().message;
    const auto* send = std::get_if<ReplaySend>(&*step);
    if (send == nullptr) {
        return {};
    }
    std::string text(send->text);
    feed.sent();
    return text;
}

// How long next() at `now` says to wait; nullopt when it gives a message.
std::optional<SteadyTime> wait_at(ReplayFeed& feed, SteadyTime now) {
    const auto step = feed.next(now);
    EXPECT_TRUE(step) << step.error().message;
    if (const auto* wait = std::get_if<ReplayWait>(&*step)) {
        return wait->until;
    }
    return std::nullopt;
}

TEST_F(ReplayFeedTest, MessagesFallDueAtTheRecordedPaceTimesTheSpeed) {
    const std::vector<Line> lines = {{100 * MS, "", "a"}, {300 * MS, "", "b"}};
    struct Row {
        double speed;
        SteadyTime::duration a;
        SteadyTime::duration b;
    };
    for (const Row& row :
         std::vector<Row>{{1.0, 100ms, 300ms}, {2.0, 50ms, 150ms}, {0.25, 400ms, 1200ms}}) {
        SCOPED_TRACE(row.speed);
        ReplayFeed feed = open(lines, row.speed);
        feed.subscribe("ABAT", T0);
        EXPECT_EQ(wait_at(feed, T0), T0 + row.a);
        EXPECT_EQ(wait_at(feed, T0 + row.a - 1ns), T0 + row.a);
        EXPECT_EQ(send_at(feed, T0 + row.a), "a");
        EXPECT_EQ(wait_at(feed, T0 + row.a), T0 + row.b);
        // Late: due at once.
        EXPECT_EQ(send_at(feed, T0 + row.b + 1s), "b");
    }
}

TEST_F(ReplayFeedTest, AtMaxSpeedEverythingIsDueAtOnce) {
    ReplayFeed feed = open({{1 * MS, "", "a"}, {3'600'000 * MS, "", "b"}}, REPLAY_MAX_SPEED);
    feed.subscribe("abat", T0);
    EXPECT_EQ(send_at(feed, T0), "a");
    EXPECT_EQ(send_at(feed, T0), "b");
}

TEST_F(ReplayFeedTest, TheClockStartsWithTheFirstSubscription) {
    ReplayFeed feed = open({{100 * MS, "", "a"}}, 1.0);
    EXPECT_EQ(wait_at(feed, T0), SteadyTime::max());
    feed.subscribe("ABAT", T0 + 5s);
    EXPECT_EQ(wait_at(feed, T0 + 5s), T0 + 5s + 100ms);
    // A second symbol does not move it.
    feed.subscribe("MSFT", T0 + 5s + 50ms);
    EXPECT_EQ(wait_at(feed, T0 + 5s + 50ms), T0 + 5s + 100ms);
}

// Another symbol's messages are passed over, and so is their time.
TEST_F(ReplayFeedTest, OtherSymbolsMessagesAreNotWaitedFor) {
    ReplayFeed feed = open({{100 * MS, "", "abat"},
                            {200 * MS, "MSFT", ""},
                            {10'000 * MS, "", "msft"},
                            {20'000 * MS, "ABAT", ""},
                            {20'100 * MS, "", "abat again"}},
                           1.0);
    feed.subscribe("ABAT", T0);
    EXPECT_EQ(send_at(feed, T0 + 100ms), "abat");
    EXPECT_EQ(wait_at(feed, T0 + 100ms), T0 + 20'100ms);
}

TEST_F(ReplayFeedTest, WithoutLoopTheEndIsIdle) {
    ReplayFeed feed = open({{100 * MS, "", "a"}}, 1.0);
    feed.subscribe("ABAT", T0);
    EXPECT_EQ(send_at(feed, T0 + 1s), "a");
    EXPECT_FALSE(feed.reached_end());
    EXPECT_EQ(wait_at(feed, T0 + 1s), SteadyTime::max());
    EXPECT_TRUE(feed.reached_end());
    feed.subscribe("MSFT", T0 + 2s);
    EXPECT_EQ(wait_at(feed, T0 + 2s), SteadyTime::max());
}

TEST_F(ReplayFeedTest, WithLoopItStartsOverAtOnceOnAFreshClock) {
    ReplayFeed feed = open({{100 * MS, "", "a"}, {200 * MS, "", "b"}}, 1.0, true);
    feed.subscribe("ABAT", T0);
    EXPECT_EQ(send_at(feed, T0 + 100ms), "a");
    EXPECT_EQ(send_at(feed, T0 + 250ms), "b");
    // The end at T0 + 250 ms: the first record again, 100 ms after it.
    EXPECT_EQ(wait_at(feed, T0 + 250ms), T0 + 350ms);
    EXPECT_TRUE(feed.reached_end());
    EXPECT_EQ(send_at(feed, T0 + 350ms), "a");
}

// A round that sent nothing is not repeated, which would only spin; a
// symbol the recording has starts it over.
TEST_F(ReplayFeedTest, WithLoopARoundOfNothingWaitsForAnotherSymbol) {
    ReplayFeed feed = open({{100 * MS, "", "a"}}, REPLAY_MAX_SPEED, true);
    feed.subscribe("IBM", T0);
    EXPECT_EQ(wait_at(feed, T0), SteadyTime::max());
    EXPECT_EQ(wait_at(feed, T0 + 1s), SteadyTime::max());
    feed.subscribe("ABAT", T0 + 2s);
    EXPECT_EQ(send_at(feed, T0 + 2s), "a");
}

// Read in turns: however much is due at once, and whether it is sent or
// passed over, the other connections get their turn every
// REPLAY_RECORDS_PER_TURN records.
TEST_F(ReplayFeedTest, RecordsAreReadInTurns) {
    std::vector<Line> lines;
    for (int i = 0; i < 100; ++i) {
        lines.push_back({0, "", std::to_string(i)});
    }
    lines.push_back({0, "MSFT", ""});
    for (int i = 0; i < 100; ++i) {
        lines.push_back({0, "", "msft"});
    }
    lines.push_back({0, "ABAT", ""});
    lines.push_back({0, "", "last"});
    ReplayFeed feed = open(lines, REPLAY_MAX_SPEED);
    feed.subscribe("ABAT", T0);
    std::vector<std::size_t> turns(1, 0);  // records sent in each turn
    std::vector<std::string> texts;
    for (int calls = 0; calls < 1000; ++calls) {
        const auto step = feed.next(T0);
        ASSERT_TRUE(step);
        if (const auto* send = std::get_if<ReplaySend>(&*step)) {
            texts.emplace_back(send->text);
            ++turns.back();
            feed.sent();
            continue;
        }
        const SteadyTime until = std::get<ReplayWait>(*step).until;
        if (until == SteadyTime::max()) {
            break;
        }
        EXPECT_EQ(until, T0);
        turns.push_back(0);
    }
    ASSERT_EQ(texts.size(), 101u);
    EXPECT_EQ(texts.back(), "last");
    // 203 records: 64, 64, 64, 11; the MSFT ones are read but not sent.
    EXPECT_EQ(turns, (std::vector<std::size_t>{64, 36, 0, 1}));
}

}  // namespace
}  // namespace bookwatch
