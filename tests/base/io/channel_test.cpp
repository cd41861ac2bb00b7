/*
 * Runs channel ends inside coroutines on a Runtime and observes them from the test's own thread,
 * through promises and atomic counters. A send yields nullopt when its record was taken, and the
 * record itself once the receiver is gone; a receive yields nullopt once the sender is gone and
 * the queue is drained. Helpers that own an end close the channel when their frame goes, while
 * those given a pointer leave the closing to the test. One test leaves tasks waiting for good and
 * checks that ending the TaskScope destroys them.
 */
#include "base/io/channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/io/runtime.hpp"
#include "base/io/task_scope.hpp"

namespace bookwatch {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// How long a test waits for something that should happen before calling it
// a hang.
constexpr auto PATIENCE = 20s;
// How long a test lets a task run on so that it reaches the wait it is about
// to enter. Only the path a test exercises depends on it, never its outcome.
constexpr auto SETTLE = 50ms;

std::unique_ptr<Runtime> make_runtime() {
    auto runtime = Runtime::create(2);
    // EXPECT and not ASSERT, since ASSERT returns without a value and so cannot stand in a
    // function that returns one.
    EXPECT_TRUE(runtime);
    return std::move(runtime).value();
}

// Bounds the wait, where get() on a task that hangs would block the test run for good. It does not
// consume the result, so the caller can still call get() once.
template <class T>
bool ready(std::future<T>& future) {
    return future.wait_for(PATIENCE) == std::future_status::ready;
}

// Polls for conditions that no promise announces. The condition runs on the test's thread while
// tasks change what it reads, so it should read atomics.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Counts live task frames: a destroyed frame decrements it.
struct LiveGuard {
    // Built in the coroutine's body, so a task counts only from when it first runs. The counter is
    // held by reference and must outlive the frame.
    explicit LiveGuard(std::atomic<int>& live) : live_(live) { ++live_; }
    ~LiveGuard() { --live_; }
    std::atomic<int>& live_;
};

// A record whose text is short enough for the string's inline buffer for
// some sequence numbers and far longer for others.
struct Quote {
    int seq = 0;
    std::string text;
    bool operator==(const Quote&) const = default;
};

// Builds the same text for the same number each time, so a test can work out the expected record
// again instead of keeping it. For example 14 is a multiple of 7 and gets length 14 % 10 = 4:
// "14:" plus one letter, 'a' + (3 * 7 + 14) % 26 = 'j'. 8 gets 20 + 8 = 28 characters. A prefix
// already longer than the length, as for 70 with length 0, is left whole.
std::string text_for(int seq) {
    std::string text = std::to_string(seq) + ":";
    const auto length = static_cast<std::size_t>(seq % 7 == 0 ? seq % 10 : 20 + seq % 300);
    while (text.size() < length) {
        text += static_cast<char>('a' + (text.size() * 7 + static_cast<std::size_t>(seq)) % 26);
    }
    return text;
}

// Coroutines take what they use as parameters, which live in their frames; a
// capturing lambda would leave them pointing into a destroyed closure.

template <class T>
asio::awaitable<void> send_all(Sender<T> sender, std::vector<T> records) {
    // The sender lives in this frame, so the channel closes when the loop ends, which is what lets
    // the receiving task finish. A record handed back means the receiver is gone, and the rest
    // need not be tried.
    for (auto& record : records) {
        auto back = co_await sender.send(std::move(record));
        if (back) {
            co_return;
        }
    }
}

// Fulfils the promise only after the channel has closed and been drained, so a ready future also
// shows that the sender was let go.
template <class T>
asio::awaitable<void> receive_all(Receiver<T> receiver, std::promise<std::vector<T>>* done) {
    std::vector<T> records;
    for (;;) {
        auto record = co_await receiver.receive();
        if (!record) {
            break;
        }
        records.push_back(std::move(*record));
    }
    done->set_value(std::move(records));
}

// As receive_all, a batch at a time; `largest` is the largest batch.
asio::awaitable<void> receive_batches(Receiver<std::string> receiver, std::size_t* largest,
                                      std::promise<std::vector<std::string>>* done) {
    std::vector<std::string> records;
    std::vector<std::string> batch;
    for (;;) {
        // Emptied on each turn so that the size taken below is that of this batch alone.
        batch.clear();
        if (!co_await receiver.receive_all(batch)) {
            break;
        }
        *largest = std::max(*largest, batch.size());
        for (std::string& record : batch) {
            records.push_back(std::move(record));
        }
    }
    done->set_value(std::move(records));
}

// Sends `values` in order, recording what each send hands back.
asio::awaitable<void> send_each(Sender<int>* sender, std::vector<int> values,
                                std::atomic<int>* begun,
                                std::promise<std::vector<std::optional<int>>>* done) {
    // Unlike send_all, goes on after a failed send, so the results show what happened to each
    // value. The sender is borrowed: the channel stays open afterwards, and the end must stay in
    // place until the promise is met.
    std::vector<std::optional<int>> results;
    for (int value : values) {
        // Counted before the send, so a count of 3 says that the third send is about to start, not
        // that it is already waiting.
        ++*begun;
        results.push_back(co_await sender->send(value));
    }
    done->set_value(std::move(results));
}

// Counts a send only once it has completed, so `sent` is the number of records the channel has
// accepted.
asio::awaitable<void> send_counting(Sender<int> sender, int count, std::atomic<int>* sent) {
    for (int i = 0; i < count; ++i) {
        auto back = co_await sender.send(i);
        if (back) {
            co_return;
        }
        ++*sent;
    }
}

// Makes exactly `count` receives and does not stop at a closed channel, so a test can see that
// nullopt is repeated. The receiver is borrowed and can be lent to another task once the promise
// is met.
asio::awaitable<void> receive_some(Receiver<int>* receiver, int count, std::atomic<int>* begun,
                                   std::promise<std::vector<std::optional<int>>>* done) {
    std::vector<std::optional<int>> results;
    for (int i = 0; i < count; ++i) {
        ++*begun;
        results.push_back(co_await receiver->receive());
    }
    done->set_value(std::move(results));
}

// The upper end is left out: ints(0, 5) gives 0, 1, 2, 3, 4.
std::vector<int> ints(int from, int to) {
    std::vector<int> values;
    for (int i = from; i < to; ++i) {
        values.push_back(i);
    }
    return values;
}

TEST(Channel, KeepsTheOrderOfManyRecords) {
    auto runtime = make_runtime();
    std::promise<std::vector<int>> received;
    // Declared after the promise, so the scope ends first and no task is left holding a pointer to
    // a destroyed promise.
    TaskScope scope(*runtime);
    auto [sender, receiver] = make_channel<int>(scope.executor(), 1000);
    scope.spawn(receive_all(std::move(receiver), &received));
    scope.spawn(send_all(std::move(sender), ints(0, 100000)));

    auto future = received.get_future();
    ASSERT_TRUE(ready(future));
    EXPECT_TRUE(future.get() == ints(0, 100000));
}

TEST(Channel, CarriesStringRecordsIntact) {
    auto runtime = make_runtime();
    std::promise<std::vector<Quote>> received;
    TaskScope scope(*runtime);
    std::vector<Quote> quotes;
    for (int seq = 0; seq < 20000; ++seq) {
        quotes.push_back({seq, text_for(seq)});
    }
    // With 20000 records through 16 places, short and long strings follow each other in the same
    // storage.
    auto [sender, receiver] = make_channel<Quote>(scope.executor(), 16);
    scope.spawn(receive_all(std::move(receiver), &received));
    // Passes a copy, because the originals are needed for the comparison below.
    scope.spawn(send_all(std::move(sender), quotes));

    auto future = received.get_future();
    ASSERT_TRUE(ready(future));
    const auto got = future.get();
    // Stops the test on a wrong count, as the loop indexes both vectors by the same range.
    ASSERT_EQ(got.size(), quotes.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], quotes[i]) << "record " << i;
    }
}

