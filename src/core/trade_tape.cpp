/*
 * Works out, without changing the tape, how a trade moved against the one before it, which side
 * started it and the median print size.
 */
#include "core/trade_tape.hpp"

#include <algorithm>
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
    // Equal means neither test held or both did: with a bid of 10.02 and an ask of 10.00, a price
    // of 10.01 passes both.
    if (lifts == hits) {
        return Aggressor::unknown;
    }
    return lifts ? Aggressor::buyer : Aggressor::seller;
}

std::int64_t median_size(const TradeTape& tape) {
    if (tape.size() == 0) {
        return 0;
    }
    std::vector<std::int64_t> sizes;
    sizes.reserve(tape.size());
    for (std::size_t i = 0; i < tape.size(); ++i) {
        sizes.push_back(tape[i].size);
    }
    // Four sizes give index 2, the third smallest. nth_element reorders the copy only as far as
    // that position needs.
    const auto middle = sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2);
    std::nth_element(sizes.begin(), middle, sizes.end());
    return *middle;
}

}  // namespace bookwatch
