/*
 * Builds the state that the tasks and the screen of one symbol share. Each part is allocated
 * separately behind a shared pointer, as a Guarded value, an atomic or a read-only object, so
 * holders of the same pointer see the same data.
 */
#include "book/shared_state.hpp"

#include <utility>

namespace bookwatch {

SharedState make_shared_state(SharedStateOptions options) {
    SharedState state;
    state.book = std::make_shared<Guarded<OrderBook>>(std::move(options.symbol));
    state.stats = std::make_shared<Guarded<MarketStats>>();
    state.display_depth = std::make_shared<std::atomic<std::size_t>>(options.display_depth);
    // A flag supplied by the caller is adopted, not copied by value, so later changes made through
    // the caller's pointer show up here. Without one, a new flag starts as false.
    state.l2_connected = options.l2_connected ? std::move(options.l2_connected)
                                              : std::make_shared<std::atomic<bool>>(false);
    state.l2_activity = options.l2_activity ? std::move(options.l2_activity)
                                            : std::make_shared<const LinkActivity>();
    state.trade_tape = std::make_shared<Guarded<TradeTape>>();
    state.total_volume = std::make_shared<Guarded<double>>(0.0);
    state.vwap = std::make_shared<Guarded<double>>(0.0);
    state.contract = std::make_shared<Guarded<std::optional<ContractInfo>>>();
    state.limit_up = std::make_shared<Guarded<double>>(0.0);
    state.limit_down = std::make_shared<Guarded<double>>(0.0);
    state.luld_connected = std::make_shared<std::atomic<bool>>(false);
    state.luld_enabled = std::make_shared<std::atomic<bool>>(options.luld_enabled);
    state.chart_enabled = std::make_shared<std::atomic<bool>>(options.chart_enabled);
    state.price_history = std::make_shared<Guarded<PriceHistory>>();
    return state;
}

}  // namespace bookwatch
