// Runs the anchor client (anchor_client.cpp) against the relay and reads
// its one line of figures.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

namespace bookwatch::e2e {

struct AnchorFigures {
    double messages_per_second = 0.0;
    double cpu_us_per_message = 0.0;
};

std::variant<AnchorFigures, std::string> run_anchor(const std::string& anchor, std::uint16_t port,
                                                    const std::string& symbol,
                                                    double warmup_seconds, double window_seconds);

}  // namespace bookwatch::e2e
