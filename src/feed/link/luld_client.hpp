// The LULD client: keeps the watched symbol's Limit Up-Limit Down bands up to
// date while the LULD display is switched on, and stays disconnected while it
// is off.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <string>

#include "base/io/channel.hpp"
#include "base/io/task_scope.hpp"
#include "base/steady_time.hpp"
#include "feed/link/feed_options.hpp"
#include "feed/link/feed_status.hpp"
#include "feed/wire/luld_wire.hpp"

namespace bookwatch {

// How many band updates the channel holds before the client waits for its
// consumer; bands change a few times a day.
inline constexpr std::size_t LULD_CHANNEL_CAPACITY = 50;

// What spawn_luld_client hands back: the receiving end for the consumer and
// the link's status, whose `enabled` is the display's switch.
struct LuldFeed {
    Receiver<LuldBands> bands;
    std::shared_ptr<FeedStatus> status;
};

class WsConnection;
enum class MessageVerdict;

// Where the endpoint's messages go for their channel's life.
struct LuldSink {
    Sender<LuldBands> bands;
    LuldDecoder decoder{};
    std::shared_ptr<FeedStatus> status;

    // Handles one of the endpoint's text messages completely: decodes it,
    // counts a data message (as received at `received`), sends the bands and
    // answers a ping on `reply_to`, when there is a connection to answer on.
    boost::asio::awaitable<MessageVerdict> take_message(WsConnection* reply_to,
                                                        const std::string& text,
                                                        SteadyTime received);
};

// The sending side of the bands and what it hands the consumer: the client
// feeds it from its connection, a replay from a recording.
struct LuldIntake {
    std::shared_ptr<LuldSink> sink;
    LuldFeed feed;
};

// The channel (made in `scope`) and a fresh status, switched on when
// `enabled` says so.
LuldIntake make_luld_intake(TaskScope& scope, bool enabled);

// Starts the client in `scope`, switched on when `enabled` says so. It
// connects only while `status->enabled` is set, follows it within about
// `options.timing.luld_poll`, and keeps `status->connected` true from a
// successful subscribe until that connection ends. It ends when a send finds
// the receiving end gone, or with the scope.
LuldFeed spawn_luld_client(TaskScope& scope, FeedOptions options, bool enabled);

}  // namespace bookwatch