// Every record arrives once, in order, across many turns of the ring, and a
// batch never holds more than the channel does.
TEST(Channel, ReceivingEverythingQueuedKeepsTheOrderAndEndsClosed) {
    // Capacity 1 hands over one record at a time, 7 does not divide 3000 and so ends partway
    // round, and 1000 leaves room for large batches.
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
        SCOPED_TRACE(capacity);
        auto runtime = make_runtime();
        std::promise<std::vector<std::string>> received;
        // A plain variable written by the task. It is read only after the promise is met and the
        // scope has ended, so the two threads do not touch it at once.
        std::size_t largest = 0;
        {
            TaskScope scope(*runtime);
            std::vector<std::string> records;
            for (int seq = 0; seq < 3000; ++seq) {
                records.push_back(text_for(seq));
            }
            auto [sender, receiver] = make_channel<std::string>(scope.executor(), capacity);
            scope.spawn(receive_batches(std::move(receiver), &largest, &received));
            scope.spawn(send_all(std::move(sender), std::move(records)));
            auto future = received.get_future();
            ASSERT_TRUE(ready(future));
            const auto got = future.get();
            ASSERT_EQ(got.size(), 3000u);
            for (int seq = 0; seq < 3000; ++seq) {
                ASSERT_EQ(got[seq], text_for(seq));
            }
        }
        // Only bounds are checked, since the size of a batch depends on how the two tasks happen
        // to interleave.
        EXPECT_GE(largest, 1u);
        EXPECT_LE(largest, capacity);
    }
}

