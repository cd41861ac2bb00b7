// Runs the anchor client (anchor_client.cpp) against the relay and reads
// its one line of figures.
#pragma once

#include <sched.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace bookwatch::e2e {

struct AnchorFigures {
    double messages_per_second = 0.0;
    double cpu_us_per_message = 0.0;
    double cpu_percent = 0.0;  // of a core
};

// `cpus`: where the anchor runs; anywhere without.
std::variant<AnchorFigures, std::string> run_anchor(const std::string& anchor, std::uint16_t port,
                                                    const std::string& symbol,
                                                    double warmup_seconds, double window_seconds,
                                                    const std::optional<cpu_set_t>& cpus);

}  // namespace bookwatch::e2e
