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

// What the frame takes from the book, and what the statistics fold if they
// are due.
struct BookCopy {
    std::string symbol;
    bool has_rows = false;
    std::uint64_t update_count = 0;
    std::optional<double> best_bid;
    std::optional<double> best_ask;
    std::vector<PriceLevel> bids{};  // in the view's buckets
    std::vector<PriceLevel> asks{};
    // The book's own levels when the view groups them and the statistics
    // have a change to fold; otherwise they fold bids and asks.
    std::vector<PriceLevel> own_bids{};
    std::vector<PriceLevel> own_asks{};
};

BookCopy copy_book(const SharedState& state, FrameMemory& memory, std::size_t display_depth) {
    auto book = state.book->lock();
    const ViewOptions& view = memory.view;
    BookCopy copy{
        .symbol = book->symbol(),
        .has_rows = book->has_rows(),
        .update_count = book->update_count(),
        // Each a pass over the rows: once a frame.
        .best_bid = book->best_bid(),
        .best_ask = book->best_ask(),
    };
    // A level keeps the venues the screen can show; the statistics need none.
    const std::size_t venues = view.venue_rows ? memory.venue_room : 0;
    copy.bids = book->price_levels(Side::Bid, display_depth, view.grouping, venues);
    copy.asks = book->price_levels(Side::Ask, display_depth, view.grouping, venues);
    if (copy.update_count != memory.seen_update_count) {
        memory.seen_update_count = copy.update_count;
        memory.unsampled_change = true;
    }
    // The statistics read the book's own levels whatever the view, which a
    // grouped ladder reads apart, and only while the book has changed since
    // their last sample.
    if (memory.unsampled_change && view.grouping > 1) {
        copy.own_bids = book->price_levels(Side::Bid, display_depth, 1, 0);
        copy.own_asks = book->price_levels(Side::Ask, display_depth, 1, 0);
    }
    return copy;
}

void refresh_stats(const SharedState& state, FrameMemory& memory, const BookCopy& book,
                   SteadyTime now) {
    if (!memory.unsampled_change) {
        return;
    }
    const bool sample = take_stats_sample(memory, now);
    memory.unsampled_change = !sample;
    const auto fold = sample ? update_stats : current_stats;
    const bool grouped = memory.view.grouping > 1;
    auto stats = state.stats->lock();
    memory.last_stats = fold(*stats, grouped ? book.own_bids : book.bids,
                             grouped ? book.own_asks : book.asks, book.best_bid);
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
    // Read first: a data message counted here is at most as new as the book.
    LinkHealth link = state.l2_status->activity.read();
    const std::size_t display_depth = state.display_depth->load(relaxed);
    link.connected = state.l2_status->connected.load(relaxed);
    link.rate = memory.l2_rate.sample(link.data_messages, now);
    BookCopy book = copy_book(state, memory, display_depth);
    const ViewOptions& view = memory.view;
    // A paused screen keeps this frame through resizes, larger ones too.
    const std::size_t tape_rows = view.paused ? TRADE_TAPE_CAPACITY : memory.tape_room;
    RecentTrades trades = recent_trades(*state.trade_tape->lock(), tape_rows, view.trade_detail);
    const double total_volume = state.total_volume->read();
    const double vwap = state.vwap->read();
    std::optional<ContractInfo> contract = state.contract->read();
    const double limit_up = state.limit_up->read();
    const double limit_down = state.limit_down->read();
    const bool luld_connected = state.luld_status->connected.load(relaxed);
    const bool luld_enabled = state.luld_status->enabled.load(relaxed);
    refresh_stats(state, memory, book, now);
    if (view.cumulative) {
        accumulate_sizes(book.bids);
        accumulate_sizes(book.asks);
    }
    const bool chart_enabled = state.chart_enabled->load(relaxed);
    std::vector<double> history;
    if (chart_enabled) {
        auto prices = state.price_history->lock();
        history.assign(prices->begin(), prices->end());
    }

    return FrameData{
        .symbol = std::move(book.symbol),
        .book_has_rows = book.has_rows,
        .display_depth = display_depth,
        .update_count = book.update_count,
        // The book's spread, from the same best prices.
        .spread = book.best_bid && book.best_ask ? std::optional(*book.best_ask - *book.best_bid)
                                                 : std::nullopt,
        .best_bid = book.best_bid,
        .best_ask = book.best_ask,
        .bids = std::move(book.bids),
        .asks = std::move(book.asks),
        .stats = memory.last_stats,
        .trade_tape = std::move(trades),
        .total_volume = total_volume,
        .vwap = vwap,
        .limit_up = limit_up,
        .limit_down = limit_down,
        .contract = std::move(contract),
        .luld_connected = luld_connected,
        .luld_enabled = luld_enabled,
        .chart_enabled = chart_enabled,
        .price_history = std::move(history),
        .l2_link = std::move(link),
        .now = now,
        .view = view,
        .recording = recording_state(state.recording.get()),
        .replay = state.replay ? std::optional(state.replay->progress(now)) : std::nullopt,
    };
}

}  // namespace bookwatch
