// The simulator's WebSocket server: both endpoints of the market-data
// service on one port, one line on standard output per event. Beast and Asio
// stay inside sim_server.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace bookwatch {

struct SimServerConfig {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::uint64_t seed = 0;
    // True: every connection's trade clock starts at 09:30:00, so a run
    // repeats itself; false: at the wall clock's time of day.
    bool fixed_clock = false;
    std::uint32_t rate = 20;
    // Instead of `rate`: each market's size churn, encoded once, sent as fast
    // as the connection takes it.
    bool max_rate = false;
    std::optional<std::string> api_key;
    // Instead of the markets: the recorded session in this file, at
    // `replay_speed` times the recorded pace (REPLAY_MAX_SPEED: as fast as
    // each connection takes it), from the start again at its end with
    // `replay_loop`. `seed`, `rate` and `max_rate` are then unused.
    std::optional<std::string> replay;
    double replay_speed = 1.0;
    bool replay_loop = false;
};

// Listens, prints "listening HOST:PORT" and "seed N" (with a replay:
// "replay FILE", and "warning ..." when the recording is cut short), and
// serves until SIGINT or SIGTERM, which close every connection and return.
// Fails when it cannot listen, or when the recording to replay cannot be
// read to its end; the recording is read before listening.
Status run_sim_server(const SimServerConfig& config);

}  // namespace bookwatch
