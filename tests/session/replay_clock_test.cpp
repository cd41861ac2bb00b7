// The pace of a replay, on a clock the test moves by hand: when each record
// falls due at each speed, and what pause, step, jump and speed changes do
// to it.
#include "session/replay_clock.hpp"
#include "base/steady_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bookwatch {
namespace {

using namespace std::chrono_literals;

// An arbitrary moment of the steady clock; the test's times are offsets
// from it.
const SteadyTime BASE = SteadyTime{} + 1000s;

// Offsets here are time on the test's clock, not time in the recording. At speed 2 a record at 3 s
// falls due at(1500ms).
SteadyTime at(std::chrono::nanoseconds offset) {
    return BASE + offset;
}

// The clock takes record times as bare nanosecond counts and moments as SteadyTime, so ns() builds
// the former and at() the latter. Coarser units convert exactly: ns(2s) is 2000000000.
constexpr std::int64_t ns(std::chrono::nanoseconds d) {
    return d.count();
}

// A replay as the program runs one: records in order, each released once
// its clock says it is due.
class Replay {
public:
    // The clock starts at BASE showing 0, so a record at t falls due t / speed later. The times
    // must ascend, because release_due stops at the first record that is not yet due.
    Replay(std::vector<std::chrono::nanoseconds> times, double speed = 1.0) : clock(BASE, speed) {
        for (const auto time : times) {
            times_.push_back(ns(time));
        }
    }

    // Releases, in order, every record due at `now`; their times.
    std::vector<std::int64_t> release_due(SteadyTime now) {
        std::vector<std::int64_t> released;
        while (next_ < times_.size()) {
            // An empty result means the clock holds the record back, as in a pause; a moment after
            // `now` means it is still to come. Either ends the loop, so no later record can
            // overtake this one. A record due exactly at `now` is released.
            const auto due = clock.due_at(times_[next_]);
            if (!due || *due > now) {
                break;
            }
            // The clock must hear of each release before it is asked about the next record. A step
            // is used up this way, and at max speed the shown time is the last record reported
            // here.
            clock.released(times_[next_]);
            released.push_back(times_[next_]);
            ++next_;
        }
        return released;
    }