// unique_ptr cannot be copied, so this compiles only while the channel moves records at every
// step, including when a send hands one back.
TEST(Channel, MovesMoveOnlyRecords) {
    auto runtime = make_runtime();
    std::promise<std::vector<std::unique_ptr<std::string>>> received;
    TaskScope scope(*runtime);
    std::vector<std::unique_ptr<std::string>> records;
    for (int seq = 0; seq < 100; ++seq) {
        records.push_back(std::make_unique<std::string>(text_for(seq)));
    }
    auto [sender, receiver] = make_channel<std::unique_ptr<std::string>>(scope.executor(), 4);
    scope.spawn(receive_all(std::move(receiver), &received));
    scope.spawn(send_all(std::move(sender), std::move(records)));

    auto future = received.get_future();
    ASSERT_TRUE(ready(future));
    const auto got = future.get();
    ASSERT_EQ(got.size(), 100u);
    for (int seq = 0; seq < 100; ++seq) {
        // A null pointer would mean that the slot arrived but its record did not; stopping here
        // also avoids dereferencing it.
        ASSERT_TRUE(got[seq]);
        EXPECT_EQ(*got[seq], text_for(seq));
    }
}

// One send more than the channel holds must wait until a receive makes room. With capacity 5,
// sends 0 to 4 complete and 5 waits; receiving 0 lets it in and `sent` becomes 6; then 1 to 5
// arrive, followed by nullopt.
TEST(Channel, AFullChannelMakesTheSenderWait) {
    struct Case {
        std::size_t capacity;
        int holds;
    };
    // A capacity of 0 is taken as 1: otherwise no send could ever complete.
    for (const Case& test : {Case{0, 1}, Case{1, 1}, Case{5, 5}}) {
        // Named, not bound: the lambdas below capture them.
        const std::size_t capacity = test.capacity;
        const int holds = test.holds;
        SCOPED_TRACE(capacity);
        auto runtime = make_runtime();
        std::atomic<int> sent{0};
        std::atomic<int> begun{0};
        std::promise<std::vector<std::optional<int>>> first, rest;
        TaskScope scope(*runtime);
        auto [sender, receiver] = make_channel<int>(scope.executor(), capacity);
        scope.spawn(send_counting(std::move(sender), holds + 1, &sent));

        ASSERT_TRUE(eventually([&] { return sent.load() == holds; }));
        // Gives an extra send time to complete, so that the unchanged count below means something.
        std::this_thread::sleep_for(SETTLE);
        EXPECT_EQ(sent.load(), holds);

        // The receiver stays with the test and is lent to two tasks in turn. The second starts
        // only after the first has met its promise, so they never receive at the same time.
        scope.spawn(receive_some(&receiver, 1, &begun, &first));
        auto first_future = first.get_future();
        ASSERT_TRUE(ready(first_future));
        EXPECT_EQ(first_future.get(), std::vector<std::optional<int>>{0});
        ASSERT_TRUE(eventually([&] { return sent.load() == holds + 1; }));

        // The rest in order, then closed: the producer has ended.
        scope.spawn(receive_some(&receiver, holds + 1, &begun, &rest));
        auto rest_future = rest.get_future();
        ASSERT_TRUE(ready(rest_future));
        std::vector<std::optional<int>> expected;
        for (int i = 1; i <= holds; ++i) {
            expected.push_back(i);
        }
        expected.push_back(std::nullopt);
        EXPECT_EQ(rest_future.get(), expected);
    }
}

