// What a feed client tells about its link beyond the connected flag: how many
// data messages came and when the last one came, and why the last attempt
// failed and when the next one starts. The client writes it; each frame reads
// it for the health badge.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace bookwatch {

struct LinkReading {
    std::uint64_t data_messages = 0;
    // The last data message, or the start of the connection when none came
    // on it yet; none before the first connection.
    std::optional<std::chrono::steady_clock::time_point> last_data{};
    // A few words on why the last attempt failed or the last connection
    // ended; empty before the first failure and while connected.
    std::string failure{};
    // When the next attempt starts; none while connected or attempting.
    std::optional<std::chrono::steady_clock::time_point> retry_at{};
};

class LinkActivity {
public:
    using Clock = std::chrono::steady_clock;

    // Counts one data message (never a ping or a status message). Two
    // relaxed atomic stores: it runs once per message.
    void note_data(Clock::time_point now) {
        data_messages_.fetch_add(1, std::memory_order_relaxed);
        last_data_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    }

    // A connection is up: its start counts as data, the failure is over.
    void note_connected(Clock::time_point now);

    // An attempt failed or a connection ended; the next attempt starts at
    // `retry_at`, or none follows while the feed is switched off.
    void note_failure(std::string brief, std::optional<Clock::time_point> retry_at);

    // The next attempt is under way (its pause is over).
    void note_attempt();

    // The feed is switched off: no attempt follows until it is switched on.
    void note_switched_off();

    LinkReading read() const;

private:
    std::atomic<std::uint64_t> data_messages_{0};
    std::atomic<Clock::rep> last_data_{0};  // since the clock's epoch; 0 = none
    mutable std::mutex mutex_;
    std::string failure_;
    std::optional<Clock::time_point> retry_at_;
};

}  // namespace bookwatch
