// One feed link as a frame sees it: the feed client's activity (how many data
// messages came and when the last one came, why the last attempt failed and
// when the next one starts), which the client writes and LinkActivity::read
// gives, and what the frame adds to it: whether the link is up, and the rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/steady_time.hpp"

namespace bookwatch {

struct LinkHealth {
    // Set by the frame, from the feed's connected flag.
    bool connected = false;
    std::uint64_t data_messages = 0;
    // The last data message, or the start of the connection when none came
    // on it yet; none before the first connection.
    std::optional<SteadyTime> last_data{};
    // A few words on why the last attempt failed or the last connection
    // ended; empty before the first failure and while connected.
    std::string failure{};
    // When the next attempt starts; none while connected or attempting.
    std::optional<SteadyTime> retry_at{};
    // Data messages per second over the last second, set by the frame.
    double rate = 0.0;
};

}  // namespace bookwatch
