/*
 * Derives what is displayed about trades from a bounded tape held oldest first: each print's
 * direction, its aggressor against the quote, and the median size. recent_trades joins directions
 * and median into rows, newest first. Nothing here keeps state or takes a lock, so the tape must
 * not change during a call.
 */
#include "book/trade_tape.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace bookwatch {

TradeDirection trade_direction(const TradeTape& tape, std::size_t index) {
    if (index == 0 || index >= tape.size()) {
        return TradeDirection::Neutral;
    }
    const double previous = tape[index - 1].price;
    const double price = tape[index].price;
    if (price > previous + TICK_EPSILON) {
        return TradeDirection::Up;
    }
    if (price < previous - TICK_EPSILON) {
        return TradeDirection::Down;
    }
    return TradeDirection::Neutral;
}

Aggressor aggressor_of(double price, std::optional<double> best_bid,
                       std::optional<double> best_ask) {
    const bool lifts = best_ask && price >= *best_ask;
    const bool hits = best_bid && price <= *best_bid;
    // Equal flags mean neither side or both: with bid 10.02 and ask 10.00, a print at 10.01 sets
    // both.
    if (lifts == hits) {
        return Aggressor::Unknown;
    }
    return lifts ? Aggressor::Buyer : Aggressor::Seller;
}

std::int64_t median_size(const TradeTape& tape) {
    if (tape.size() == 0) {
        return 0;
    }
    // The tape is bounded: its sizes fit on the stack.
    std::array<std::int64_t, TRADE_TAPE_CAPACITY> sizes{};
    for (std::size_t i = 0; i < tape.size(); ++i) {
        sizes[i] = tape[i].size;
    }
    const auto end = sizes.begin() + static_cast<std::ptrdiff_t>(tape.size());
    // For sizes 9, 1, 5, 3 this is index 2, and nth_element puts 5 there without sorting the rest
    // fully.
    const auto middle = sizes.begin() + static_cast<std::ptrdiff_t>(tape.size() / 2);
    std::nth_element(sizes.begin(), middle, end);
    return *middle;
}

RecentTrades recent_trades(const TradeTape& tape, std::size_t count, bool with_median) {
    RecentTrades recent;
    recent_trades(tape, count, with_median, recent);
    return recent;
}

void recent_trades(const TradeTape& tape, std::size_t count, bool with_median,
                   RecentTrades& recent) {
    const std::size_t shown = std::min(count, tape.size());
    recent.rows.resize(shown);
    for (std::size_t k = 0; k < shown; ++k) {
        // With 5 trades, k = 0 reads index 4 and k = 1 index 3.
        const std::size_t index = tape.size() - 1 - k;
        recent.rows[k].trade = tape[index];
        recent.rows[k].direction = trade_direction(tape, index);
    }
    recent.median_size = with_median ? median_size(tape) : 0;
}

}  // namespace bookwatch