    // Public, so that a test can pause, step, jump or change speed directly and then see through
    // release_due what that lets out.
    ReplayClock clock;

private:
    std::vector<std::int64_t> times_;
    // Index of the first record not yet released. It never goes back, so each record comes out at
    // most once whatever is done to the clock.
    std::size_t next_ = 0;
};

using Released = std::vector<std::int64_t>;

// The due moment is BASE plus the record's time divided by the speed: at 0.25 a record at 1 s
// waits 1 / 0.25 = 4 s.
TEST(ReplayClock, RecordsFallDueAtTheirTimeOverTheSpeed) {
    struct Case {
        double speed;
        std::chrono::nanoseconds t;
        std::chrono::nanoseconds due;
    };
    // Each quotient is a whole number of nanoseconds, so the results can be compared exactly,
    // without a tolerance.
    const Case cases[] = {
        {1.0, 0s, 0s},    {1.0, 1500ms, 1500ms}, {1.0, 1ns, 1ns},     {2.0, 3s, 1500ms},
        {2.0, 1s, 500ms}, {0.25, 1s, 4s},        {0.5, 250ms, 500ms}, {64.0, 64s, 1s},
        {3.0, 3s, 1s},    {1.0, 3600s, 3600s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.speed << "x, t " << c.t.count() << " ns");
        const ReplayClock clock(BASE, c.speed);
        EXPECT_FALSE(clock.paused());
        EXPECT_EQ(clock.speed(), c.speed);
        const auto due = clock.due_at(ns(c.t));
        // Stops here when there is no value, because the next line dereferences it.
        ASSERT_TRUE(due);
        EXPECT_EQ(*due, at(c.due));
    }
}

// The inverse of due_at: time passed multiplied by the speed. After 2500 ms at speed 2 the replay
// has got to 5 s; after 2 s at 0.25, to 500 ms.
TEST(ReplayClock, ShowsHowFarTheReplayHasGot) {
    const ReplayClock once(BASE, 1.0);
    EXPECT_EQ(once.shown(BASE), 0);
    EXPECT_EQ(once.shown(at(2500ms)), ns(2500ms));
    const ReplayClock twice(BASE, 2.0);
    EXPECT_EQ(twice.shown(at(2500ms)), ns(5s));
    const ReplayClock quarter(BASE, 0.25);
    EXPECT_EQ(quarter.shown(at(2s)), ns(500ms));
}

// One look can release several records when the replay was not asked for a while, and a look 1 ms
// too early releases none.
TEST(ReplayClock, ReleasesRecordsAtTheirPace) {
    Replay replay({0s, 1s, 1500ms, 3s});
    EXPECT_EQ(replay.release_due(BASE), (Released{0}));
    EXPECT_EQ(replay.release_due(at(999ms)), Released{});
    EXPECT_EQ(replay.release_due(at(1500ms)), (Released{ns(1s), ns(1500ms)}));
    EXPECT_EQ(replay.release_due(at(2999ms)), Released{});
    EXPECT_EQ(replay.release_due(at(3s)), (Released{ns(3s)}));

    // At double speed the records at 1, 2 and 4 s fall due after 500 ms, 1 s and 2 s, so the look
    // at 999 ms finds the first one and just misses the second.
    Replay twice({1s, 2s, 4s}, 2.0);
    EXPECT_EQ(twice.release_due(at(999ms)), (Released{ns(1s)}));
    EXPECT_EQ(twice.release_due(at(1s)), (Released{ns(2s)}));
    EXPECT_EQ(twice.release_due(at(1999ms)), Released{});
    EXPECT_EQ(twice.release_due(at(2s)), (Released{ns(4s)}));
}

TEST(ReplayClock, APauseReleasesNothingAndFreezesTheShownTime) {
    Replay replay({1s, 2500ms, 3s});
    EXPECT_EQ(replay.release_due(at(2s)), (Released{ns(1s)}));
    replay.clock.toggle_pause(at(2s));
    EXPECT_TRUE(replay.clock.paused());
    // No moment at all, rather than a distant one: how long the pause will last is unknown, so a
    // caller must handle the empty value.
    EXPECT_EQ(replay.clock.due_at(ns(2500ms)), std::nullopt);
    EXPECT_EQ(replay.release_due(at(100s)), Released{});
    EXPECT_EQ(replay.clock.shown(at(2s)), ns(2s));
    EXPECT_EQ(replay.clock.shown(at(100s)), ns(2s));
}

TEST(ReplayClock, ARecordReachedBeforeThePauseIsStillDue) {
    // The replay had reached 2 s when paused but had not yet released the
    // record at 1.9 s: it is due at once, not held back.
    ReplayClock clock(BASE);
    clock.toggle_pause(at(2s));
    const auto due = clock.due_at(ns(1900ms));
    ASSERT_TRUE(due);
    // Any moment up to the pause will do, since release_due compares with `now`; the exact value
    // is left open.
    EXPECT_LE(*due, at(2s));
    // The limit is the pause's own position: 1 ms past the 2 s reached, a record is held back.
    EXPECT_EQ(clock.due_at(ns(2001ms)), std::nullopt);
}

// A step moves the position to the next record's time, not by a fixed amount. Paused at 2 s, the
// first step lands on 2.5 s and the second on 3 s, while the test's clock runs on without effect.
TEST(ReplayClock, EachStepWhilePausedReleasesExactlyOneRecord) {
    Replay replay({1s, 2500ms, 3s, 7s, 8s});
    replay.release_due(at(2s));
    replay.clock.toggle_pause(at(2s));

    replay.clock.step();
    EXPECT_EQ(replay.release_due(at(2s)), (Released{ns(2500ms)}));
    EXPECT_EQ(replay.clock.shown(at(50s)), ns(2500ms));
    // The step was used up by the record at 2.5 s, so the one at 3 s stays held however late the
    // look.
    EXPECT_EQ(replay.release_due(at(50s)), Released{});

    replay.clock.step();
    EXPECT_EQ(replay.release_due(at(51s)), (Released{ns(3s)}));
    EXPECT_EQ(replay.clock.shown(at(51s)), ns(3s));

    // Two steps taken before the replay looks: two records, however far
    // apart.
    replay.clock.step();
    replay.clock.step();
    EXPECT_EQ(replay.release_due(at(52s)), (Released{ns(7s), ns(8s)}));
    EXPECT_TRUE(replay.clock.paused());
    EXPECT_EQ(replay.clock.shown(at(52s)), ns(8s));
}

// The step is dropped, not saved up: otherwise the record at 1 s would already come out at 500 ms.
TEST(ReplayClock, AStepWhileRunningDoesNothing) {
    Replay replay({1s, 2s});
    replay.clock.step();
    EXPECT_EQ(replay.release_due(at(500ms)), Released{});
    EXPECT_EQ(replay.release_due(at(1s)), (Released{ns(1s)}));
}

TEST(ReplayClock, ResumingGoesOnFromWhereThePauseStoodWithoutABurst) {
    Replay replay({1s, 2500ms, 3s, 4s});
    replay.release_due(at(2s));
    replay.clock.toggle_pause(at(2s));
    // The 998 s spent paused must not count as replay time. If they did, everything left would
    // fall due in one burst at this moment.
    replay.clock.toggle_pause(at(1000s));
    EXPECT_FALSE(replay.clock.paused());
    EXPECT_EQ(replay.clock.shown(at(1000s)), ns(2s));
    EXPECT_EQ(replay.release_due(at(1000s)), Released{});
    // The record lies 500 ms past the position of 2 s, so it is due 500 ms after the resume at
    // 1000 s. By 1001 s the replay has reached 3 s, which lets out both.
    EXPECT_EQ(replay.clock.due_at(ns(2500ms)), at(1000500ms));
    EXPECT_EQ(replay.release_due(at(1001s)), (Released{ns(2500ms), ns(3s)}));
    EXPECT_EQ(replay.clock.shown(at(1001s)), ns(3s));
}

TEST(ReplayClock, ResumingAfterStepsGoesOnFromTheLastStep) {
    Replay replay({1s, 2500ms, 3s});
    replay.release_due(at(2s));
    replay.clock.toggle_pause(at(2s));
    replay.clock.step();
    // Released at the test's 5 s, but the position becomes the record's own 2.5 s, and that is
    // where resuming starts.
    replay.release_due(at(5s));
    // A step asked for and not used is forgotten when the replay runs.
    replay.clock.step();
    replay.clock.toggle_pause(at(10s));
    EXPECT_EQ(replay.clock.shown(at(10s)), ns(2500ms));
    EXPECT_EQ(replay.release_due(at(10s)), Released{});
    // From 2.5 s to 3 s is 500 ms, counted from the resume at 10 s. A step still pending would
    // have made this record due at once.
    EXPECT_EQ(replay.clock.due_at(ns(3s)), at(10500ms));
}

// The change must start a new stretch at the current position. Applying the new speed to all the
// time since BASE would make the shown time leap: going from 1 to 2 at 4 s, it would jump from 4 s
// to 8 s.
TEST(ReplayClock, ASpeedChangeKeepsTheShownTimeAndChangesThePaceFromThere) {
    struct Case {
        double from;
        double to;
    };
    // The new speeds are powers of two, so 1 / to is exact in a double and a whole number of
    // nanoseconds; at 64 it is 15625000.
    const Case cases[] = {
        {1.0, 2.0}, {2.0, 1.0}, {1.0, 0.25}, {0.25, 64.0}, {64.0, 0.5}, {3.0, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << "x to " << c.to << "x");
        ReplayClock clock(BASE, c.from);
        const std::int64_t before = clock.shown(at(4s));
        clock.set_speed(c.to, at(4s));
        EXPECT_EQ(clock.speed(), c.to);
        EXPECT_EQ(clock.shown(at(4s)), before);
        // Going from 1 to 0.25, the position is 4 s at the change and 4.5 s two seconds later; a
        // record at 5 s falls due 4 s after the change, at 8 s.
        EXPECT_EQ(clock.shown(at(6s)), before + static_cast<std::int64_t>(ns(2s) * c.to));
        const auto due = clock.due_at(before + ns(1s));
        ASSERT_TRUE(due);
        EXPECT_EQ(*due, at(4s) + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::duration<double>(1.0 / c.to)));
    }
}

