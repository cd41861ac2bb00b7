/*
 * Tests the badges that the ladder makes from a frame: which ones appear, in what order and in
 * which wording, and that refilling an old list gives the same result as making a new one. The
 * order tests set fields of a FrameData, ask for its badges and compare the text of each badge's
 * first form. The last test passes one list through a run of differing frames and compares it
 * after each step with a list made fresh, then does the same for the spread's summary.
 */
#include "screen/views/ladder_badges.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>

#include <string>
#include <vector>

#include "screen/views/spread_summary.hpp"
#include "screen_test_kit.hpp"
#include "support/scoped_env.hpp"

namespace bookwatch {
namespace {

// The longest form of each badge, in their order.
std::vector<std::string> badge_texts(const FrameData& frame) {
    std::vector<std::string> texts;
    for (const Badge& badge : ladder_badges(frame)) {
        std::string text;
        // A form may be split into several styled spans; joining them compares the wording
        // whatever the split. A badge must have at least one form here.
        for (const Span& span : badge.forms.front()) {
            text += span.text;
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(LadderBadges, HealthThenPauseThenRecordingThenLuld) {
    FrameData frame = frame_of();
    frame.l2_link = LinkHealth{.connected = false};
    // The health's wording is taken from the code itself, so the cases below check its place and
    // what follows it, not its text.
    const std::string health = badge_texts(frame).front();
    struct Case {
        const char* name;
        bool paused;
        RecordingState recording;
        bool luld;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"none of them", false, RecordingState::Off, false, {health}},
        {"recording", false, RecordingState::Recording, false, {health, "● REC"}},
        {"recording stopped", false, RecordingState::Failed, false, {health, "REC ✗"}},
        {"all", true, RecordingState::Recording, true, {health, "PAUSED", "● REC", "LULD ●"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case sets all three fields, so nothing carries over from the case before.
        frame.view.paused = c.paused;
        frame.recording = c.recording;
        frame.luld_enabled = c.luld;
        EXPECT_EQ(badge_texts(frame), c.expected);
    }
    // The last case left the pause on, and PAUSED would then stand at index 1. With it off, index
    // 1 is the recording badge, after the health and before LULD.
    frame.view.paused = false;
    frame.recording = RecordingState::Failed;
    EXPECT_EQ(ladder_badges(frame)[1].forms.front().front().style, bold(Color::Red));
}

// A replay has no live link: its own badge takes the health's place, with
// the pause before it; shorter forms give up the clock, then the speed.
TEST(LadderBadges, ReplayInPlaceOfTheHealth) {
    const testing::ScopedEnv utc("TZ", "UTC");
    // The expected clock texts are in UTC; tzset makes the C library take up the TZ just set.
    tzset();
    FrameData frame = frame_of();
    // 2026-12-17 09:31:00 UTC, and 5.214 s into the recording.
    const auto started = std::chrono::system_clock::from_time_t(1797499860);
    // The time shown is in nanoseconds and is added to the start unscaled by the speed: 09:31:00
    // plus 5.214 s reads 09:31:05.214 at 2× and at the maximum alike.
    const ReplayProgress playing{.speed = 2.0, .started = started, .shown = 5'214'000'000};
    struct Case {
        const char* name;
        ReplayProgress replay;
        std::vector<std::string> expected;
    };
    ReplayProgress paused = playing;
    paused.paused = true;
    ReplayProgress at_max = playing;
    at_max.speed = REPLAY_MAX_SPEED;
    // A replay's pause is its own field, not the view's. The ended case sets it too and expects no
    // PAUSED badge.
    const Case cases[] = {
        {"playing", playing, {"REPLAY 2× 09:31:05.214"}},
        {"paused", paused, {"PAUSED", "REPLAY 2× 09:31:05.214"}},
        {"at max", at_max, {"REPLAY max 09:31:05.214"}},
        {"at a quarter", {.speed = 0.25, .started = started}, {"REPLAY 0.25× 09:31:00.000"}},
        {"ended", {.state = ReplayProgress::State::Ended, .paused = true}, {"REPLAY END"}},
        {"failed",
         {.state = ReplayProgress::State::Failed, .failed_line = 57},
         {"REPLAY ✗ line 57"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame.replay = c.replay;
        EXPECT_EQ(badge_texts(frame), c.expected);
    }
    frame.replay = playing;
    const std::vector<Badge> badges = ladder_badges(frame);
    ASSERT_EQ(badges.size(), 1U);
    std::vector<std::string> forms;
    for (const Line& form : badges.front().forms) {
        // Only the first span is read, so each form must hold its whole text in one span.
        forms.push_back(form.front().text);
    }
    EXPECT_EQ(forms, (std::vector<std::string>{"REPLAY 2× 09:31:05.214", "REPLAY 2×", "REPLAY"}));
}

}  // namespace
}  // namespace bookwatch

namespace bookwatch {
namespace {

// Badges written over the badges of the frame before equal badges made
// fresh, whichever badges come and go and however their forms change.
TEST(LadderBadges, WrittenOverTheLastFramesTheyEqualFreshOnes) {
    const SteadyTime now = SteadyTime(std::chrono::hours(10));
    const auto frame_with = [&](auto change) {
        FrameData frame = frame_of();
        frame.now = now;
        frame.l2_link = LinkHealth{.connected = true, .last_data = now, .rate = 1900.0};
        // The change runs last so that it can replace the link set above and reckon from f.now, as
        // the retry in 3 s and the data 3 minutes old do.
        change(frame);
        return frame;
    };
    // The order matters, since each frame is written over the one before: four badges shrink to a
    // single replay badge, and the last frame repeats the first after LULD has come and gone.
    const FrameData frames[] = {
        frame_with([](FrameData&) {}),
        frame_with([](FrameData& f) {
            f.l2_link = LinkHealth{.connected = false,
                                   .failure = "connection refused by the relay",
                                   .retry_at = f.now + std::chrono::seconds(3)};
        }),
        frame_with([](FrameData& f) { f.l2_link = LinkHealth{.connected = false}; }),
        frame_with([](FrameData& f) {
            f.view.paused = true;
            f.recording = RecordingState::Recording;
            f.luld_enabled = true;
        }),
        frame_with([](FrameData& f) {
            f.replay = ReplayProgress{.state = ReplayProgress::State::Failed, .failed_line = 7};
        }),
        frame_with([](FrameData& f) { f.l2_link.last_data = f.now - std::chrono::minutes(3); }),
        frame_with([](FrameData& f) { f.luld_enabled = true; }),
        frame_with([](FrameData&) {}),
    };
    // Kept across the loop and not cleared, so a badge, form or span left from an earlier frame
    // would make the comparison fail.
    std::vector<Badge> reused;
    for (const FrameData& frame : frames) {
        ladder_badges(frame, reused);
        EXPECT_EQ(reused, ladder_badges(frame));
    }
    // The spread's summary, through its forms of each length.
    Badge spread;
    // In turn: a spread of 0.02, a bid above the ask, no bid, a negative bid against a zero ask,
    // and a spread of 0.01.
    const std::optional<double> prices[][2] = {
        {10.00, 10.02}, {10.02, 10.00}, {std::nullopt, 10.0}, {-0.02, 0.0}, {10.00, 10.01}};
    for (const auto& [bid, ask] : prices) {
        spread_badge(bid, ask, spread);
        EXPECT_EQ(spread, spread_badge(bid, ask));
    }
}

}  // namespace
}  // namespace bookwatch
