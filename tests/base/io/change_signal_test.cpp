#include "base/io/change_signal.hpp"

#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace bookwatch {
namespace {

// Whether the signal's descriptor is readable within `wait_ms`.
bool readable(const ChangeSignal& signal, int wait_ms = 0) {
    pollfd wait{signal.fd(), POLLIN, 0};
    return ::poll(&wait, 1, wait_ms) == 1 && (wait.revents & POLLIN) != 0;
}

TEST(ChangeSignal, WakesOnceForAnyNumberOfChangesUntilCleared) {
    struct Case {
        const char* name;
        int notifies_before_clear;
        bool cleared;
        int notifies_after_clear;
        bool readable;
    };
    const Case cases[] = {
        {"fresh", 0, false, 0, false},
        {"one change", 1, false, 0, true},
        {"many changes", 1000, false, 0, true},
        {"cleared", 1000, true, 0, false},
        {"a change after the clear", 3, true, 1, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ChangeSignal signal;
        ASSERT_GE(signal.fd(), 0);
        for (int i = 0; i < test.notifies_before_clear; ++i) {
            signal.notify();
        }
        if (test.cleared) {
            signal.clear();
        }
        for (int i = 0; i < test.notifies_after_clear; ++i) {
            signal.notify();
        }
        EXPECT_EQ(readable(signal), test.readable);
    }
}

// Writers change a counter and notify while the reader clears and reads it,
// as the terminal loop does. A wake lost in the race between a notify and a
// clear would leave the reader waiting with changes it has not seen.
TEST(ChangeSignal, NoChangeGoesUnseenWhileWritersRaceTheReader) {
    constexpr int writers = 3;
    constexpr int changes_each = 20000;
    constexpr int total = writers * changes_each;
    ChangeSignal signal;
    ASSERT_GE(signal.fd(), 0);
    std::atomic<int> changes{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < changes_each; ++i) {
                changes.fetch_add(1);
                signal.notify();
            }
        });
    }
    int seen = 0;
    bool woken = true;
    while (woken) {
        signal.clear();
        seen = changes.load();
        if (seen == total) {
            break;
        }
        // Changes are still to come, or came after the read above: either
        // way a wake is owed.
        woken = readable(signal, 10000);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(seen, total);
}

}  // namespace
}  // namespace bookwatch