// The position stays at 2 s through the change and the rest of the pause. After the resume at 20
// s, the 4 s up to the record at 6 s take 1 s at speed 4, hence 21 s.
TEST(ReplayClock, ASpeedChangedWhilePausedTakesEffectOnResuming) {
    ReplayClock clock(BASE);
    clock.toggle_pause(at(2s));
    clock.set_speed(4.0, at(10s));
    EXPECT_TRUE(clock.paused());
    EXPECT_EQ(clock.shown(at(20s)), ns(2s));
    EXPECT_EQ(clock.due_at(ns(3s)), std::nullopt);
    clock.toggle_pause(at(20s));
    EXPECT_EQ(clock.shown(at(20s)), ns(2s));
    EXPECT_EQ(clock.due_at(ns(6s)), at(21s));
}

TEST(ReplayClock, AJumpMakesWhatLiesBetweenDueAtOnceAndKeepsThePace) {
    for (const double speed : {1.0, 2.0, 0.5}) {
        SCOPED_TRACE(::testing::Message() << speed << "x");
        Replay replay({1s, 3s, 5s, 11900ms, 12s, 12500ms, 13s}, speed);
        // Chosen so that the replay stands at 2 s at every speed: at 0.5 that takes 4 s of the
        // test's clock.
        const auto now = at(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(2.0 / speed)));
        EXPECT_EQ(replay.release_due(now), (Released{ns(1s)}));
        // The 10 s are recording time, not divided by the speed, so the position goes from 2 s to
        // 12 s at each pace. The record at exactly 12 s counts as reached.
        replay.clock.jump(10s, now);
        EXPECT_EQ(replay.clock.shown(now), ns(12s));
        EXPECT_EQ(replay.release_due(now), (Released{ns(3s), ns(5s), ns(11900ms), ns(12s)}));
        // The moment at which the replay is `seconds` of recording past the jump: at 0.5, half a
        // second of recording takes a full second.
        const auto after = [&](double seconds) {
            return now + std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::duration<double>(seconds / speed));
        };
        EXPECT_EQ(replay.clock.due_at(ns(12500ms)), after(0.5));
        EXPECT_EQ(replay.clock.due_at(ns(13s)), after(1.0));
        EXPECT_EQ(replay.release_due(after(0.5)), (Released{ns(12500ms)}));
        EXPECT_EQ(replay.release_due(after(1.0)), (Released{ns(13s)}));
    }
}

