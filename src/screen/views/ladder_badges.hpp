// The badges on the ladder box's top border, in their one order: the L2
// feed's health (live only), "PAUSED" while the screen or the replay is
// paused, the replay's ("REPLAY 2× 09:31:05.214", "REPLAY END" or "REPLAY ✗
// line N"), the recording's mark ("● REC", or "REC ✗" once it stopped), then
// the LULD link's mark while LULD is switched on.
#pragma once

#include <vector>

#include "screen/toolkit/border_badges.hpp"
#include "screen/views/frame_data.hpp"

namespace bookwatch {

std::vector<Badge> ladder_badges(const FrameData& frame);
// The same written over `badges` in place: a frame draws them every time.
void ladder_badges(const FrameData& frame, std::vector<Badge>& badges);

}  // namespace bookwatch
