// The feed clients' pauses and connection limits. The defaults are the
// product's; tests shorten them.
#pragma once

#include <chrono>

#include "ws_client/ws_connection.hpp"

namespace bookwatch {

struct FeedTiming {
    // After a failed attempt or an ended connection.
    std::chrono::milliseconds reconnect_pause{std::chrono::seconds(5)};
    // How often the LULD client looks at its switch while off or streaming.
    std::chrono::milliseconds luld_poll{std::chrono::seconds(1)};
    WsLimits limits{};
};

}  // namespace bookwatch