TEST(ReplayClock, AJumpWhilePausedMovesThePauseAndReleasesWhatLiesBetween) {
    Replay replay({1s, 3s, 12s, 12500ms});
    replay.release_due(at(2s));
    replay.clock.toggle_pause(at(2s));
    // The pause now stands at 12 s instead of 2 s. Records up to there come out although the clock
    // is paused, and the one at 12.5 s waits for the resume at 60 s and 500 ms more.
    replay.clock.jump(10s, at(5s));
    EXPECT_TRUE(replay.clock.paused());
    EXPECT_EQ(replay.clock.shown(at(5s)), ns(12s));
    EXPECT_EQ(replay.release_due(at(5s)), (Released{ns(3s), ns(12s)}));
    EXPECT_EQ(replay.release_due(at(60s)), Released{});
    replay.clock.toggle_pause(at(60s));
    EXPECT_EQ(replay.clock.due_at(ns(12500ms)), at(60500ms));
}

// At max speed, time passed says nothing about the position, so it is taken from the records
// reported through released(): 0 before the first, then unchanged at 3600 s however long the test
// waits.
TEST(ReplayClock, AtMaxSpeedEverythingIsDueAtOnceAndTheShownTimeIsTheLastReleased) {
    Replay replay({1s, 5s, 9s, 3600s}, REPLAY_MAX_SPEED);
    EXPECT_EQ(replay.clock.shown(BASE), 0);
    EXPECT_EQ(replay.release_due(BASE), (Released{ns(1s), ns(5s), ns(9s), ns(3600s)}));
    EXPECT_EQ(replay.clock.shown(BASE), ns(3600s));
    EXPECT_EQ(replay.clock.shown(at(100s)), ns(3600s));
}

