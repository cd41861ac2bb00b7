#include "screen/terminal/read_frame.hpp"

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "book/price_grouping.hpp"

namespace bookwatch {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;

RecordingState recording_state(const RecordingStatus* status) {
    return status == nullptr ? RecordingState::Off : status->state.load(relaxed);
}

// Copies what the frame shows of the book into `frame` and tells whether
// the statistics have a change to fold.
void copy_book(const SharedState& state, FrameMemory& memory, FrameData& frame) {
    auto book = state.book->lock();
    const ViewOptions& view = memory.view;
    frame.symbol = book->symbol();
    frame.book_has_rows = book->has_rows();
    frame.update_count = book->update_count();
    // Each a pass over the rows: once a frame.
    frame.best_bid = book->best_bid();
    frame.best_ask = book->best_ask();
    // A level keeps the venues the screen can show; the statistics need none.
    const std::size_t venues = view.venue_rows ? memory.venue_room : 0;
    const std::size_t depth = frame.display_depth;
    PriceLevelScratch& scratch = memory.levels_scratch;
    book->price_levels(Side::Bid, depth, view.grouping, venues, frame.bids, scratch);
    book->price_levels(Side::Ask, depth, view.grouping, venues, frame.asks, scratch);
    if (frame.update_count != memory.seen_update_count) {
        memory.seen_update_count = frame.update_count;
        memory.unsampled_change = true;
    }
    // The statistics read the book's own levels whatever the view, which a
    // grouped ladder reads apart, and only while the book has changed since
    // their last sample.
    if (memory.unsampled_change && view.grouping > 1) {
        book->price_levels(Side::Bid, depth, 1, 0, memory.own_bids, scratch);
        book->price_levels(Side::Ask, depth, 1, 0, memory.own_asks, scratch);
    }
}

// Before the sizes are added up for the view.
void refresh_stats(const SharedState& state, FrameMemory& memory, const FrameData& frame,
                   SteadyTime now) {
    if (!memory.unsampled_change) {
        return;
    }
    const bool sample = take_stats_sample(memory, now);
    memory.unsampled_change = !sample;
    const auto fold = sample ? update_stats : current_stats;
    const bool grouped = memory.view.grouping > 1;
    auto stats = state.stats->lock();
    memory.last_stats = fold(*stats, grouped ? memory.own_bids : frame.bids,
                             grouped ? memory.own_asks : frame.asks, frame.best_bid);
}

}  // namespace

bool take_stats_sample(FrameMemory& memory, SteadyTime now) {
    if (now < memory.next_stats_at) {
        return false;
    }
    const SteadyTime next = memory.next_stats_at + STATS_INTERVAL;
    memory.next_stats_at = next > now ? next : now + STATS_INTERVAL;
    return true;
}

FrameData read_frame(const SharedState& state, FrameMemory& memory, SteadyTime now) {
    FrameData frame;
    read_frame(state, memory, now, frame);
    return frame;
}

void read_frame(const SharedState& state, FrameMemory& memory, SteadyTime now, FrameData& frame) {
    // Read first: a data message counted here is at most as new as the book.
    frame.l2_link = state.l2_status->activity.read();
    LinkHealth& link = frame.l2_link;
    frame.display_depth = state.display_depth->load(relaxed);
    link.connected = state.l2_status->connected.load(relaxed);
    link.rate = memory.l2_rate.sample(link.data_messages, now);
    copy_book(state, memory, frame);
    const ViewOptions& view = memory.view;
    // A paused screen keeps this frame through resizes, larger ones too.
    const std::size_t tape_rows = view.paused ? TRADE_TAPE_CAPACITY : memory.tape_room;
    recent_trades(*state.trade_tape->lock(), tape_rows, view.trade_detail, frame.trade_tape);
    frame.total_volume = state.total_volume->read();
    frame.vwap = state.vwap->read();
    {
        auto contract = state.contract->lock();
        frame.contract = *contract;
    }
    frame.limit_up = state.limit_up->read();
    frame.limit_down = state.limit_down->read();
    frame.luld_connected = state.luld_status->connected.load(relaxed);
    frame.luld_enabled = state.luld_status->enabled.load(relaxed);
    refresh_stats(state, memory, frame, now);
    frame.stats = memory.last_stats;
    if (view.cumulative) {
        accumulate_sizes(frame.bids);
        accumulate_sizes(frame.asks);
    }
    // The book's spread, from the same best prices.
    frame.spread = frame.best_bid && frame.best_ask
                       ? std::optional(*frame.best_ask - *frame.best_bid)
                       : std::nullopt;
    frame.chart_enabled = state.chart_enabled->load(relaxed);
    if (frame.chart_enabled) {
        auto prices = state.price_history->lock();
        frame.price_history.assign(prices->begin(), prices->end());
    } else {
        frame.price_history.clear();
    }
    frame.now = now;
    frame.view = view;
    frame.recording = recording_state(state.recording.get());
    frame.replay = state.replay ? std::optional(state.replay->progress(now)) : std::nullopt;
}

}  // namespace bookwatch
