// The five consumer tasks of one watched symbol: each takes the records of one
// channel, in order, applies them to its members of the shared state (all
// those queued at once, under one lock) and notifies `changed` before it
// takes the next. A consumer ends when its channel reports
// closed (after draining) or when its task scope ends; the members keep their
// last values.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/io/runtime_fwd.hpp"
#include "book/shared/shared_state.hpp"
#include "feed/wire/feed_records.hpp"
#include "feed/wire/luld_wire.hpp"

namespace bookwatch {

struct L2Feed;

boost::asio::awaitable<void> consume_depth(Receiver<DepthUpdate> depth,
                                           SharedGuarded<OrderBook> book,
                                           std::shared_ptr<ChangeSignal> changed);

boost::asio::awaitable<void> consume_trades(Receiver<Trade> trades,
                                            SharedGuarded<PriceHistory> price_history,
                                            SharedGuarded<TradeTape> trade_tape,
                                            std::shared_ptr<ChangeSignal> changed,
                                            SharedGuarded<OrderBook> book);

boost::asio::awaitable<void> consume_rt_volume(Receiver<RtVolume> rt_volume,
                                               SharedGuarded<double> total_volume,
                                               SharedGuarded<double> vwap,
                                               std::shared_ptr<ChangeSignal> changed);

boost::asio::awaitable<void> consume_contract_info(
    Receiver<ContractInfo> contract_info, SharedGuarded<std::optional<ContractInfo>> contract,
    std::shared_ptr<ChangeSignal> changed);

boost::asio::awaitable<void> consume_luld(Receiver<LuldBands> luld, SharedGuarded<double> limit_up,
                                          SharedGuarded<double> limit_down,
                                          std::shared_ptr<ChangeSignal> changed);

// Starts the four L2 consumers in `scope` with the feed's receivers.
void spawn_l2_consumers(TaskScope& scope, L2Feed& feed, const SharedState& state);

// Starts the LULD consumer in `scope`.
void spawn_luld_consumer(TaskScope& scope, Receiver<LuldBands> luld, const SharedState& state);

}  // namespace bookwatch
