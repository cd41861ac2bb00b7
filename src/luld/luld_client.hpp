// The LULD client: keeps the watched symbol's Limit Up-Limit Down bands up to
// date while the LULD display is switched on, and stays disconnected while it
// is off.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "luld/luld_wire.hpp"
#include "runtime/channel.hpp"
#include "runtime/task_scope.hpp"
#include "ws_client/feed_timing.hpp"

namespace bookwatch {

// Starts the client in `scope` and returns the receiving end of its channel.
// It connects only while `luld_enabled` is set, follows the flag within about
// `timing.luld_poll`, and keeps `luld_connected` true from a successful
// subscribe until that connection ends. It ends when a send finds the
// receiving end gone, or with the scope.
Receiver<LuldBands> spawn_luld_client(TaskScope& scope, std::string url, std::string symbol,
                                      std::shared_ptr<std::atomic<bool>> luld_connected,
                                      std::shared_ptr<std::atomic<bool>> luld_enabled,
                                      std::optional<std::string> api_key, FeedTiming timing = {});

}  // namespace bookwatch
