/*
 * Runs one symbol's random market and turns each change to its book into a message. open_market
 * seeds the generator and fills both sides; step_market then moves the inside price, makes one
 * depth change and sometimes prints a trade. Changes to a running book go through store, which
 * updates the rows and builds the matching message together, so receiver and model stay in step.
 * Randomness comes from market.rng alone, so adding, dropping or reordering a draw changes
 * everything a given seed produces afterwards.
 */
#include "apps/bookwatch-sim/market_model.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "apps/bookwatch-sim/symbol_profile.hpp"

namespace bookwatch {
namespace {

// venue() picks by index and open_trading uses the first entry, so reordering or resizing this
// list changes the output for a given seed.
constexpr std::array VENUES{
    std::string_view{"NSDQ"},     std::string_view{"ARCA"}, std::string_view{"EDGX"},
    std::string_view{"BATS"},     std::string_view{"IEX"},  std::string_view{"MEMX"},
    std::string_view{"NYSE"},     std::string_view{"BYX"},  std::string_view{"PSX"},
    std::string_view{"DRCTEDGE"},
};

// Whole books stay clear of zero, whatever the walk does.
constexpr std::int64_t LOWEST_INSIDE = BOOK_SPAN_TICKS + STRAY_TICKS + 2;

// Portable draws from the raw engine: the same seed gives the same market
// with any standard library.
std::uint64_t below(std::mt19937_64& rng, std::uint64_t n) {
    // The result lies in 0 .. n - 1; n must not be zero.
    return rng() % n;
}

double unit(std::mt19937_64& rng) {
    return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

bool chance(std::mt19937_64& rng, double probability) {
    return unit(rng) < probability;
}

// An empty name marks a level-1 row. The second draw happens only when a venue is named.
std::string venue(std::mt19937_64& rng, double level_one_chance) {
    if (chance(rng, level_one_chance)) {
        return {};
    }
    return std::string(VENUES[below(rng, VENUES.size())]);
}

// The second chance applies only to what the first leaves: 10% odd lots of 1 to 99, 4.5% large
// rows of 2000 to 7900, and 85.5% ordinary rows of 100 to 1200.
std::int64_t row_size(std::mt19937_64& rng) {
    if (chance(rng, 0.1)) {
        return static_cast<std::int64_t>(1 + below(rng, 99));  // an odd lot
    }
    if (chance(rng, 0.05)) {
        return static_cast<std::int64_t>(100 * (20 + below(rng, 60)));
    }
    return static_cast<std::int64_t>(100 * (1 + below(rng, 12)));
}

SimSide& side_rows(Market& market, Side side) {
    return side == Side::Bid ? market.bids : market.asks;
}

// The prices a new row of `side` may take, or nothing when the other side
// leaves no room.
struct TickRange {
    std::int64_t low = 0;
    std::int64_t high = 0;
};

// Capping at the other side's best price is what keeps the book uncrossed. With the inside at 1000
// and the best ask at 998, a bid may take 985 to 997; with the best ask at 985 no price is left
// and the result is empty.
std::optional<TickRange> open_range(const Market& market, Side side) {
    TickRange range;
    if (side == Side::Bid) {
        range.low = market.inside_ticks - BOOK_SPAN_TICKS;
        range.high = market.inside_ticks;
        if (const auto ask = best_ask_ticks(market)) {
            range.high = std::min(range.high, *ask - 1);
        }
    } else {
        range.low = market.inside_ticks + 1;
        range.high = market.inside_ticks + 1 + BOOK_SPAN_TICKS;
        if (const auto bid = best_bid_ticks(market)) {
            range.low = std::max(range.low, *bid + 1);
        }
    }
    range.low = std::max<std::int64_t>(range.low, 1);
    if (range.high < range.low) {
        return std::nullopt;
    }
    return range;
}

// Rows crowd towards the inside, as real books do.
std::int64_t draw_price(std::mt19937_64& rng, const TickRange& range, Side side) {
    // Squaring u favours small offsets: half the draws fall in the quarter of the range nearest
    // the inside. For a bid range of 985 to 1000, u = 0.5 gives offset 4 and price 996.
    const double u = unit(rng);
    const auto offset =
        static_cast<std::int64_t>(u * u * static_cast<double>(range.high - range.low + 1));
    return side == Side::Bid ? std::max(range.low, range.high - offset)
                             : std::min(range.high, range.low + offset);
}

// With the inside at 1000, bids are stray above 1000 or below 980, asks below 1001 or above 1021.
// These limits are wider than open_range's, so a row just repriced is not stray again at once.
bool is_stray(const Market& market, Side side, std::int64_t ticks) {
    if (side == Side::Bid) {
        return ticks > market.inside_ticks ||
               ticks < market.inside_ticks - BOOK_SPAN_TICKS - STRAY_TICKS;
    }
    return ticks < market.inside_ticks + 1 ||
           ticks > market.inside_ticks + 1 + BOOK_SPAN_TICKS + STRAY_TICKS;
}

DepthUpdate make_update(std::int32_t position, DepthOperation operation, Side side,
                        const SimRow& row) {
    return {position, operation, side, tick_price(row.ticks), row.size, row.exchange};
}

// Applies the change to the model's book and returns it as the message.
DepthUpdate store(Market& market, Side side, std::int32_t position, DepthOperation operation,
                  SimRow row) {
    SimSide& rows = side_rows(market, side);
    // Built before the row is moved into the book. A Delete message therefore still carries the
    // price, size and venue of the row it removes.
    DepthUpdate update = make_update(position, operation, side, row);
    if (operation == DepthOperation::Delete) {
        rows.erase(position);
    } else {
        rows[position] = std::move(row);
    }
    return update;
}

// The side must not be empty, which the MIN_BOOK_ROWS floor in remove() ensures. Positions may
// have gaps, so this counts through the occupied ones.
std::int32_t random_position(std::mt19937_64& rng, const SimSide& rows) {
    auto it = rows.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(below(rng, rows.size())));
    return it->first;
}

// Returns the lowest gap, so a position freed by a Delete is reused while the other rows keep
// theirs.
std::optional<std::int32_t> free_position(const SimSide& rows) {
    for (std::int32_t position = 0; position < BOOK_POSITIONS; ++position) {
        if (!rows.contains(position)) {
            return position;
        }
    }
    return std::nullopt;
}

// Needs only an occupied position and cannot be refused, which makes it the last resort of
// next_change.
DepthUpdate resize(Market& market, Side side, std::int32_t position) {
    SimRow row = side_rows(market, side).at(position);
    const std::int64_t size = row_size(market.rng);
    // Drawing the same size again would make an Update that changes nothing, so the size is raised
    // by 100 instead.
    row.size = size == row.size ? size + 100 : size;
    return store(market, side, position, DepthOperation::Update, std::move(row));
}

// The row keeps its position and venue; only the price and, half the time, the size change. Empty
// when the other side leaves no room.
std::optional<DepthUpdate> reprice(Market& market, Side side, std::int32_t position) {
    const auto range = open_range(market, side);
    if (!range) {
        return std::nullopt;
    }
    SimRow row = side_rows(market, side).at(position);
    row.ticks = draw_price(market.rng, *range, side);
    if (chance(market.rng, 0.5)) {
        row.size = row_size(market.rng);
    }
    return store(market, side, position, DepthOperation::Update, std::move(row));
}

std::optional<DepthUpdate> insert(Market& market, Side side) {
    const auto position = free_position(side_rows(market, side));
    const auto range = open_range(market, side);
    // Both conditions are tested before anything is drawn, so a refused insert leaves the rng
    // untouched.
    if (!position || !range) {
        return std::nullopt;
    }
    SimRow row;
    row.ticks = draw_price(market.rng, *range, side);
    row.size = row_size(market.rng);
    row.exchange = venue(market.rng, 0.12);
    return store(market, side, *position, DepthOperation::Insert, std::move(row));
}

std::optional<DepthUpdate> remove(Market& market, Side side, std::int32_t position) {
    // Refusing at the floor keeps both sides populated, which random_position and trade() rely on.
    if (side_rows(market, side).size() <= MIN_BOOK_ROWS) {
        return std::nullopt;
    }
    SimRow row = side_rows(market, side).at(position);
    return store(market, side, position, DepthOperation::Delete, std::move(row));
}

// A row the walk has left behind: moved back into the book or removed.
std::optional<DepthUpdate> tidy_stray(Market& market) {
    // A successful change returns at once, since it may have erased the very map entry the loop
    // stands on. A refused change leaves the map alone, so the loop can go on to the next row.
    for (const Side side : {Side::Bid, Side::Ask}) {
        for (const auto& [position, row] : side_rows(market, side)) {
            if (!is_stray(market, side, row.ticks)) {
                continue;
            }
            const std::int32_t at = position;
            if (chance(market.rng, 0.5)) {
                if (auto removed = remove(market, side, at)) {
                    return removed;
                }
            }
            if (auto moved = reprice(market, side, at)) {
                return moved;
            }
            if (auto removed = remove(market, side, at)) {
                return removed;
            }
        }
    }
    return std::nullopt;
}

// Always yields exactly one change. Strays come first; otherwise the draw gives 55% resizes and
// 15% each of reprices, inserts and removals.
DepthUpdate next_change(Market& market) {
    if (auto tidied = tidy_stray(market)) {
        return std::move(*tidied);
    }
    const Side side = chance(market.rng, 0.5) ? Side::Bid : Side::Ask;
    const std::int32_t position = random_position(market.rng, side_rows(market, side));
    const double draw = unit(market.rng);
    std::optional<DepthUpdate> change;
    if (draw < 0.55) {
        change = resize(market, side, position);
    } else if (draw < 0.70) {
        change = reprice(market, side, position);
    } else if (draw < 0.85) {
        change = insert(market, side);
    } else {
        change = remove(market, side, position);
        // Removal is refused only when the side is down to MIN_BOOK_ROWS, so a free position
        // exists and the insert can fail only for lack of price room.
        if (!change) {
            change = insert(market, side);
        }
    }
    if (!change) {
        change = resize(market, side, position);
    }
    return std::move(*change);
}

// The inside walks one tick now and then, pulled back towards the start
// price once it strays more than a percent or two.
void walk(Market& market) {
    if (!chance(market.rng, INSIDE_MOVE_CHANCE)) {
        return;
    }
    // start_ticks is at least LOWEST_INSIDE, so the divisor is never zero.
    const double drift = static_cast<double>(market.inside_ticks - market.start_ticks) /
                         static_cast<double>(market.start_ticks);
    // At the start price up and down are equally likely. One percent above it the chance of a rise
    // is 0.4, two percent above 0.3, and from four percent on it stays at 0.1.
    const double up = std::clamp(0.5 - 10.0 * drift, 0.1, 0.9);
    market.inside_ticks += chance(market.rng, up) ? 1 : -1;
    market.inside_ticks = std::max(market.inside_ticks, LOWEST_INSIDE);
}

// ticks must be the trade's own price, passed separately so that the notional total stays in whole
// ticks. The size is read before the trade is moved away.
void record_trade(Market& market, Trade trade, std::int64_t ticks) {
    market.volume += trade.size;
    market.notional_ticks += ticks * trade.size;
    market.last_trade = std::move(trade);
}

void trade(Market& market, std::string_view time, std::vector<SimMessage>& out) {
    const std::int64_t bid = *best_bid_ticks(market);
    const std::int64_t ask = *best_ask_ticks(market);
    const double draw = unit(market.rng);
    // 45% of trades print at the bid, 45% at the ask. The rest print strictly between them, or at
    // the bid when the spread is one tick. With bid 100 and ask 103 that means 101 or 102; the
    // spread test also keeps below() from being called with zero.
    std::int64_t ticks = draw < 0.45 ? bid : draw < 0.9 ? ask : bid;
    if (draw >= 0.9 && ask - bid > 1) {
        ticks =
            bid + 1 +
            static_cast<std::int64_t>(below(market.rng, static_cast<std::uint64_t>(ask - bid - 1)));
    }
    // 15% are odd lots of 1 to 99; the others are 100 to 500 in round lots.
    const std::int64_t size = chance(market.rng, 0.15)
                                  ? static_cast<std::int64_t>(1 + below(market.rng, 99))
                                  : static_cast<std::int64_t>(100 * (1 + below(market.rng, 5)));
    record_trade(market, Trade{std::string(time), tick_price(ticks), size, venue(market.rng, 0.05)},
                 ticks);
    append_last_trade(market, out);
}

// Bids must be filled before asks: they stop at the inside and asks start one tick above it, so
// open_range has room both times and can be dereferenced.
void fill_side(Market& market, Side side) {
    const std::size_t count = MIN_BOOK_ROWS + below(market.rng, 5);
    std::vector<SimRow> rows;
    for (std::size_t i = 0; i < count; ++i) {
        SimRow row;
        row.ticks = draw_price(market.rng, *open_range(market, side), side);
        row.size = row_size(market.rng);
        row.exchange = venue(market.rng, 0.12);
        rows.push_back(std::move(row));
    }
    // The opening book reads best first by position, as a broker's does.
    std::stable_sort(rows.begin(), rows.end(), [side](const SimRow& a, const SimRow& b) {
        return side == Side::Bid ? a.ticks > b.ticks : a.ticks < b.ticks;
    });
    SimSide& target = side_rows(market, side);
    // Positions run from 0 without gaps; with 10 to 14 rows, the higher positions stay free for
    // later inserts.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        target[static_cast<std::int32_t>(i)] = std::move(rows[i]);
    }
}

}  // namespace

