#include "core/trade_tape.hpp"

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

}  // namespace bookwatch
