// The trade tape behind the time-and-sales panel and the price history behind
// the chart: the newest trades and trade prices, oldest first.
#pragma once

#include <cstddef>

#include "core/feed_records.hpp"
#include "core/ring_buffer.hpp"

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

}  // namespace bookwatch
