/*
 * Compares the whole list of badges a frame yields, so a missing, extra or misplaced badge fails.
 * Badges are flattened to plain text first, which drops their styles, so one style is checked
 * separately at the end.
 */
#include "ui/ladder_badges.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_test_kit.hpp"

namespace bookwatch {
namespace {

// The longest form of each badge, in their order.
std::vector<std::string> badge_texts(const FrameData& frame) {
    std::vector<std::string> texts;
    for (const Badge& badge : ladder_badges(frame)) {
        std::string text;
        for (const Span& span : badge.forms.front()) {
            text += span.text;
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(LadderBadges, HealthThenPauseThenRecordingThenLuld) {
    const Backing backing;
    FrameData frame = frame_of(backing);
    frame.l2_link = LinkHealth{.connected = false};
    // Read from the output under test, so the cases pin this badge's place but not its wording.
    const std::string health = badge_texts(frame).front();
    struct Case {
        const char* name;
        bool paused;
        RecordingMark recording;
        bool luld;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"none of them", false, RecordingMark::none, false, {health}},
        {"recording", false, RecordingMark::recording, false, {health, "● REC"}},
        {"recording stopped", false, RecordingMark::failed, false, {health, "REC ✗"}},
        {"all", true, RecordingMark::recording, true, {health, "PAUSED", "● REC", "LULD ●"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame is shared, so each case sets all three fields.
        frame.view.paused = c.paused;
        frame.recording = c.recording;
        frame.luld_enabled = c.luld;
        EXPECT_EQ(badge_texts(frame), c.expected);
    }
    // The last case left the pause on, which would put PAUSED at index 1 instead of the recording
    // badge. LULD stays on but comes later, so it shifts nothing.
    frame.view.paused = false;
    frame.recording = RecordingMark::failed;
    EXPECT_EQ(ladder_badges(frame)[1].forms.front().front().style, bold(Color::Red));
}

}  // namespace
}  // namespace bookwatch
