/*
 * Builds the bundle of separately shared members that the feed side and the terminal loop use for
 * one watched symbol. Feed statuses and a frame clock supplied by the caller are adopted, so both
 * ends look at the same object; absent ones get fresh objects, which keeps those pointers
 * non-null. Recording and replay are passed through as given, so null there stays null.
 */
#include "book/shared/shared_state.hpp"

#include <utility>

namespace bookwatch {
namespace {

std::shared_ptr<FeedStatus> fresh_luld_status(bool enabled) {
    auto status = std::make_shared<FeedStatus>();
    // Relaxed order is enough: no other thread can hold the status before this function returns
    // it.
    status->enabled.store(enabled, std::memory_order_relaxed);
    return status;
}

}  // namespace

SharedState make_shared_state(SharedStateOptions options) {
    SharedState state;
    state.book = std::make_shared<Guarded<OrderBook>>(std::move(options.symbol));
    state.stats = std::make_shared<Guarded<MarketStats>>();
    state.display_depth = std::make_shared<std::atomic<std::size_t>>(options.display_depth);
    state.l2_status =
        options.l2_status ? std::move(options.l2_status) : std::make_shared<const FeedStatus>();
    state.trade_tape = std::make_shared<Guarded<TradeTape>>();
    state.total_volume = std::make_shared<Guarded<double>>(0.0);
    state.vwap = std::make_shared<Guarded<double>>(0.0);
    state.contract = std::make_shared<Guarded<std::optional<ContractInfo>>>();
    state.limit_up = std::make_shared<Guarded<double>>(0.0);
    state.limit_down = std::make_shared<Guarded<double>>(0.0);
    state.luld_status = options.luld_status ? std::move(options.luld_status)
                                            : fresh_luld_status(options.luld_enabled);
    state.chart_enabled = std::make_shared<std::atomic<bool>>(options.chart_enabled);
    state.price_history = std::make_shared<Guarded<PriceHistory>>();
    state.changed = std::make_shared<ChangeSignal>();
    state.frame_clock =
        options.frame_clock ? std::move(options.frame_clock) : std::make_shared<FrameClock>();
    state.recording = std::move(options.recording);
    state.replay = std::move(options.replay);
    return state;
}

}  // namespace bookwatch
