/*
 * Runs the coroutines that carry feed records from channels into the shared state, and checks what
 * they leave there. A test spawns a consumer on the receiving end and a producer on the sending
 * end, then polls, because the work runs on other threads. When a producer finishes, its sender
 * goes away and the channel closes; the consumer drains it and releases its shared pointers, so a
 * use count of 1 in the state marks the end. Other tests keep the sender alive to watch consumers
 * that are still waiting.
 */
#include "book/shared/consumers.hpp"

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/io/channel.hpp"
#include "base/io/pause.hpp"
#include "base/io/runtime.hpp"
#include "base/io/task_scope.hpp"
#include "feed/link/l2_client.hpp"
#include "feed/link/luld_client.hpp"

namespace bookwatch {
namespace {

using namespace std::chrono_literals;

// Waits until `done` holds, checking often; false after ten seconds.
template <class Predicate>
bool eventually(Predicate done) {
    // The steady clock does not jump when the system time is set, so the limit stays ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The condition is tested before the deadline, so a result that arrives during the last sleep
    // still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The sender and the records are taken by value, so they live in the coroutine and not in the
// caller's expression. When the coroutine ends the sender is destroyed, which closes the channel
// and lets the consumer finish.
template <class T>
boost::asio::awaitable<void> send_all(Sender<T> sender, std::vector<T> records) {
    for (T& record : records) {
        // A true result means the send failed, and later records would have nowhere to go.
        if (co_await sender.send(std::move(record))) {
            co_return;  // receiver gone
        }
    }
}

class ConsumersTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = Runtime::create(2);
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // a scope.
        ASSERT_TRUE(created) << describe_error(created.error());
        runtime_ = std::move(*created);
        scope_.emplace(*runtime_);
    }
    // May run twice, since one test calls it early: resetting an empty optional does nothing.
    void TearDown() override { scope_.reset(); }

    // Valid only between SetUp and TearDown; outside them the optional is empty and must not be
    // dereferenced.
    TaskScope& scope() { return *scope_; }

