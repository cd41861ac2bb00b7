// The one place that collects a frame's data under the locks of the shared
// state.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "core/price_grouping.hpp"
#include "shell/state/shared_state.hpp"
#include "ui/frame_data.hpp"

namespace bookwatch {

// The statistics sample the book at most this often, whatever the frame
// rate, so that a window of N samples spans N times this; the frames between
// two samples show what a sample of their own ladder would give.
inline constexpr std::chrono::milliseconds STATS_INTERVAL{100};

// Whether a frame at `now` takes a statistics sample; when it does, the next
// one is due a STATS_INTERVAL after this one was, so that frequent frames
// keep samples a STATS_INTERVAL apart on average, or a STATS_INTERVAL from
// now after a pause.
inline bool take_stats_sample(FrameMemory& memory, SteadyTime now) {
    if (now < memory.next_stats_at) {
        return false;
    }
    const SteadyTime next = memory.next_stats_at + STATS_INTERVAL;
    memory.next_stats_at = next > now ? next : now + STATS_INTERVAL;
    return true;
}

inline RecordingMark recording_mark(const RecordingStatus* status) {
    if (status == nullptr) {
        return RecordingMark::none;
    }
    switch (status->state.load(std::memory_order_relaxed)) {
        case RecordingState::recording:
            return RecordingMark::recording;
        case RecordingState::failed:
            return RecordingMark::failed;
        case RecordingState::off:
            break;
    }
    return RecordingMark::none;
}

// Collects one frame's data and calls `draw(const FrameData&)` with it.
//
// The locks are taken in this order, and readers that take more than one
// lock must keep to it: book, trade_tape, total_volume, vwap, contract,
// limit_up, limit_down, stats, price_history. book, trade_tape, contract and
// price_history stay locked until `draw` returns; the others are read and
// released at once. Consumers hold one lock at a time, so they only wait for
// the end of the frame.
//
// The statistics take a sample only when the book changed since their last
// one, at most once per STATS_INTERVAL; until then each frame shows the
// values of its own ladder (current_stats). `now` is the frame's time, for
// the health badge and the statistics' pace.
template <class Draw>
void with_frame_data(const SharedState& state, FrameMemory& memory, SteadyTime now, Draw&& draw) {
    constexpr auto relaxed = std::memory_order_relaxed;
    // Read first: a data message counted here is at most as new as the book.
    const LinkReading link = state.l2_status->activity.read();
    auto book = state.book->lock();
    const std::size_t display_depth = state.display_depth->load(relaxed);
    const bool l2_connected = state.l2_status->connected.load(relaxed);
    auto tape = state.trade_tape->lock();
    const double total_volume = state.total_volume->read();
    const double vwap = state.vwap->read();
    auto contract = state.contract->lock();
    const double limit_up = state.limit_up->read();
    const double limit_down = state.limit_down->read();
    const bool luld_connected = state.luld_status->connected.load(relaxed);
    const bool luld_enabled = state.luld_status->enabled.load(relaxed);

    // The ladder in the view's buckets; the statistics read the book's own
    // levels whatever the view, which a grouped ladder reads apart, and only
    // while the book has changed since their last sample.
    const ViewOptions& view = memory.view;
    // Each a pass over the rows: once a frame.
    const std::optional<double> best_bid = book->best_bid();
    const std::optional<double> best_ask = book->best_ask();
    // A level keeps the venues the screen can show; the statistics need none.
    const std::size_t venues = view.venue_rows ? memory.venue_room : 0;
    std::vector<PriceLevel> bids =
        book->price_levels(Side::Bid, display_depth, view.grouping, venues);
    std::vector<PriceLevel> asks =
        book->price_levels(Side::Ask, display_depth, view.grouping, venues);
    if (book->update_count() != memory.seen_update_count) {
        memory.seen_update_count = book->update_count();
        memory.unsampled_change = true;
    }
    if (memory.unsampled_change) {
        const bool sample = take_stats_sample(memory, now);
        memory.unsampled_change = !sample;
        const auto fold = sample ? update_stats : current_stats;
        auto stats = state.stats->lock();
        if (view.grouping > 1) {
            memory.last_stats = fold(*stats, book->price_levels(Side::Bid, display_depth, 1, 0),
                                     book->price_levels(Side::Ask, display_depth, 1, 0), best_bid);
        } else {
            memory.last_stats = fold(*stats, bids, asks, best_bid);
        }
    }
    if (view.cumulative) {
        accumulate_sizes(bids);
        accumulate_sizes(asks);
    }

    const bool chart_enabled = state.chart_enabled->load(relaxed);
    auto history = state.price_history->lock();

    const FrameData frame{
        .symbol = book->symbol(),
        .book_has_rows = book->has_rows(),
        .display_depth = display_depth,
        .update_count = book->update_count(),
        // The book's spread, from the same best prices.
        .spread = best_bid && best_ask ? std::optional(*best_ask - *best_bid) : std::nullopt,
        .best_bid = best_bid,
        .best_ask = best_ask,
        .bids = std::move(bids),
        .asks = std::move(asks),
        .stats = memory.last_stats,
        .trade_tape = *tape,
        .total_volume = total_volume,
        .vwap = vwap,
        .limit_up = limit_up,
        .limit_down = limit_down,
        .contract = *contract,
        .luld_connected = luld_connected,
        .luld_enabled = luld_enabled,
        .chart_enabled = chart_enabled,
        .price_history = *history,
        .l2_link =
            LinkHealth{
                .connected = l2_connected,
                .last_data = link.last_data,
                .failure = link.failure,
                .retry_at = link.retry_at,
                .rate = memory.l2_rate.sample(link.data_messages, now),
            },
        .now = now,
        .view = view,
        .recording = recording_mark(state.recording.get()),
        .replay = state.replay ? std::optional(state.replay->progress(now)) : std::nullopt,
    };
    std::forward<Draw>(draw)(frame);
}

}  // namespace bookwatch
