// The L2 relay client: keeps one symbol's depth, trades, volume and contract
// details flowing from the relay into bounded channels, reconnecting after a
// fixed pause whenever a connection fails or ends.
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
#include "feed/wire/feed_records.hpp"
#include "feed/wire/relay_wire.hpp"

namespace bookwatch {

// How many records each channel holds before the client waits for its
// consumer. Depth and trades come in bursts; contract details once.
inline constexpr std::size_t DEPTH_CHANNEL_CAPACITY = 1000;
inline constexpr std::size_t TRADE_CHANNEL_CAPACITY = 1000;
inline constexpr std::size_t RT_VOLUME_CHANNEL_CAPACITY = 200;
inline constexpr std::size_t CONTRACT_INFO_CHANNEL_CAPACITY = 4;

// What spawn_l2_client hands back: the receiving ends for the consumers and
// the link's status for the screen.
struct L2Feed {
    Receiver<DepthUpdate> depth;
    Receiver<Trade> trades;
    Receiver<RtVolume> rt_volume;
    Receiver<ContractInfo> contract_info;
    // Connected or not, data counts and times, the last failure and the next
    // attempt. The feed has no switch: `enabled` stays set.
    std::shared_ptr<const FeedStatus> status;
};

class WsConnection;
enum class MessageVerdict;

// Where the relay's messages go for their channels' life: the sending ends,
// the decoder and the status that counts data messages.
struct L2Sink {
    Sender<DepthUpdate> depth;
    Sender<Trade> trades;
    Sender<RtVolume> rt_volume;
    Sender<ContractInfo> contract_info;
    RelayDecoder decoder{};
    std::shared_ptr<FeedStatus> status;

    // Handles one of the relay's text messages completely: decodes it,
    // counts a data message in the status (as received at `received`),
    // sends the records (waiting while a channel is full) and answers a ping
    // on `reply_to`, when there is a connection to answer on.
    boost::asio::awaitable<MessageVerdict> take_message(WsConnection* reply_to,
                                                        const std::string& text,
                                                        SteadyTime received);
};

// The sending side of a depth feed and what it hands the consumers: the
// client feeds it from its connection, a replay from a recording.
struct L2Intake {
    std::shared_ptr<L2Sink> sink;
    L2Feed feed;
    // The same status as feed.status, for the side that writes it.
    std::shared_ptr<FeedStatus> status;
};

// The channels (made in `scope`) and a fresh status.
L2Intake make_l2_intake(TaskScope& scope);

// Starts the client in `scope`; it runs until a depth, trade or rt_volume
// send finds its receiving end gone, or until the scope ends. No network
// activity happens before this returns.
L2Feed spawn_l2_client(TaskScope& scope, FeedOptions options);

}  // namespace bookwatch