TEST(Channel, TheReceiverDrainsQueuedRecordsAfterTheSenderIsGone) {
    auto runtime = make_runtime();
    std::atomic<int> begun{0};
    std::promise<std::vector<std::optional<int>>> sends, received;
    TaskScope scope(*runtime);
    auto [sender_end, receiver] = make_channel<int>(scope.executor(), 10);
    // Held in an optional so that the test can destroy this end at a moment of its choosing with
    // reset().
    std::optional<Sender<int>> sender(std::move(sender_end));
    scope.spawn(send_each(&*sender, ints(0, 5), &begun, &sends));
    auto sends_future = sends.get_future();
    // All five sends fit into ten places and need no receiver. They must be finished before the
    // reset, because the task works through a pointer to the sender.
    ASSERT_TRUE(ready(sends_future));
    sender.reset();

    // Two receives more than there are records: the closed result must come again, not just once.
    scope.spawn(receive_some(&receiver, 7, &begun, &received));
    auto future = received.get_future();
    ASSERT_TRUE(ready(future));
    EXPECT_EQ(future.get(),
              (std::vector<std::optional<int>>{0, 1, 2, 3, 4, std::nullopt, std::nullopt}));
}

// With capacity 2, values 0 and 1 are queued and 2 waits. Letting the receiver go wakes that send
// with its record, and 3 and 4 come straight back. Nothing ever receives 0 and 1, yet their sends
// report nullopt: it means queued, not delivered.
TEST(Channel, AWaitingSendFailsWhenTheReceiverGoes) {
    auto runtime = make_runtime();
    std::atomic<int> begun{0};
    std::promise<std::vector<std::optional<int>>> sends;
    TaskScope scope(*runtime);
    auto [sender, receiver_end] = make_channel<int>(scope.executor(), 2);
    std::optional<Receiver<int>> receiver(std::move(receiver_end));
    scope.spawn(send_each(&sender, ints(0, 5), &begun, &sends));

    // The third send finds the channel full.
    ASSERT_TRUE(eventually([&] { return begun.load() == 3; }));
    std::this_thread::sleep_for(SETTLE);
    receiver.reset();

    auto future = sends.get_future();
    ASSERT_TRUE(ready(future));
    // The waiting send and every later one hand their records back.
    EXPECT_EQ(future.get(), (std::vector<std::optional<int>>{std::nullopt, std::nullopt, 2, 3, 4}));
}

TEST(Channel, ASendFailsOnceTheReceiverIsGone) {
    auto runtime = make_runtime();
    std::atomic<int> begun{0};
    std::promise<std::vector<std::optional<int>>> before, after;
    TaskScope scope(*runtime);
    auto [sender, receiver_end] = make_channel<int>(scope.executor(), 4);
    std::optional<Receiver<int>> receiver(std::move(receiver_end));
    // Takes one of four places, so the later sends still find room and can fail only because the
    // receiver is gone.
    scope.spawn(send_each(&sender, {6}, &begun, &before));
    auto before_future = before.get_future();
    ASSERT_TRUE(ready(before_future));
    EXPECT_EQ(before_future.get(), std::vector<std::optional<int>>{std::nullopt});
    receiver.reset();

    scope.spawn(send_each(&sender, {7, 8}, &begun, &after));
    auto after_future = after.get_future();
    ASSERT_TRUE(ready(after_future));
    EXPECT_EQ(after_future.get(), (std::vector<std::optional<int>>{7, 8}));
}

// The receive waits on an empty channel, so nothing but the sender's end can wake it.
TEST(Channel, AWaitingReceiveEndsClosedWhenTheSenderGoes) {
    auto runtime = make_runtime();
    std::atomic<int> begun{0};
    std::promise<std::vector<std::optional<int>>> received;
    TaskScope scope(*runtime);
    auto [sender_end, receiver] = make_channel<int>(scope.executor(), 4);
    std::optional<Sender<int>> sender(std::move(sender_end));
    scope.spawn(receive_some(&receiver, 1, &begun, &received));

    ASSERT_TRUE(eventually([&] { return begun.load() == 1; }));
    std::this_thread::sleep_for(SETTLE);
    sender.reset();

    auto future = received.get_future();
    ASSERT_TRUE(ready(future));
    EXPECT_EQ(future.get(), std::vector<std::optional<int>>{std::nullopt});
}