Market open_market(std::string symbol, std::uint64_t seed) {
    Market market;
    market.start_ticks = std::max(start_price_ticks(symbol), LOWEST_INSIDE);
    market.inside_ticks = market.start_ticks;
    // Mixing in the symbol's hash gives markets that share a session seed different walks. The
    // symbol is read here and above, so it may be moved only afterwards.
    market.rng.seed(seed ^ symbol_hash(symbol));
    market.symbol = std::move(symbol);
    fill_side(market, Side::Bid);
    fill_side(market, Side::Ask);
    return market;
}

std::vector<DepthUpdate> size_churn(const Market& market) {
    std::vector<DepthUpdate> updates;
    const auto churn = [&updates](Side side, const SimSide& rows) {
        for (const auto& [position, row] : rows) {
            SimRow raised = row;
            // Only a copy is raised: a row of 300 yields an Update to 400, then one back to 300,
            // and the model stays unchanged.
            raised.size += SIZE_CHURN_STEP;
            updates.push_back(make_update(position, DepthOperation::Update, side, raised));
            updates.push_back(make_update(position, DepthOperation::Update, side, row));
        }
    };
    churn(Side::Bid, market.bids);
    churn(Side::Ask, market.asks);
    return updates;
}

Snapshot market_snapshot(const Market& market) {
    Snapshot snapshot;
    for (const auto& [position, row] : market.bids) {
        snapshot.push_back(make_update(position, DepthOperation::Insert, Side::Bid, row));
    }
    for (const auto& [position, row] : market.asks) {
        snapshot.push_back(make_update(position, DepthOperation::Insert, Side::Ask, row));
    }
    return snapshot;
}

