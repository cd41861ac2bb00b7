// Everything the feed side writes and the terminal loop reads, for one
// watched symbol. Not one record behind one lock: every member is shared on
// its own, behind a lock of its own or atomic, so a writer of one member
// never waits for a reader of another.
//
// Writers (the consumers) hold at most one lock at a time and never wait
// while holding it. The terminal loop's frame takes the locks one at a time,
// in the order given at read_frame() (screen/terminal/read_frame.hpp); a
// reader that holds more than one at once keeps to that order.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/io/change_signal.hpp"
#include "base/io/guarded.hpp"
#include "book/market_stats.hpp"
#include "book/order_book.hpp"
#include "book/trade_tape.hpp"
#include "feed/link/feed_status.hpp"
#include "feed/link/frame_clock.hpp"
#include "feed/wire/feed_records.hpp"
#include "session/recording_status.hpp"
#include "session/replay_control.hpp"

namespace bookwatch {

template <class T>
using SharedGuarded = std::shared_ptr<Guarded<T>>;
template <class T>
using SharedAtomic = std::shared_ptr<std::atomic<T>>;

struct SharedState {
    SharedGuarded<OrderBook> book;                        // depth consumer → UI
    SharedGuarded<MarketStats> stats;                     // UI only
    SharedAtomic<std::size_t> display_depth;              // UI (depth keys)
    std::shared_ptr<const FeedStatus> l2_status;          // L2 relay client
    SharedGuarded<TradeTape> trade_tape;                  // trade consumer
    SharedGuarded<double> total_volume;                   // volume consumer
    SharedGuarded<double> vwap;                           // volume consumer
    SharedGuarded<std::optional<ContractInfo>> contract;  // contract consumer
    SharedGuarded<double> limit_up;                       // LULD consumer
    SharedGuarded<double> limit_down;                     // LULD consumer
    // LULD client; its `enabled` is written by the UI (LULD key).
    std::shared_ptr<FeedStatus> luld_status;
    SharedAtomic<bool> chart_enabled;           // UI (chart key)
    SharedGuarded<PriceHistory> price_history;  // trade consumer
    // Notified by the consumers after each change they make, polled by the
    // terminal loop.
    std::shared_ptr<ChangeSignal> changed;
    // Noted by the terminal loop at each frame, read by the depth feed's
    // reader.
    std::shared_ptr<FrameClock> frame_clock;
    // The session recording's state, when one was asked for; null otherwise.
    std::shared_ptr<const RecordingStatus> recording;
    // The replay the feeds come from, in a replay; null for live feeds.
    std::shared_ptr<ReplayControl> replay;
};

// The empty initialisers let callers name only the fields they set.
struct SharedStateOptions {
    std::string symbol{};
    std::size_t display_depth = 0;
    // For a fresh LULD status only.
    bool luld_enabled = false;
    bool chart_enabled = false;
    // The clients' own statuses; fresh ones (not connected, nothing yet)
    // when absent.
    std::shared_ptr<const FeedStatus> l2_status{};
    std::shared_ptr<FeedStatus> luld_status{};
    // The one the depth feed's reader was given; a fresh one when absent.
    std::shared_ptr<FrameClock> frame_clock{};
    std::shared_ptr<const RecordingStatus> recording{};
    std::shared_ptr<ReplayControl> replay{};
};

// Fresh members for a symbol that starts being watched.
SharedState make_shared_state(SharedStateOptions options);

}  // namespace bookwatch