TEST(Channel, MoveAssigningAnEndClosesTheChannelItHeld) {
    auto runtime = make_runtime();
    std::atomic<int> begun{0};
    TaskScope scope(*runtime);

    // A receiver given another channel's end lets go of its own channel, whose
    // sender then gets its record back, and receives from the new one.
    auto [old_sender, receiver] = make_channel<int>(scope.executor(), 1);
    auto [new_sender, new_receiver] = make_channel<int>(scope.executor(), 1);
    // Drops the last receiver of the old channel, so sending 1 there hands it back, while 2 goes
    // through the new channel to this same variable.
    receiver = std::move(new_receiver);
    std::promise<std::vector<std::optional<int>>> old_sends, new_sends, received;
    scope.spawn(send_each(&old_sender, {1}, &begun, &old_sends));
    scope.spawn(send_each(&new_sender, {2}, &begun, &new_sends));
    scope.spawn(receive_some(&receiver, 1, &begun, &received));
    auto old_future = old_sends.get_future();
    auto new_future = new_sends.get_future();
    auto received_future = received.get_future();
    ASSERT_TRUE(ready(old_future));
    ASSERT_TRUE(ready(new_future));
    ASSERT_TRUE(ready(received_future));
    EXPECT_EQ(old_future.get(), std::vector<std::optional<int>>{1});
    EXPECT_EQ(new_future.get(), std::vector<std::optional<int>>{std::nullopt});
    EXPECT_EQ(received_future.get(), std::vector<std::optional<int>>{2});

    // A sender given another channel's end closes its own channel: its
    // receiver takes what was queued, then learns it is closed.
    auto [sender, old_receiver] = make_channel<int>(scope.executor(), 1);
    auto [other_sender, other_receiver] = make_channel<int>(scope.executor(), 1);
    std::promise<std::vector<std::optional<int>>> queued, drained;
    scope.spawn(send_each(&sender, {3}, &begun, &queued));
    auto queued_future = queued.get_future();
    // The send has to be over before the assignment below, for two reasons: 3 must already be
    // queued, and the task uses the very variable that is assigned to.
    ASSERT_TRUE(ready(queued_future));
    EXPECT_EQ(queued_future.get(), std::vector<std::optional<int>>{std::nullopt});
    sender = std::move(other_sender);
    scope.spawn(receive_some(&old_receiver, 2, &begun, &drained));
    auto drained_future = drained.get_future();
    ASSERT_TRUE(ready(drained_future));
    EXPECT_EQ(drained_future.get(), (std::vector<std::optional<int>>{3, std::nullopt}));
}

// Tasks that end up waiting forever, for the teardown cases. `held` keeps
// other channel ends alive in the same frame.
asio::awaitable<void> send_forever(Sender<std::string> sender,
                                   [[maybe_unused]] std::shared_ptr<void> held,
                                   std::atomic<int>* live, std::atomic<int>* attempts) {
    // A local of the frame, so its destructor runs even when the frame is destroyed in the middle
    // of a wait.
    LiveGuard guard(*live);
    for (int seq = 0;; ++seq) {
        // Counted before the send: with capacity 3, a count of 4 means that three records are
        // queued and the fourth send has been reached.
        ++*attempts;
        // Starting at 100 makes the first four texts 120 to 123 characters long, so both the
        // queued records and the waiting one own heap memory that the teardown has to release.
        auto back = co_await sender.send(text_for(seq + 100));
        if (back) {
            co_return;
        }
    }
}

asio::awaitable<void> receive_forever(Receiver<std::string> receiver,
                                      [[maybe_unused]] std::shared_ptr<void> held,
                                      std::atomic<int>* live, std::atomic<int>* attempts) {
    LiveGuard guard(*live);
    for (;;) {
        ++*attempts;
        auto record = co_await receiver.receive();
        if (!record) {
            co_return;
        }
    }
}

// Keeps a channel end alive in a suspended frame without using it. The timer is far longer than
// any test, so in practice the frame goes only when the scope ends.
asio::awaitable<void> hold([[maybe_unused]] std::shared_ptr<void> held, std::atomic<int>* live) {
    LiveGuard guard(*live);
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(24));
    // as_tuple returns a cancelled wait as a value instead of throwing it out of the coroutine.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Hides the type of an end so that one parameter can hold either a sender or a receiver. The
// shared_ptr<void> still remembers how to destroy the End, so the channel closes properly when the
// last reference goes.
template <class End>
std::shared_ptr<void> share(End end) {
    return std::make_shared<End>(std::move(end));
}

// Which side is suspended on a channel at the moment the scope ends.
enum class Waiting { sender, receiver, both };

