/*
 * Turns a frame's link, pause, replay, recording and LULD state into a row of badges. The badges
 * are written over those of the caller's vector, slot by slot in display order, and the vector is
 * cut to the number used at the end.
 */
#include "screen/views/ladder_badges.hpp"

#include <fmt/format.h>

#include <string>

#include "screen/toolkit/border_badges.hpp"
#include "screen/toolkit/style.hpp"
#include "screen/views/health_badge.hpp"
#include "session/recording_lines.hpp"

namespace bookwatch {
namespace {

// Forms go from longest to shortest: "REPLAY 2× 09:31:05.214", "REPLAY 2×", "REPLAY". Only a
// playing replay leaves the switch and reaches the speed and clock below.
void replay_badge(const ReplayProgress& replay, Badge& badge) {
    switch (replay.state) {
        case ReplayProgress::State::Ended:
            set_forms(badge, {"REPLAY END"}, bold(Color::Cyan));
            return;
        case ReplayProgress::State::Failed:
            set_forms(badge, {fmt::format("REPLAY ✗ line {}", replay.failed_line), "REPLAY ✗"},
                      bold(Color::Red));
            return;
        case ReplayProgress::State::Playing:
            break;
    }
    const std::string speed = "REPLAY " + speed_label(replay.speed);
    set_forms(badge, {speed + " " + recorded_clock(replay.started, replay.shown), speed, "REPLAY"},
              bold(Color::Cyan));
}

}  // namespace

std::vector<Badge> ladder_badges(const FrameData& frame) {
    std::vector<Badge> badges;
    ladder_badges(frame, badges);
    return badges;
}

void ladder_badges(const FrameData& frame, std::vector<Badge>& badges) {
    std::size_t count = 0;
    const auto next = [&]() -> Badge& {
        // The vector may move its badges when it grows, so each reference must be filled before
        // the next call.
        if (count == badges.size()) {
            badges.emplace_back();
        }
        return badges[count++];
    };
    // A recording has no live link: the replay's own badge tells its state.
    if (!frame.replay) {
        health_badge(frame.l2_link, frame.now, next());
    }
    // A replay that ended or failed while paused shows no "PAUSED" on that account, only its own
    // badge.
    if (frame.view.paused || (frame.replay && frame.replay->paused &&
                              frame.replay->state == ReplayProgress::State::Playing)) {
        set_forms(next(), {"PAUSED"}, bold(Color::Yellow));
    }
    if (frame.replay) {
        replay_badge(*frame.replay, next());
    }
    if (frame.recording == RecordingState::Recording) {
        set_forms(next(), {"● REC"}, fg(Color::Red));
    } else if (frame.recording == RecordingState::Failed) {
        set_forms(next(), {"REC ✗"}, bold(Color::Red));
    }
    if (frame.luld_enabled) {
        luld_mark(frame.luld_connected, next());
    }
    // Drops leftovers: after four badges last time and two now, the last two go.
    badges.resize(count);
}

}  // namespace bookwatch
