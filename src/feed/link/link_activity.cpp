/*
 * Keeps the data count and last-data time in relaxed atomics, and the failure text and retry time
 * under one mutex. A failure outlives the next attempt and a switch-off, which clear only the
 * retry time. Only a new connection erases it.
 */
#include "feed/link/link_activity.hpp"

#include <utility>

#include "base/steady_time.hpp"

namespace bookwatch {

void LinkActivity::note_connected(SteadyTime now) {
    last_data_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    const std::lock_guard lock(mutex_);
    failure_.clear();
    retry_at_.reset();
}

void LinkActivity::note_failure(std::string brief, std::optional<SteadyTime> retry_at) {
    const std::lock_guard lock(mutex_);
    failure_ = std::move(brief);
    retry_at_ = retry_at;
}

void LinkActivity::note_attempt() {
    const std::lock_guard lock(mutex_);
    retry_at_.reset();
}

void LinkActivity::note_switched_off() {
    const std::lock_guard lock(mutex_);
    retry_at_.reset();
}

LinkHealth LinkActivity::read() const {
    LinkHealth reading;
    reading.data_messages = data_messages_.load(std::memory_order_relaxed);
    if (const Clock::rep last = last_data_.load(std::memory_order_relaxed); last != 0) {
        reading.last_data = SteadyTime(Clock::duration(last));
    }
    // Locked only after the atomics are read, so the count and time may be slightly older than the
    // failure returned with them.
    const std::lock_guard lock(mutex_);
    reading.failure = failure_;
    reading.retry_at = retry_at_;
    return reading;
}

}  // namespace bookwatch
