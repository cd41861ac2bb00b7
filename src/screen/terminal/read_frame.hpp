// The one place that reads a frame's data under the locks of the shared
// state.
#pragma once

#include <chrono>

#include "book/shared/shared_state.hpp"
#include "screen/views/frame_data.hpp"

namespace bookwatch {

// The statistics sample the book at most this often, whatever the frame
// rate, so that a window of N samples spans N times this; the frames between
// two samples show what a sample of their own ladder would give.
inline constexpr std::chrono::milliseconds STATS_INTERVAL{100};

// Whether a frame at `now` takes a statistics sample; when it does, the next
// one is due a STATS_INTERVAL after this one was, so that frequent frames
// keep samples a STATS_INTERVAL apart on average, or a STATS_INTERVAL from
// now after a pause.
bool take_stats_sample(FrameMemory& memory, SteadyTime now);

// Copies what one frame shows out of the shared state and returns it; the
// screen is drawn from the copy, after every lock is released.
//
// The locks are taken one at a time, each released before the next, in this
// order, which a reader that holds more than one at once must keep to: the L2
// link's activity, book, trade_tape, total_volume, vwap, contract, limit_up,
// limit_down, stats, price_history, the replay's clock. Consumers hold one
// lock at a time too, so they wait for a copy at most, never for a drawing.
//
// The copy is bounded by what the screen shows: the ladder to the display
// depth and each level to memory.venue_room venues, the tape to
// memory.tape_room trades (all of them while paused, as a paused screen may
// be redrawn larger), the price history only while the chart is on.
//
// The statistics take a sample only when the book changed since their last
// one, at most once per STATS_INTERVAL; until then each frame shows the
// values of its own ladder (current_stats). `now` is the frame's time, for
// the health badge and the statistics' pace.
FrameData read_frame(const SharedState& state, FrameMemory& memory, SteadyTime now);

// The same into `frame`, every field of it written, its vectors and strings
// written over in place: a frame kept from the last turn takes the next one
// without allocating.
void read_frame(const SharedState& state, FrameMemory& memory, SteadyTime now, FrameData& frame);

}  // namespace bookwatch
