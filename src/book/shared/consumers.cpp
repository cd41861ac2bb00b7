#include "book/shared/consumers.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "base/io/channel.hpp"
#include "base/io/task_scope.hpp"
#include "feed/link/l2_client.hpp"

namespace bookwatch {
namespace {

// The loop every consumer runs: take every record queued, apply them in
// order, tell the screen, until the channel reports closed. `apply` gets the
// whole batch: it takes each lock it needs once for all of it, releases it
// before the next, and never waits while holding one. The batch keeps its
// storage from one turn to the next.
template <class T, class Apply>
boost::asio::awaitable<void> consume(Receiver<T> receiver, std::shared_ptr<ChangeSignal> changed,
                                     Apply apply) {
    std::vector<T> batch;
    for (;;) {
        batch.clear();
        if (!co_await receiver.receive_all(batch)) {
            co_return;
        }
        apply(batch);
        changed->notify();
    }
}

}  // namespace

boost::asio::awaitable<void> consume_depth(Receiver<DepthUpdate> depth,
                                           SharedGuarded<OrderBook> book,
                                           std::shared_ptr<ChangeSignal> changed) {
    return consume(std::move(depth), std::move(changed),
                   [book = std::move(book)](std::vector<DepthUpdate>& updates) {
                       auto locked = book->lock();
                       for (DepthUpdate& update : updates) {
                           locked->apply_update(std::move(update));
                       }
                   });
}

boost::asio::awaitable<void> consume_trades(Receiver<Trade> trades,
                                            SharedGuarded<PriceHistory> price_history,
                                            SharedGuarded<TradeTape> trade_tape,
                                            std::shared_ptr<ChangeSignal> changed,
                                            SharedGuarded<OrderBook> book) {
    return consume(std::move(trades), std::move(changed),
                   [price_history = std::move(price_history), trade_tape = std::move(trade_tape),
                    book = std::move(book)](std::vector<Trade>& batch) {
                       // Each print against the book as it stands when the
                       // batch is applied; one lock at a time.
                       std::optional<double> bid;
                       std::optional<double> ask;
                       {
                           auto locked = book->lock();
                           bid = locked->best_bid();
                           ask = locked->best_ask();
                       }
                       for (Trade& trade : batch) {
                           trade.aggressor = aggressor_of(trade.price, bid, ask);
                       }
                       // The ring buffers drop their oldest entry on a full append.
                       {
                           auto history = price_history->lock();
                           for (const Trade& trade : batch) {
                               history->push_back(trade.price);
                           }
                       }
                       auto tape = trade_tape->lock();
                       for (Trade& trade : batch) {
                           tape->push_back(std::move(trade));
                       }
                   });
}

// Each record of these replaces the one before whole, so a batch comes down
// to its last record.
boost::asio::awaitable<void> consume_rt_volume(Receiver<RtVolume> rt_volume,
                                               SharedGuarded<double> total_volume,
                                               SharedGuarded<double> vwap,
                                               std::shared_ptr<ChangeSignal> changed) {
    return consume(std::move(rt_volume), std::move(changed),
                   [total_volume = std::move(total_volume),
                    vwap = std::move(vwap)](std::vector<RtVolume>& batch) {
                       total_volume->store(batch.back().total_volume);
                       vwap->store(batch.back().vwap);
                   });
}

boost::asio::awaitable<void> consume_contract_info(
    Receiver<ContractInfo> contract_info, SharedGuarded<std::optional<ContractInfo>> contract,
    std::shared_ptr<ChangeSignal> changed) {
    return consume(std::move(contract_info), std::move(changed),
                   [contract = std::move(contract)](std::vector<ContractInfo>& batch) {
                       contract->store(std::move(batch.back()));
                   });
}

boost::asio::awaitable<void> consume_luld(Receiver<LuldBands> luld, SharedGuarded<double> limit_up,
                                          SharedGuarded<double> limit_down,
                                          std::shared_ptr<ChangeSignal> changed) {
    return consume(std::move(luld), std::move(changed),
                   [limit_up = std::move(limit_up),
                    limit_down = std::move(limit_down)](std::vector<LuldBands>& batch) {
                       limit_up->store(batch.back().limit_up);
                       limit_down->store(batch.back().limit_down);
                   });
}

void spawn_l2_consumers(TaskScope& scope, L2Feed& feed, const SharedState& state) {
    scope.spawn(consume_depth(std::move(feed.depth), state.book, state.changed));
    scope.spawn(consume_trades(std::move(feed.trades), state.price_history, state.trade_tape,
                               state.changed, state.book));
    scope.spawn(consume_rt_volume(std::move(feed.rt_volume), state.total_volume, state.vwap,
                                  state.changed));
    scope.spawn(
        consume_contract_info(std::move(feed.contract_info), state.contract, state.changed));
}

void spawn_luld_consumer(TaskScope& scope, Receiver<LuldBands> luld, const SharedState& state) {
    scope.spawn(consume_luld(std::move(luld), state.limit_up, state.limit_down, state.changed));
}

}  // namespace bookwatch
