// bookwatch-sim's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/io/command_line.hpp"

namespace bookwatch {

inline constexpr std::uint16_t SIM_DEFAULT_PORT = 30083;
inline constexpr std::uint32_t SIM_DEFAULT_RATE = 20;
inline constexpr std::uint32_t SIM_MAX_RATE = 1000000;

struct SimOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = SIM_DEFAULT_PORT;  // 0: any free port
    std::optional<std::uint64_t> seed;      // absent: a random one, and the wall clock
    std::uint32_t rate = SIM_DEFAULT_RATE;  // depth messages per second per L2 connection
    // --rate max: pre-encoded depth updates, as fast as each connection takes
    // them; `rate` is then unused.
    bool max_rate = false;
    std::optional<std::string> api_key;
    // --replay FILE: every connection is sent the recorded session's messages
    // instead of the market (no seed, no rate).
    std::optional<std::string> replay;
    double speed = 1.0;  // of the recorded pace; REPLAY_MAX_SPEED for "max"
    bool loop = false;   // the recording starts over at its end
};

// Parses the process arguments (argv[0] included). Numbers are plain
// decimals; --rate lies between 1 and SIM_MAX_RATE, or is "max"; --speed
// lies between 0.25 and 64, or is "max". --speed and --loop need --replay,
// which excludes --seed and --rate.
std::variant<SimOptions, ParserExit> parse_sim_args(const std::vector<std::string>& argv);

}  // namespace bookwatch
