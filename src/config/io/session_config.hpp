// What one iteration of the viewer runs with: the settings in force and
// where its market data comes from. The orchestrator makes one for each
// iteration; the feed clients, the consumers and the terminal loop read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace bookwatch {

class ReplaySession;
class SessionRecorder;

// Where the market data comes from, and where it goes besides the screen:
// the same for every iteration of a run.
struct SessionSources {
    // The live feeds' endpoints. The relay's is the option as it was at
    // start-up: a settings reload does not move it.
    std::string relay_url{};
    std::string luld_ws_url{};
    // Records every iteration and each symbol switch, when asked for.
    std::shared_ptr<SessionRecorder> recorder{};
    // Feeds every iteration from a recording instead of the network.
    std::shared_ptr<ReplaySession> replay{};
};

struct SessionConfig {
    std::string symbol;
    // The broker's: only kept, shown and edited; no connection is opened
    // with them.
    std::string host;
    std::uint16_t port = 0;
    // Added by both feed clients to their URLs.
    std::optional<std::string> api_key;
    // What the screen starts with; the keys change the shared state's
    // copies, for this iteration only.
    std::size_t display_depth = 0;
    bool luld_enabled = false;
    bool chart_enabled = false;
    // The highest display depth the keys reach.
    std::size_t max_depth = 0;
    SessionSources sources;
};

}  // namespace bookwatch
