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

#include "base/steady_time.hpp"
#include "feed/wire/link_health.hpp"

namespace bookwatch {

class LinkActivity {
public:
    using Clock = std::chrono::steady_clock;

    // Counts one data message (never a ping or a status message). Two
    // relaxed atomic stores: it runs once per message.
    void note_data(SteadyTime now) {
        data_messages_.fetch_add(1, std::memory_order_relaxed);
        last_data_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    }

    // A connection is up: its start counts as data, the failure is over.
    void note_connected(SteadyTime now);

    // An attempt failed or a connection ended; the next attempt starts at
    // `retry_at`, or none follows while the feed is switched off.
    void note_failure(std::string brief, std::optional<SteadyTime> retry_at);

    // The next attempt is under way (its pause is over).
    void note_attempt();

    // The feed is switched off: no attempt follows until it is switched on.
    void note_switched_off();

    // All but `connected` and `rate`, which the frame adds.
    LinkHealth read() const;

private:
    std::atomic<std::uint64_t> data_messages_{0};
    std::atomic<Clock::rep> last_data_{0};  // since the clock's epoch; 0 = none
    mutable std::mutex mutex_;
    std::string failure_;
    std::optional<SteadyTime> retry_at_;
};

}  // namespace bookwatch
