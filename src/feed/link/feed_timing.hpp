// The feed clients' pauses and connection limits. The defaults are the
// product's; tests shorten them.
#pragma once

#include <chrono>
#include <memory>

#include "feed/link/frame_clock.hpp"
#include "feed/link/ws_connection.hpp"

namespace bookwatch {

struct FeedTiming {
    // After a failed attempt or an ended connection.
    std::chrono::milliseconds reconnect_pause{std::chrono::seconds(5)};
    // How often the LULD client looks at its switch while off or streaming.
    std::chrono::milliseconds luld_poll{std::chrono::seconds(1)};
    WsLimits limits{};
    // A busy depth feed is read at most this often, in batches (ReadPacer);
    // the screen's frame interval, since data read sooner is drawn no sooner.
    // Zero reads every message as it comes.
    std::chrono::milliseconds read_pace{16};
    // The screen's frames, when there is a screen: a batch is then read just
    // before the next frame can show it.
    std::shared_ptr<const FrameClock> frame_clock{};
};

}  // namespace bookwatch
