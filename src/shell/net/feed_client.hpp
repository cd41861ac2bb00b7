// The loop both feed clients run: connect (the whole opening under one
// deadline), subscribe, hand every text frame to the feed's own handler until
// the connection ends, then log, note the failure, pause and reconnect. A
// feed with a switch connects only while its status is enabled and closes
// its connection soon after the switch goes off.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/frame_budget.hpp"
#include "shell/log/log.hpp"
#include "shell/net/feed_options.hpp"
#include "shell/net/ws_connection.hpp"
#include "shell/runtime/task_scope.hpp"
#include "shell/state/feed_status.hpp"

namespace bookwatch {

// What the client does after a frame.
enum class FrameVerdict {
    keep_reading,
    connection_ended,  // the connection is given up: pause, then reconnect
    client_ended,      // a receiving end is gone: the client ends
};

// What one feed does with its frames. Both run on the client's task, one
// frame at a time.
struct FeedHandler {
    // Handles one text frame completely, its channel sends (which may wait)
    // included: decodes it, counts a data message in the status, forwards the
    // records and answers pings on `connection`.
    std::function<boost::asio::awaitable<FrameVerdict>(WsConnection& connection,
                                                       const std::string& text)>
        on_text;
    // Runs after every text or binary frame: gives back what a large one made
    // the buffers grow to.
    std::function<void(std::string& frame)> after_frame;
};

// One feed's handling of a text frame, given the state its frames need.
template <class Frames>
using TextHandler = boost::asio::awaitable<FrameVerdict> (*)(Frames& frames,
                                                             WsConnection& connection,
                                                             const std::string& text);

// A handler whose text frames go to `on_text` with `frames`, the state they
// need for the client's life (channels, decoder, status), and whose frames'
// memory is given back through `frames->decoder`.
template <class Frames>
FeedHandler feed_handler(std::shared_ptr<Frames> frames, TextHandler<Frames> on_text) {
    return FeedHandler{
        .on_text = [frames, on_text](
                       WsConnection& connection,
                       const std::string& text) { return on_text(*frames, connection, text); },
        .after_frame =
            [frames](std::string& frame) { release_frame_memory(frame, frames->decoder); },
    };
}

// What tells one feed's client from another's, besides its options and
// frames.
struct FeedKind {
    log::Target target;
    // Starts every line the client logs: "L2 WS", "LULD WS".
    std::string_view name;
    // Whether the status's `enabled` switches the client on and off. Such a
    // client keeps one read in flight so it can look at the switch every
    // timing.luld_poll; one without reads each frame directly.
    bool switchable = false;
};

// Starts the client in `scope`; it writes `status`. It ends when the handler
// says so, or with the scope; no network activity happens before this
// returns.
void spawn_feed_client(TaskScope& scope, FeedKind kind, FeedOptions options,
                       std::shared_ptr<FeedStatus> status, FeedHandler handler);

}  // namespace bookwatch
