/*
 * Moves records from the feeds' channels into the shared state, with one coroutine for each kind
 * of record. The consume_ functions are not coroutines themselves: they bind the shared handles
 * into a small lambda and return the awaitable of the common loop. The two spawn functions start
 * these tasks in a TaskScope. Receivers are moved, so each channel has one consumer here, while
 * the handles are copied out of the SharedState, which stays usable.
 */
#include "shell/net/consumers.hpp"

#include <optional>
#include <utility>

#include "shell/net/l2_client.hpp"
#include "shell/runtime/channel.hpp"
#include "shell/runtime/task_scope.hpp"

namespace bookwatch {
namespace {

// The loop every consumer runs: take the next record, apply it, until the
// channel reports closed. `apply` takes each lock it needs on its own and
// releases it before the next, and never waits while holding one.
template <class T, class Apply>
boost::asio::awaitable<void> consume(Receiver<T> receiver, Apply apply) {
    // Receiver and lambda are taken by value so that they live in the coroutine's own frame;
    // references would dangle once the consume_ function that built them has returned.
    for (;;) {
        std::optional<T> record = co_await receiver.receive();
        if (!record) {
            co_return;
        }
        apply(std::move(*record));
    }
}

}  // namespace

boost::asio::awaitable<void> consume_depth(Receiver<DepthUpdate> depth,
                                           SharedGuarded<OrderBook> book) {
    return consume(std::move(depth), [book = std::move(book)](DepthUpdate update) {
        // The guard is a temporary, so the lock lasts for this one statement and is gone before
        // the loop waits for the next update.
        book->lock()->apply_update(std::move(update));
    });
}

boost::asio::awaitable<void> consume_trades(Receiver<Trade> trades,
                                            SharedGuarded<PriceHistory> price_history,
                                            SharedGuarded<TradeTape> trade_tape) {
    return consume(std::move(trades), [price_history = std::move(price_history),
                                       trade_tape = std::move(trade_tape)](Trade trade) {
        // The ring buffers drop their oldest entry on a full append.
        price_history->lock()->push_back(trade.price);
        // Comes second because it moves from `trade`, whose price is read above. The two locks are
        // separate, so a reader may see the new price before the trade is on the tape.
        trade_tape->lock()->push_back(std::move(trade));
    });
}

boost::asio::awaitable<void> consume_rt_volume(Receiver<RtVolume> rt_volume,
                                               SharedGuarded<double> total_volume,
                                               SharedGuarded<double> vwap) {
    return consume(std::move(rt_volume), [total_volume = std::move(total_volume),
                                          vwap = std::move(vwap)](RtVolume record) {
        // Two separate stores: a reader that looks between them finds the new volume beside the
        // previous vwap.
        total_volume->store(record.total_volume);
        vwap->store(record.vwap);
    });
}

boost::asio::awaitable<void> consume_contract_info(
    Receiver<ContractInfo> contract_info, SharedGuarded<std::optional<ContractInfo>> contract) {
    return consume(std::move(contract_info), [contract = std::move(contract)](ContractInfo info) {
        // The whole contract is replaced; nothing of an earlier record is merged in.
        contract->store(std::move(info));
    });
}

boost::asio::awaitable<void> consume_luld(Receiver<LuldBands> luld, SharedGuarded<double> limit_up,
                                          SharedGuarded<double> limit_down) {
    return consume(std::move(luld), [limit_up = std::move(limit_up),
                                     limit_down = std::move(limit_down)](LuldBands bands) {
        limit_up->store(bands.limit_up);
        limit_down->store(bands.limit_down);
    });
}

// Takes the receivers out of `feed`, so call it once per feed: afterwards those four members are
// moved from.
void spawn_l2_consumers(TaskScope& scope, L2Feed& feed, const SharedState& state) {
    scope.spawn(consume_depth(std::move(feed.depth), state.book));
    scope.spawn(consume_trades(std::move(feed.trades), state.price_history, state.trade_tape));
    scope.spawn(consume_rt_volume(std::move(feed.rt_volume), state.total_volume, state.vwap));
    scope.spawn(consume_contract_info(std::move(feed.contract_info), state.contract));
}

void spawn_luld_consumer(TaskScope& scope, Receiver<LuldBands> luld, const SharedState& state) {
    scope.spawn(consume_luld(std::move(luld), state.limit_up, state.limit_down));
}

}  // namespace bookwatch
