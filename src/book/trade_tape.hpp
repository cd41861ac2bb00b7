// The trade tape behind the time-and-sales panel and the price history behind
// the chart: the newest trades and trade prices, oldest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/ring_buffer.hpp"
#include "feed/wire/feed_records.hpp"

namespace bookwatch {

inline constexpr std::size_t TRADE_TAPE_CAPACITY = 200;
inline constexpr std::size_t PRICE_HISTORY_CAPACITY = 300;

using TradeTape = RingBuffer<Trade, TRADE_TAPE_CAPACITY>;
// Sample i is the price of the i-th oldest trade kept; there are no times.
using PriceHistory = RingBuffer<double, PRICE_HISTORY_CAPACITY>;

// Two trade prices closer than this count as the same price.
inline constexpr double TICK_EPSILON = 1e-5;

enum class TradeDirection { Neutral, Up, Down };

// The direction of trade `index` (0 = oldest) against its older neighbour in
// the tape. The oldest trade kept is neutral, also after earlier ones were
// dropped.
TradeDirection trade_direction(const TradeTape& tape, std::size_t index);

// A print at or above the best ask lifted the offer (buyer); one at or below
// the best bid hit the bid (seller); one in between, or against an empty
// side, or that a crossed book makes both, is unknown.
Aggressor aggressor_of(double price, std::optional<double> best_bid,
                       std::optional<double> best_ask);

// The tape's median print size (the upper of the two middle ones); 0 for an
// empty tape.
std::int64_t median_size(const TradeTape& tape);

// A print this many times the median size or more is a large one.
inline constexpr std::int64_t LARGE_PRINT_FACTOR = 10;

// A trade with its direction against its older neighbour in the tape.
struct TapeRow {
    Trade trade;
    TradeDirection direction = TradeDirection::Neutral;
    friend bool operator==(const TapeRow&, const TapeRow&) = default;
};

// What the time-and-sales panel shows of a tape, copied out of it: the
// newest trades, newest first, and the median print size of the whole tape.
struct RecentTrades {
    std::vector<TapeRow> rows;
    std::int64_t median_size = 0;
    friend bool operator==(const RecentTrades&, const RecentTrades&) = default;
};

// The newest `count` trades of `tape` (all when it holds fewer), each with
// the direction it has in the whole tape; the median only `with_median`, 0
// otherwise, as it takes a pass over every trade.
RecentTrades recent_trades(const TradeTape& tape, std::size_t count, bool with_median);
// The same into `recent`, its rows written over in place.
void recent_trades(const TradeTape& tape, std::size_t count, bool with_median,
                   RecentTrades& recent);

}  // namespace bookwatch
