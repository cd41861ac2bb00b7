// What the feed client tests share: collecting a channel's records on a
// task, reading the captured log, and short pauses.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/io/channel.hpp"
#include "feed/link/feed_timing.hpp"
#include "support/log_capture.hpp"

namespace bookwatch::testing {

using namespace std::chrono_literals;

// Records a task took from a channel, readable from the test thread.
template <class T>
class Collected {
public:
    void add(T record) {
        {
            std::lock_guard lock(mutex_);
            records_.push_back(std::move(record));
        }
        changed_.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }
    std::vector<T> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout = 10s) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return records_.size() >= count; });
    }
    bool wait_for_closed(std::chrono::milliseconds timeout = 10s) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return closed_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<T> records_;
    bool closed_ = false;
};

// Takes every record of `receiver` into `out` until the channel closes.
template <class T>
boost::asio::awaitable<void> collect(Receiver<T> receiver, std::shared_ptr<Collected<T>> out) {
    while (auto record = co_await receiver.receive()) {
        out->add(std::move(*record));
    }
    out->close();
}

// Timing for tests: the product's pauses shortened.
inline FeedTiming fast_timing() {
    FeedTiming timing;
    timing.reconnect_pause = 200ms;
    timing.luld_poll = 50ms;
    timing.limits.handshake_timeout = 3s;
    return timing;
}

// The captured log lines without their time stamps: "<level> <target>: <message>",
// the level right-aligned in five columns.
std::vector<std::string> messages(const log::CapturedLines& captured);

// Polls `condition` until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

}  // namespace bookwatch::testing
