#include "screen/views/ladder_badges.hpp"

#include <fmt/format.h>

#include <string>

#include "screen/toolkit/style.hpp"
#include "screen/views/health_badge.hpp"
#include "session/recording_lines.hpp"

namespace bookwatch {
namespace {

Badge replay_badge(const ReplayProgress& replay) {
    switch (replay.state) {
        case ReplayProgress::State::Ended:
            return Badge{{Line{{"REPLAY END", bold(Color::Cyan)}}}};
        case ReplayProgress::State::Failed:
            return Badge{
                {Line{{fmt::format("REPLAY ✗ line {}", replay.failed_line), bold(Color::Red)}},
                 Line{{"REPLAY ✗", bold(Color::Red)}}}};
        case ReplayProgress::State::Playing:
            break;
    }
    const std::string speed = "REPLAY " + speed_label(replay.speed);
    return Badge{
        {Line{{speed + " " + recorded_clock(replay.started, replay.shown), bold(Color::Cyan)}},
         Line{{speed, bold(Color::Cyan)}}, Line{{"REPLAY", bold(Color::Cyan)}}}};
}

}  // namespace

std::vector<Badge> ladder_badges(const FrameData& frame) {
    std::vector<Badge> badges;
    // A recording has no live link: the replay's own badge tells its state.
    if (!frame.replay) {
        badges.push_back(health_badge(frame.l2_link, frame.now));
    }
    if (frame.view.paused || (frame.replay && frame.replay->paused &&
                              frame.replay->state == ReplayProgress::State::Playing)) {
        badges.push_back(Badge{{Line{{"PAUSED", bold(Color::Yellow)}}}});
    }
    if (frame.replay) {
        badges.push_back(replay_badge(*frame.replay));
    }
    if (frame.recording == RecordingState::Recording) {
        badges.push_back(Badge{{Line{{"● REC", fg(Color::Red)}}}});
    } else if (frame.recording == RecordingState::Failed) {
        badges.push_back(Badge{{Line{{"REC ✗", bold(Color::Red)}}}});
    }
    if (frame.luld_enabled) {
        badges.push_back(luld_mark(frame.luld_connected));
    }
    return badges;
}

}  // namespace bookwatch
