// A short message on the main screen for a few seconds: how the user hears of
// a failure that the screen would otherwise hide (a settings save that did
// not happen).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/steady_time.hpp"
#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/rect.hpp"

namespace bookwatch {

inline constexpr std::chrono::seconds NOTICE_DURATION{4};

struct ScreenNotice {
    std::string text;
    // Shown by the frames drawn before this time, in whichever terminal loop
    // is running then.
    SteadyTime until{};
    friend bool operator==(const ScreenNotice&, const ScreenNotice&) = default;
};

// Writes `text` in red on the bottom border of the ladder box, from its
// second column, cut before the corner: a row that the main screen leaves to
// the border alone, so nothing else is covered. Nothing for an empty text.
void draw_notice(Buffer& buffer, Rect area, std::string_view text);

}  // namespace bookwatch