void open_trading(Market& market, std::string_view time) {
    constexpr std::int64_t ROUND_LOT = 100;
    // Needs a bid in the book, so it must follow open_market's fill.
    const std::int64_t ticks = *best_bid_ticks(market);
    record_trade(market,
                 Trade{std::string(time), tick_price(ticks), ROUND_LOT, std::string(VENUES[0])},
                 ticks);
}

void append_last_trade(const Market& market, std::vector<SimMessage>& out) {
    if (!market.last_trade) {
        return;
    }
    out.emplace_back(*market.last_trade);
    // The second value is the average price weighted by size: 100 at 1000 ticks and 300 at 1004
    // give 401200 / 400 = 1003 ticks, then converted to dollars. The volume cannot be zero once a
    // trade has been recorded.
    out.emplace_back(
        RtVolume{static_cast<double>(market.volume), static_cast<double>(market.notional_ticks) /
                                                         static_cast<double>(market.volume) /
                                                         static_cast<double>(TICKS_PER_DOLLAR)});
}

// The walk comes first so that rows it strands can be tidied in the same step, and the trade last
// so that it prints against the book already sent.
void step_market(Market& market, std::string_view time, std::vector<SimMessage>& out) {
    walk(market);
    out.emplace_back(next_change(market));
    if (chance(market.rng, TRADE_CHANCE)) {
        trade(market, time, out);
    }
}

// Repricing leaves positions out of price order, so every row has to be looked at. Empty for an
// empty side.
std::optional<std::int64_t> best_bid_ticks(const Market& market) {
    std::optional<std::int64_t> best;
    for (const auto& [position, row] : market.bids) {
        best = best ? std::max(*best, row.ticks) : row.ticks;
    }
    return best;
}

std::optional<std::int64_t> best_ask_ticks(const Market& market) {
    std::optional<std::int64_t> best;
    for (const auto& [position, row] : market.asks) {
        best = best ? std::min(*best, row.ticks) : row.ticks;
    }
    return best;
}

}  // namespace bookwatch
