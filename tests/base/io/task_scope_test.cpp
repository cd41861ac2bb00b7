/*
 * Runs coroutines in a TaskScope on the worker threads of a Runtime and checks what is left when
 * the scope ends. The tasks report through promises, and LiveGuard counts the frames that are
 * alive. The count is read right after a scope's closing brace, so the scope's destructor must not
 * return before its tasks are destroyed. The runtime is made before the scopes that use it and
 * outlives them.
 */
#include "base/io/task_scope.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace bookwatch {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Counts how many task frames are alive: destroyed frames decrement it.
struct LiveGuard {
    // The counter is atomic because frames start and end on worker threads while the test thread
    // reads it. It must outlive the frames that refer to it.
    explicit LiveGuard(std::atomic<int>& live) : live_(live) { ++live_; }
    ~LiveGuard() { --live_; }
    std::atomic<int>& live_;
};

asio::awaitable<void> wait_forever(std::atomic<int>& live, std::promise<void>* started) {
    // Constructed before started is signalled, so a test that has waited for the promise already
    // sees this frame in the count.
    LiveGuard guard(live);
    // A day outlasts the test, so the wait does not run out by itself: the frame goes away because
    // its scope ends.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(24));
    if (started) {
        started->set_value();
    }
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> report_thread(std::promise<std::thread::id>& ran_on) {
    ran_on.set_value(std::this_thread::get_id());
    co_return;
}

asio::awaitable<void> fail() {
    // The co_return below is never reached, but it makes this function a coroutine. Without it the
    // exception would be thrown by the call itself, on the test's thread, before spawn had a task
    // to run.
    throw std::runtime_error("broken");
    co_return;
}

asio::awaitable<void> signal_after(std::chrono::milliseconds delay, std::promise<void>& done) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    done.set_value();
}

asio::awaitable<void> post_forever(std::atomic<long>& turns, std::atomic<int>& live) {
    LiveGuard guard(live);
    for (;;) {
        ++turns;
        // Each turn goes back through the executor's queue, so tasks that outnumber the workers
        // still get their turns, and the loop has a suspension point where it can be ended.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
}

// Coroutines take what they use as parameters, which live in their frames;
// a capturing lambda would leave them pointing into a destroyed closure.
std::unique_ptr<Runtime> make_runtime(unsigned workers = 2) {
    auto runtime = Runtime::create(workers);
    EXPECT_TRUE(runtime);
    return std::move(runtime).value();
}

TEST(TaskScope, TasksRunOnWorkerThreads) {
    // Asking for no workers still gets one.
    for (const unsigned workers : {0u, 1u, 2u}) {
        SCOPED_TRACE(workers);
        auto runtime = make_runtime(workers);
        TaskScope scope(*runtime);
        std::promise<std::thread::id> ran_on;
        scope.spawn(report_thread(ran_on));
        auto future = ran_on.get_future();
        // The ten seconds are just an upper bound for a hang; a passing run waits only until the
        // task has reported.
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        // A different thread id shows that spawn did not run the coroutine inside the caller.
        EXPECT_NE(future.get(), std::this_thread::get_id());
    }
}

TEST(TaskScope, EndingTheScopeDestroysTasksWhereTheyWait) {
    auto runtime = make_runtime();
    std::atomic<int> live{0};
    {
        // The inner block ends the scope while the runtime is still running, so the count below is
        // reached by the scope alone and not by shutting down the workers.
        TaskScope scope(*runtime);
        std::promise<void> first, second;
        scope.spawn(wait_forever(live, &first));
        scope.spawn(wait_forever(live, &second));
        ASSERT_EQ(first.get_future().wait_for(10s), std::future_status::ready);
        ASSERT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_EQ(live.load(), 2);
    }
    EXPECT_EQ(live.load(), 0);
}

TEST(TaskScope, ScopesInSequenceLeaveNoTaskBehind) {
    auto runtime = make_runtime();
    std::atomic<int> live{0};
    for (int iteration = 0; iteration < 20; ++iteration) {
        TaskScope scope(*runtime);
        std::promise<void> started;
        scope.spawn(wait_forever(live, &started));
        // Nothing waits for this second task, so the scope may end before it has started, while it
        // starts or when it already waits. The count must come back to 0 in each case.
        scope.spawn(wait_forever(live, nullptr));
        ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    }
    EXPECT_EQ(live.load(), 0);
}

TEST(TaskScope, AFailingTaskEndsAloneAndTheOthersCarryOn) {
    auto runtime = make_runtime();
    TaskScope scope(*runtime);
    // The exception must stay inside this task: if it got out of a worker thread it would end the
    // process, and if it stopped the scope the timer task below would not signal.
    scope.spawn(fail());
    std::promise<void> later;
    scope.spawn(signal_after(20ms, later));
    EXPECT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
}

TEST(TaskScope, EndingABusyScopeIsSafe) {
    // Tasks that never stop posting work are cut off mid-flight.
    auto runtime = make_runtime();
    // Both counters are declared outside the scopes, since the tasks use them by reference until
    // they are destroyed.
    std::atomic<long> turns{0};
    std::atomic<int> live{0};
    for (int iteration = 0; iteration < 5; ++iteration) {
        TaskScope scope(*runtime);
        for (int task = 0; task < 4; ++task) {
            scope.spawn(post_forever(turns, live));
        }
        // The turns are not reset between scopes, so the mark rises with them: 1000, 2000, up to
        // 5000. This has the tasks in full swing when the scope ends, unless the scope before
        // already went past the mark.
        while (turns.load() < 1000 * (iteration + 1)) {
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(live.load(), 0);
}

}  // namespace
}  // namespace bookwatch
