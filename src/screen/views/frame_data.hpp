// What one frame is drawn from (copied out of the shared state by read_frame
// in screen/terminal/read_frame.hpp), and what the loop keeps between frames.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "book/market_stats.hpp"
#include "book/order_book.hpp"
#include "book/trade_tape.hpp"
#include "feed/wire/feed_records.hpp"
#include "screen/views/health_badge.hpp"
#include "screen/views/rate_meter.hpp"
#include "screen/views/view_options.hpp"
#include "session/recording_format.hpp"
#include "session/replay_clock.hpp"

namespace bookwatch {

// A frame's own copy of what it shows, so that the screen is drawn after
// every lock is released, and a paused screen keeps it as long as it likes.
struct FrameData {
    std::string symbol;
    bool book_has_rows = false;
    std::size_t display_depth = 0;
    std::uint64_t update_count = 0;
    std::optional<double> spread;
    // The book's own best prices, whatever the ladder's view.
    std::optional<double> best_bid;
    std::optional<double> best_ask;
    std::vector<PriceLevel> bids;  // best first, cut to display_depth, in the view's form
    std::vector<PriceLevel> asks;
    StatsSnapshot stats;
    RecentTrades trade_tape;  // the rows the screen has room for
    double total_volume = 0.0;
    double vwap = 0.0;
    double limit_up = 0.0;
    double limit_down = 0.0;
    std::optional<ContractInfo> contract;
    bool luld_connected = false;
    bool luld_enabled = false;
    bool chart_enabled = false;
    std::vector<double> price_history;  // oldest first; empty while the chart is off
    // The L2 link's health, for the status line and the badge, and the time
    // the frame is drawn at.
    LinkHealth l2_link{};
    SteadyTime now{};
    ViewOptions view{};
    RecordingState recording = RecordingState::Off;
    // Where the replay stands, when the feeds come from a recording.
    std::optional<ReplayProgress> replay{};
};

// What the terminal loop keeps between frames: for the statistics, for the
// rate of data messages, and the trader's view.
struct FrameMemory {
    std::uint64_t seen_update_count = 0;
    // The book changed since the statistics' last sample.
    bool unsampled_change = false;
    // The statistics take their next sample no earlier than this.
    SteadyTime next_stats_at{};
    StatsSnapshot last_stats;
    RateMeter l2_rate;
    ViewOptions view;
    // The most venue rows one level can show on the screen (venue_rows_room):
    // a level keeps no more of its venues, however many the book has.
    std::size_t venue_room = ALL_VENUES;
    // The most trade rows the screen shows (tape_rows_room): a frame copies
    // no more of the tape.
    std::size_t tape_room = TRADE_TAPE_CAPACITY;
    // What building the ladder works in, and the book's own levels for the
    // statistics of a grouped view: kept for the next frame's storage.
    PriceLevelScratch levels_scratch;
    std::vector<PriceLevel> own_bids;
    std::vector<PriceLevel> own_asks;
};

}  // namespace bookwatch
