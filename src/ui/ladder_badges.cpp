/*
 * Builds the badges for one frame in a fixed order: link health comes first and unconditionally,
 * so the list is never empty, then pause, recording and LULD, each only when its state applies.
 */
#include "ui/ladder_badges.hpp"

#include "ui/health_badge.hpp"
#include "ui/style.hpp"

namespace bookwatch {

std::vector<Badge> ladder_badges(const FrameData& frame) {
    std::vector<Badge> badges;
    badges.push_back(health_badge(frame.l2_link, frame.now));
    if (frame.view.paused) {
        badges.push_back(Badge{{Line{{"PAUSED", bold(Color::Yellow)}}}});
    }
    // Any other recording state adds no badge.
    if (frame.recording == RecordingMark::recording) {
        badges.push_back(Badge{{Line{{"● REC", fg(Color::Red)}}}});
    } else if (frame.recording == RecordingMark::failed) {
        badges.push_back(Badge{{Line{{"REC ✗", bold(Color::Red)}}}});
    }
    if (frame.luld_enabled) {
        badges.push_back(luld_mark(frame.luld_connected));
    }
    return badges;
}

}  // namespace bookwatch
