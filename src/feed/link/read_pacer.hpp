// When a feed's reader reads again once it has read everything received.
//
// Reading a message as soon as it comes wakes the reader's thread for each
// one: at a few thousand evenly spaced messages a second, a wake (two context
// switches) per message, all for a screen drawn at most once per frame
// interval. A busy feed is therefore read in batches: once the reader has
// drained the connection, it waits until just before the screen's next
// frame (or, without a screen, one pace after the batch began) before
// reading again, and the messages received meanwhile come in one wake; a
// batch that was read well before its frame is followed by a second, small
// one just before that frame. A quiet feed (a batch of one message, a pace or more after the one
// before) is read the moment its next message comes, so a lone tick waits for nothing. A message
// waits about one pace at most, no longer than it would for its frame, and nothing is dropped: the
// messages wait in the kernel.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

#include "base/steady_time.hpp"

namespace bookwatch {

class ReadPacer {
public:
    using Clock = std::chrono::steady_clock;

    // A zero pace reads at once, always.
    explicit ReadPacer(Clock::duration pace) : pace_(pace) {}

    bool paces() const { return pace_ > Clock::duration::zero(); }

    // How long before a frame is due the next batch is read, for it to be
    // applied by then: three times what reading the last such batch took,
    // within these bounds.
    static constexpr Clock::duration MIN_LEAD = std::chrono::microseconds(500);
    static constexpr Clock::duration MAX_LEAD = std::chrono::milliseconds(4);
    // A batch drained more than twice this before the frame that draws it
    // is followed by a second read this long before that frame, for what
    // came meanwhile: a handful of messages, read in microseconds. Whatever
    // is left between the last read and the frame is added to the wait of a
    // message that comes just too late for the read; with the second read it
    // is this, where without it it would be up to the whole lead.
    static constexpr Clock::duration TOP_UP_LEAD = std::chrono::microseconds(300);

    // The reader has read everything received, at `now`: when to read next,
    // or nothing to read at once (and wait for the network). Without a
    // frame clock, one pace after this batch began. With the time the
    // screen's next frame is due, just before a frame: the next one, unless
    // this batch began less than half a pace before the read that time would
    // give (it is then the batch that frame shows), so reads stay about a
    // pace apart and each lands just before the frame that draws it; and a
    // second read just before the frame that shows this batch when there is
    // time for it (TOP_UP_LEAD).
    std::optional<SteadyTime> on_drained(SteadyTime now, std::optional<SteadyTime> frame_due) {
        drained_ = true;
        const bool topped_up = std::exchange(topping_up_, false);
        const bool busy = batch_size_ >= 2 || (gap_ && *gap_ < pace_);
        if (!paces() || !busy) {
            return std::nullopt;
        }
        SteadyTime due = batch_start_ + pace_;
        if (frame_due) {
            if (!topped_up) {
                lead_ = std::clamp(3 * (now - batch_start_), MIN_LEAD, MAX_LEAD);
            }
            due = *frame_due - lead_;
            const Clock::duration short_by = batch_start_ + pace_ / 2 - due;
            if (short_by > Clock::duration::zero()) {
                const auto frames = (short_by + pace_ - Clock::duration(1)) / pace_;
                due += frames * pace_;
                // This batch's frame, the one before the read.
                const SteadyTime shown = *frame_due + (frames - 1) * pace_;
                if (!topped_up && shown - now > 2 * TOP_UP_LEAD) {
                    topping_up_ = true;
                    return shown - TOP_UP_LEAD;
                }
            }
        }
        if (now >= due) {
            return std::nullopt;
        }
        return due;
    }

    // A message was read at `now`.
    void on_message(SteadyTime now) {
        if (drained_) {
            drained_ = false;
            if (batch_size_ != 0) {
                gap_ = now - batch_start_;
            }
            batch_start_ = now;
            batch_size_ = 0;
        }
        ++batch_size_;
    }

private:
    Clock::duration pace_;
    bool drained_ = true;
    std::size_t batch_size_ = 0;
    SteadyTime batch_start_{};
    // From the start of the batch before to this one's; none before the
    // second batch.
    std::optional<Clock::duration> gap_;
    // The lead of the next first read before a frame.
    Clock::duration lead_ = MIN_LEAD;
    // The read now due is a second one before a frame: its batch tells
    // nothing of the lead.
    bool topping_up_ = false;
};

}  // namespace bookwatch