    // Declared before the runtime and the scope, so it is destroyed after both.
    SharedState state_ = make_shared_state({.symbol = "ABAT", .display_depth = 10});

private:
    // Must stay above scope_: members are destroyed in reverse order, and the scope is built on
    // this runtime.
    std::unique_ptr<Runtime> runtime_;
    std::optional<TaskScope> scope_;
};

// Depth updates whose final book shows whether every one was applied in
// order: position i % 40 ends with the size of its last update.
std::vector<DepthUpdate> depth_sequence(int count) {
    std::vector<DepthUpdate> updates;
    for (int i = 0; i < count; ++i) {
        // 40 is even, so a position keeps its side through all rounds: even positions are bids,
        // odd ones asks.
        const Side side = i % 2 == 0 ? Side::Bid : Side::Ask;
        // Each size occurs once, so a lost or swapped last update shows. With 3000 updates,
        // position 0 is last written at i = 2960, with price 39.60 and size 2961.
        updates.push_back({i % 40, DepthOperation::Update, side, 10.0 + i * 0.01, i + 1, "V"});
    }
    return updates;
}

TEST_F(ConsumersTest, DepthRecordsQueueWhileAFrameHoldsTheBookThenAllApplyInOrder) {
    constexpr int count = 3000;  // more than the channel holds
    auto [sender, receiver] = make_channel<DepthUpdate>(scope().executor(), DEPTH_CHANNEL_CAPACITY);
    scope().spawn(consume_depth(std::move(receiver), state_.book, state_.changed));
    {
        // A long frame: nothing is applied while the book is held, and the
        // producer waits on the full channel instead of losing records.
        auto book = state_.book->lock();
        // Spawned while this thread holds the book, so the consumer cannot apply a record before
        // the block ends.
        scope().spawn(send_all(std::move(sender), depth_sequence(count)));
        // Gives the producer and the consumer time to run into the full channel and the held lock.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(book->update_count(), 0u);
    }
    // Frames keep holding the book now and then while the rest flows in.
    std::uint64_t seen = 0;
    // The lock is released when the lambda returns, and the sleep between two checks gives the
    // consumer its turn at the book.
    ASSERT_TRUE(eventually([&] {
        auto book = state_.book->lock();
        EXPECT_GE(book->update_count(), seen);
        seen = book->update_count();
        std::this_thread::sleep_for(200us);
        return seen == count;
    }));

    // The reference book gets the same updates directly on one thread, so equal rows mean that the
    // channel neither lost nor reordered a record that matters.
    const auto expected = [] {
        OrderBook book("ABAT");
        for (DepthUpdate& update : depth_sequence(count)) {
            book.apply_update(std::move(update));
        }
        return book;
    }();
    auto book = state_.book->lock();
    EXPECT_EQ(book->rows(Side::Bid), expected.rows(Side::Bid));
    EXPECT_EQ(book->rows(Side::Ask), expected.rows(Side::Ask));
}

TEST_F(ConsumersTest, TradesFillTapeAndHistoryOldestDropped) {
    auto [sender, receiver] = make_channel<Trade>(scope().executor(), TRADE_CHANNEL_CAPACITY);
    std::vector<Trade> trades;
    for (int i = 1; i <= 301; ++i) {
        // Price and size both follow i, so each end of the tape and the history tells which trade
        // it is.
        trades.push_back({"10:00:00", 10.0 + i, i, "X"});
    }
    scope().spawn(consume_trades(std::move(receiver), state_.price_history, state_.trade_tape,
                                 state_.changed, state_.book));
    scope().spawn(send_all(std::move(sender), std::move(trades)));

    // Each consumer releases its shares when its drained channel closes.
    ASSERT_TRUE(eventually([&] { return state_.trade_tape.use_count() == 1; }));
    ASSERT_EQ(state_.price_history.use_count(), 1);
    const TradeTape tape = state_.trade_tape->read();
    const PriceHistory history = state_.price_history->read();
    // The tape keeps 200 of the 301 trades, so the first 101 are gone and trade 102 is the oldest.
    ASSERT_EQ(tape.size(), 200u);
    EXPECT_EQ(tape.front().size, 102);
    EXPECT_EQ(tape.back().size, 301);
    // The history keeps 300 prices, so only the first, 11.0, is gone and 12.0 leads.
    ASSERT_EQ(history.size(), 300u);
    EXPECT_EQ(history.front(), 12.0);
    EXPECT_EQ(history.back(), 311.0);
}

// Each print is marked against the book's best prices as the consumer finds
// them: at or above the ask, at or below the bid, or in between.
TEST_F(ConsumersTest, TradesAreMarkedAgainstTheBookWhenApplied) {
    {
        // The block releases the lock before the consumer starts, which needs the book's best
        // prices to mark trades.
        auto book = state_.book->lock();
        book->apply_update({0, DepthOperation::Insert, Side::Bid, 10.00, 100, "A"});
        book->apply_update({1, DepthOperation::Insert, Side::Ask, 10.02, 100, "B"});
    }
    auto [sender, receiver] = make_channel<Trade>(scope().executor(), TRADE_CHANNEL_CAPACITY);
    scope().spawn(consume_trades(std::move(receiver), state_.price_history, state_.trade_tape,
                                 state_.changed, state_.book));
    scope().spawn(send_all(std::move(sender), std::vector<Trade>{{"10:00:00", 10.02, 1, "X"},
                                                                 {"10:00:01", 10.03, 1, "X"},
                                                                 {"10:00:02", 10.01, 1, "X"},
                                                                 {"10:00:03", 10.00, 1, "X"},
                                                                 {"10:00:04", 9.99, 1, "X"}}));
    ASSERT_TRUE(eventually([&] { return state_.trade_tape.use_count() == 1; }));
    const TradeTape tape = state_.trade_tape->read();
    ASSERT_EQ(tape.size(), 5u);
    // In the order sent, against 10.00 bid and 10.02 ask: 10.02 and 10.03 are buys, 10.01 lies
    // between, 10.00 and 9.99 are sells.
    const Aggressor expected[] = {Aggressor::Buyer, Aggressor::Buyer, Aggressor::Unknown,
                                  Aggressor::Seller, Aggressor::Seller};
    for (std::size_t i = 0; i < tape.size(); ++i) {
        EXPECT_EQ(tape[i].aggressor, expected[i]) << i;
    }
}

TEST_F(ConsumersTest, VolumeContractAndBandsKeepTheLastRecord) {
    auto [volume_tx, volume_rx] =
        make_channel<RtVolume>(scope().executor(), RT_VOLUME_CHANNEL_CAPACITY);
    auto [contract_tx, contract_rx] =
        make_channel<ContractInfo>(scope().executor(), CONTRACT_INFO_CHANNEL_CAPACITY);
    auto [luld_tx, luld_rx] = make_channel<LuldBands>(scope().executor(), LULD_CHANNEL_CAPACITY);
    scope().spawn(
        consume_rt_volume(std::move(volume_rx), state_.total_volume, state_.vwap, state_.changed));
    scope().spawn(consume_contract_info(std::move(contract_rx), state_.contract, state_.changed));
    spawn_luld_consumer(scope(), std::move(luld_rx), state_);

    // The second volume replaces the first and is not added to it: the test expects 1600, not
    // 1700.
    scope().spawn(
        send_all(std::move(volume_tx), std::vector<RtVolume>{{100, 10.5}, {1600, 10.25}}));
    scope().spawn(send_all(std::move(contract_tx),
                           std::vector<ContractInfo>{{"First", "A", "B"}, {"Second", "C", "D"}}));
    // Zero bands overwrite the earlier ones like other values, so both limits must end at 0.0.
    scope().spawn(send_all(std::move(luld_tx), std::vector<LuldBands>{{12.5, 10.25}, {0.0, 0.0}}));

    ASSERT_TRUE(eventually([&] {
        // One pointer stands for each of the three consumers; when all are released, the last
        // records are in.
        return state_.total_volume.use_count() == 1 && state_.contract.use_count() == 1 &&
               state_.limit_down.use_count() == 1;
    }));
    EXPECT_EQ(state_.total_volume->read(), 1600.0);
    EXPECT_EQ(state_.vwap->read(), 10.25);
    EXPECT_EQ(state_.contract->read(), (ContractInfo{"Second", "C", "D"}));
    EXPECT_EQ(state_.limit_up->read(), 0.0);
    EXPECT_EQ(state_.limit_down->read(), 0.0);
}

// Sends one record and keeps the channel open, as a live feed does.
template <class T>
boost::asio::awaitable<void> send_one_and_hold(Sender<T> sender, T record) {
    co_await sender.send(std::move(record));
    // Keeps the coroutine, and with it the sender, alive far longer than a test takes; the end of
    // the scope cuts the wait short.
    co_await pause(std::chrono::hours(1));
}

// Looks at the signal without waiting and without clearing it, so repeated checks keep seeing a
// wake until clear() is called. A poll error counts as not readable.
bool readable(const ChangeSignal& signal) {
    pollfd wait{signal.fd(), POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1;
}

// Each consumer, as the program starts them, wakes the screen once its
// record is in the state: a wake before would draw the state without it.
TEST_F(ConsumersTest, EachConsumerWakesTheScreenAfterItsRecordIsApplied) {
    auto depth = make_channel<DepthUpdate>(scope().executor(), 4);
    auto trade = make_channel<Trade>(scope().executor(), 4);
    auto volume = make_channel<RtVolume>(scope().executor(), 4);
    auto contract = make_channel<ContractInfo>(scope().executor(), 4);
    auto luld = make_channel<LuldBands>(scope().executor(), 4);
    // Pairs, not bindings: the lambdas below move the sending ends out.
    L2Feed feed{std::move(depth.second), std::move(trade.second), std::move(volume.second),
                std::move(contract.second), std::make_shared<FeedStatus>()};
    spawn_l2_consumers(scope(), feed, state_);
    spawn_luld_consumer(scope(), std::move(luld.second), state_);
    ChangeSignal& signal = *state_.changed;

    struct Case {
        const char* name;
        // Can be called once only, as it moves the sender out of its pair.
        std::function<void()> send;
        // Tells from the shared state alone whether the record has arrived.
        std::function<bool()> applied;
    };
    const std::vector<Case> cases = {
        {"depth",
         [&] {
             scope().spawn(
                 send_one_and_hold(std::move(depth.first),
                                   DepthUpdate{0, DepthOperation::Insert, Side::Bid, 10.0, 5, ""}));
         },
         [&] { return state_.book->lock()->update_count() == 1; }},
        {"trade",
         [&] {
             scope().spawn(
                 send_one_and_hold(std::move(trade.first), Trade{"10:00:00", 10.0, 3, "X"}));
         },
         [&] { return state_.trade_tape->lock()->size() == 1; }},
        {"volume",
         [&] {
             scope().spawn(send_one_and_hold(std::move(volume.first), RtVolume{100, 10.5}));
         },
         [&] { return state_.total_volume->read() == 100.0; }},
        {"contract",
         [&] {
             scope().spawn(send_one_and_hold(std::move(contract.first),
                                             ContractInfo{"Abat", "Tech", "Software"}));
         },
         [&] { return state_.contract->read().has_value(); }},
        {"bands",
         [&] {
             scope().spawn(send_one_and_hold(std::move(luld.first), LuldBands{12.5, 10.25}));
         },
         [&] { return state_.limit_up->read() == 12.5; }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Must come before the send: a wake left from the case before would end the wait too
        // early, and a clear after the send could erase the wake being tested.
        signal.clear();
        test.send();
        ASSERT_TRUE(eventually([&] { return readable(signal); }));
        // Checked once, with no further waiting, because the record must already be there when the
        // wake is seen.
        EXPECT_TRUE(test.applied());
    }
}

// Sends nothing and only owns the sender, so the consumer waits on a channel that is empty but
// open.
boost::asio::awaitable<void> hold_open(Sender<DepthUpdate> sender) {
    co_await pause(std::chrono::hours(1));
    (void)sender;
}

TEST_F(ConsumersTest, EndingTheScopeEndsWaitingConsumers) {
    auto [sender, receiver] = make_channel<DepthUpdate>(scope().executor(), DEPTH_CHANNEL_CAPACITY);
    scope().spawn(consume_depth(std::move(receiver), state_.book, state_.changed));
    scope().spawn(hold_open(std::move(sender)));
    // One share belongs to the state and at least one to the consumer.
    EXPECT_GE(state_.book.use_count(), 2);
    TearDown();  // the consumer waits on an open channel; the scope takes it down
    // A count of 1 shows that the consumer itself was destroyed and gave its share back.
    EXPECT_EQ(state_.book.use_count(), 1);
}

}  // namespace
}  // namespace bookwatch
