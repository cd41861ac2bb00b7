// One symbol's simulated market: a book of position rows per side around a
// random walk, trades at or between the best prices, and the running volume.
// Pure and seeded: no clock, no sockets; the caller says when a step happens
// and what time the trades carry.
//
// The viewer keeps its book by row position, never shifting rows, so the
// model keeps exactly the same kind of book and changes it only by messages:
// an Insert always names a free position, an Update or a Delete an occupied
// one, and no step ever leaves a bid at or above an ask.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "feed/wire/feed_records.hpp"
#include "feed/wire/relay_wire.hpp"

namespace bookwatch {

// Positions 0 .. BOOK_POSITIONS - 1 per side.
inline constexpr std::int32_t BOOK_POSITIONS = 20;
// Rows a side never drops below.
inline constexpr std::size_t MIN_BOOK_ROWS = 10;
// New rows are priced within this many ticks of the inside.
inline constexpr std::int64_t BOOK_SPAN_TICKS = 15;
// A row that the walk has left this far beyond the span, or on the wrong
// side of the inside, is moved or removed before anything else happens.
inline constexpr std::int64_t STRAY_TICKS = 5;

// The chances of one step.
inline constexpr double INSIDE_MOVE_CHANCE = 0.04;
inline constexpr double TRADE_CHANCE = 0.1;

struct SimRow {
    std::int64_t ticks = 0;
    std::int64_t size = 0;
    std::string exchange;  // empty for a level-1 row
    friend bool operator==(const SimRow&, const SimRow&) = default;
};

// Row position -> row.
using SimSide = std::map<std::int32_t, SimRow>;

// "Status" as the simulator words it: the symbol and what it is doing.
struct StatusNote {
    std::string symbol;
    std::string status;
    friend bool operator==(const StatusNote&, const StatusNote&) = default;
};

// What the relay sends, before it becomes text.
using SimMessage =
    std::variant<DepthUpdate, Trade, RtVolume, ContractInfo, Snapshot, PingMessage, StatusNote>;

struct Market {
    std::string symbol;
    std::mt19937_64 rng;
    std::int64_t start_ticks = 0;
    // The highest price a new bid may take; new asks start one tick above.
    std::int64_t inside_ticks = 0;
    SimSide bids;
    SimSide asks;
    // Totals of the trades sent so far, and the last of them.
    std::int64_t volume = 0;
    std::int64_t notional_ticks = 0;  // price in ticks times size
    std::optional<Trade> last_trade;
};

// A market at the symbol's start price with a full book, its walk seeded by
// `seed` and the symbol.
Market open_market(std::string symbol, std::uint64_t seed);

// Every row, bids then asks, each in position order.
Snapshot market_snapshot(const Market& market);

// What --rate max repeats for a market: every row's size raised by
// SIZE_CHURN_STEP, then put back, bids then asks, each in position order.
// Only Updates of occupied rows at their own prices, so the book after each
// whole round is the market's book again.
inline constexpr std::int64_t SIZE_CHURN_STEP = 100;
std::vector<DepthUpdate> size_churn(const Market& market);

// The print a market opens with, before its first step: a round lot at the
// best bid at `time`, counted in the totals like any trade. The rng is not
// drawn from, so the steps that follow are the same with or without it.
void open_trading(Market& market, std::string_view time);

// The market's last trade and the rt_volume of its totals; nothing before
// its first trade.
void append_last_trade(const Market& market, std::vector<SimMessage>& out);

// One step: one depth message, and sometimes a trade followed by the
// rt_volume it leads to. The trade carries `time`.
void step_market(Market& market, std::string_view time, std::vector<SimMessage>& out);

std::optional<std::int64_t> best_bid_ticks(const Market& market);
std::optional<std::int64_t> best_ask_ticks(const Market& market);

}  // namespace bookwatch