TEST(ReplayClock, GoingToMaxReleasesEverythingLeft) {
    Replay replay({1s, 5s, 9s});
    EXPECT_EQ(replay.release_due(at(2s)), (Released{ns(1s)}));
    // The position is 2 s at the change; the records left at 5 s and 9 s need no further time to
    // pass.
    replay.clock.set_speed(REPLAY_MAX_SPEED, at(2s));
    EXPECT_EQ(replay.release_due(at(2s)), (Released{ns(5s), ns(9s)}));
    EXPECT_EQ(replay.clock.shown(at(2s)), ns(9s));
}

TEST(ReplayClock, SlowingFromMaxGoesOnFromTheLastRecordReleased) {
    Replay replay({1s, 5s, 9s, 10s}, REPLAY_MAX_SPEED);
    // The replay at max was stopped by the test after 9 s; slowed down, it
    // goes on from there at the new pace.
    replay.clock.released(ns(1s));
    // The clock is told directly, bypassing release_due, which at max speed would have let out the
    // record at 10 s as well.
    replay.clock.released(ns(5s));
    replay.clock.released(ns(9s));
    replay.clock.set_speed(1.0, at(1s));
    EXPECT_EQ(replay.clock.shown(at(1s)), ns(9s));
    // The position is 9 s at the change, so the record at 10 s is 1 s away at normal speed: 1 s +
    // 1 s.
    EXPECT_EQ(replay.clock.due_at(ns(10s)), at(2s));
    EXPECT_EQ(replay.clock.shown(at(1500ms)), ns(9500ms));
}

TEST(ReplayClock, APauseAtMaxStandsAtTheLastRecordReleased) {
    Replay replay({1s, 5s, 9s}, REPLAY_MAX_SPEED);
    replay.clock.released(ns(1s));
    replay.clock.released(ns(5s));
    // The pause takes its position from the last release, 5 s, and not from the 1 s passed on the
    // clock. It holds back the record at 9 s even though at max speed it would be due.
    replay.clock.toggle_pause(at(1s));
    EXPECT_EQ(replay.clock.shown(at(7s)), ns(5s));
    EXPECT_EQ(replay.clock.due_at(ns(9s)), std::nullopt);
    replay.clock.step();
    ASSERT_TRUE(replay.clock.due_at(ns(9s)));
    replay.clock.released(ns(9s));
    EXPECT_EQ(replay.clock.shown(at(8s)), ns(9s));
}

