// The one time type of the program's timing: a point on the monotonic clock,
// which is never set back, for deadlines, pauses, rates and replay pacing.
#pragma once

#include <chrono>

namespace bookwatch {

using SteadyTime = std::chrono::steady_clock::time_point;

}  // namespace bookwatch