TEST(Channel, EndingTheScopeDestroysWaitingTasks) {
    constexpr std::size_t capacity = 3;
    for (const auto waiting : {Waiting::sender, Waiting::receiver, Waiting::both}) {
        SCOPED_TRACE(static_cast<int>(waiting));
        auto runtime = make_runtime();
        std::atomic<int> live{0};
        for (int iteration = 0; iteration < 10; ++iteration) {
            std::atomic<int> sends{0};
            std::atomic<int> receives{0};
            {
                TaskScope scope(*runtime);
                // Nobody receives from the first channel, so it fills up, and nobody sends on the
                // second, so it stays empty.
                auto [full_sender, full_receiver] =
                    make_channel<std::string>(scope.executor(), capacity);
                auto [empty_sender, empty_receiver] =
                    make_channel<std::string>(scope.executor(), capacity);
                switch (waiting) {
                    case Waiting::sender:
                        scope.spawn(send_forever(std::move(full_sender), nullptr, &live, &sends));
                        // The other end has to live in a task. Left in the local variable, which
                        // is destroyed before the scope, it would close the channel and let the
                        // sender return on its own before the teardown under test.
                        scope.spawn(hold(share(std::move(full_receiver)), &live));
                        break;
                    case Waiting::receiver:
                        scope.spawn(
                            receive_forever(std::move(empty_receiver), nullptr, &live, &receives));
                        scope.spawn(hold(share(std::move(empty_sender)), &live));
                        break;
                    // Whichever frame is destroyed first closes the channel that the other is
                    // still waiting on, in the middle of the teardown.
                    case Waiting::both:
                        // Each waiting frame holds the other end of the
                        // channel the other frame waits on.
                        scope.spawn(send_forever(std::move(full_sender),
                                                 share(std::move(empty_sender)), &live, &sends));
                        scope.spawn(receive_forever(std::move(empty_receiver),
                                                    share(std::move(full_receiver)), &live,
                                                    &receives));
                        break;
                }
                const bool sender_waits = waiting != Waiting::receiver;
                const bool receiver_waits = waiting != Waiting::sender;
                // Waits until both tasks run and have reached the operation that cannot complete:
                // the fourth send into three places, the first receive from an empty channel.
                ASSERT_TRUE(eventually([&] {
                    return live.load() == 2 &&
                           (!sender_waits || sends.load() == static_cast<int>(capacity) + 1) &&
                           (!receiver_waits || receives.load() == 1);
                }));
                std::this_thread::sleep_for(SETTLE);
            }
            // Read at once, without polling: the scope's destructor must not return before both
            // frames are gone.
            EXPECT_EQ(live.load(), 0);
        }
    }
}

// Each value equals its position, so the consumer can check the order without a list of expected
// records.
asio::awaitable<void> produce(Sender<long> sender, long count) {
    for (long i = 0; i < count; ++i) {
        auto back = co_await sender.send(i);
        if (back) {
            co_return;
        }
    }
}

// Totals kept in place of the records themselves.
struct Tally {
    long count = 0;
    long out_of_order = 0;
};

asio::awaitable<void> consume(Receiver<long> receiver, std::promise<Tally>* done) {
    Tally tally;
    for (;;) {
        auto record = co_await receiver.receive();
        if (!record) {
            break;
        }
        // The expected value is the number of records received so far. If 5 were lost, 6 would
        // arrive at a count of 5, and every later record would be counted as out of order too.
        if (*record != tally.count) {
            ++tally.out_of_order;
        }
        ++tally.count;
    }
    done->set_value(tally);
}

// A small channel and many records make the two sides meet a full or an empty queue again and
// again. The right count with none out of order means that 0 to 199999 each came once, in
// sequence.
TEST(Channel, AProducerAndAConsumerRunConcurrently) {
    constexpr long count = 200000;
    auto runtime = make_runtime();
    std::promise<Tally> done;
    TaskScope scope(*runtime);
    auto [sender, receiver] = make_channel<long>(scope.executor(), 16);
    scope.spawn(consume(std::move(receiver), &done));
    scope.spawn(produce(std::move(sender), count));

    auto future = done.get_future();
    ASSERT_TRUE(ready(future));
    const auto tally = future.get();
    EXPECT_EQ(tally.count, count);
    EXPECT_EQ(tally.out_of_order, 0);
}

}  // namespace
}  // namespace bookwatch