// A speed between two rungs goes to the next rung up instead of being doubled: 3 gives 4, not 6,
// and 63.9 gives 64. From 64 the next is max, which stays max.
TEST(ReplaySpeed, FasterDoublesUpToTheTopThenMax) {
    struct Case {
        double speed;
        double faster;
    };
    const Case cases[] = {
        {0.25, 0.5},
        {0.5, 1.0},
        {1.0, 2.0},
        {2.0, 4.0},
        {4.0, 8.0},
        {8.0, 16.0},
        {16.0, 32.0},
        {32.0, 64.0},
        {64.0, REPLAY_MAX_SPEED},
        {REPLAY_MAX_SPEED, REPLAY_MAX_SPEED},
        {3.0, 4.0},
        {0.3, 0.5},
        {1.5, 2.0},
        {48.0, 64.0},
        {63.9, 64.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.speed);
        EXPECT_EQ(faster_speed(c.speed), c.faster);
    }
}

// Off the ladder, the next rung down is taken instead of half the speed: 3 gives 2, not 1.5. The
// least speed, 0.25, stays as it is.
TEST(ReplaySpeed, SlowerHalvesFromMaxDownToTheLeast) {
    struct Case {
        double speed;
        double slower;
    };
    const Case cases[] = {
        {REPLAY_MAX_SPEED, 64.0},
        {64.0, 32.0},
        {32.0, 16.0},
        {16.0, 8.0},
        {8.0, 4.0},
        {4.0, 2.0},
        {2.0, 1.0},
        {1.0, 0.5},
        {0.5, 0.25},
        {0.25, 0.25},
        {3.0, 2.0},
        {0.3, 0.25},
        {1.5, 1.0},
        {48.0, 32.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.speed);
        EXPECT_EQ(slower_speed(c.speed), c.slower);
    }
}

// Whole speeds are shown without a decimal point and fractions without trailing zeros; max has a
// word of its own and no multiplication sign.
TEST(ReplaySpeed, Labels) {
    struct Case {
        double speed;
        const char* label;
    };
    const Case cases[] = {
        {0.25, "0.25×"}, {0.5, "0.5×"}, {1.0, "1×"},   {2.0, "2×"},
        {3.0, "3×"},     {1.5, "1.5×"}, {64.0, "64×"}, {REPLAY_MAX_SPEED, "max"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(speed_label(c.speed), c.label);
    }
}

// Plain digits with at most one point are accepted, from 0.25 to 64 with both ends included, or
// the exact word max. Signs, exponents, spaces and the label's own sign are refused, as is a
// number out of range; it is not clamped.
TEST(ReplaySpeed, ParsesATypedSpeed) {
    struct Case {
        const char* text;
        std::optional<double> speed;
    };
    const Case cases[] = {
        {"0.25", 0.25},
        {"0.5", 0.5},
        {"2", 2.0},
        {"1.5", 1.5},
        {"64", 64.0},
        {"64.0", 64.0},
        {"002", 2.0},
        {"max", REPLAY_MAX_SPEED},
        {"0.2", std::nullopt},
        {"0.249", std::nullopt},
        {"0", std::nullopt},
        {"65", std::nullopt},
        {"64.5", std::nullopt},
        {"-1", std::nullopt},
        {"+2", std::nullopt},
        {"1e1", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"2x", std::nullopt},
        {"2×", std::nullopt},
        {" 2", std::nullopt},
        {"2 ", std::nullopt},
        {"MAX", std::nullopt},
        {"maximum", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_replay_speed(c.text), c.speed);
    }
}

TEST(ReplaySpeed, EveryLabelOfTheLadderParsesBack) {
    // Past the top rung faster_speed gives REPLAY_MAX_SPEED, which must compare greater than
    // REPLAY_TOP_SPEED for this loop to end.
    for (double speed = REPLAY_MIN_SPEED; speed <= REPLAY_TOP_SPEED; speed = faster_speed(speed)) {
        SCOPED_TRACE(speed);
        std::string label = speed_label(speed);
        ASSERT_TRUE(label.ends_with("×"));
        // The sign takes more than one byte in UTF-8, so its size is measured rather than taken as
        // 1. It has to go because the parser refuses it.
        label.resize(label.size() - std::string("×").size());
        EXPECT_EQ(parse_replay_speed(label), speed);
    }
}

}  // namespace
}  // namespace bookwatch
