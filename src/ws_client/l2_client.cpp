#include "ws_client/l2_client.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <string>
#include <string_view>

#include "log/log.hpp"
#include "runtime/pause.hpp"
#include "ws_client/connected_flag.hpp"
#include "ws_client/feed_url.hpp"
#include "ws_client/frame_budget.hpp"
#include "ws_client/relay_wire.hpp"

namespace bookwatch {
namespace {

// A frame in a debug line, as loggable_frame shows it; formatted only when
// the line is written.
struct LoggedFrame {
    std::string_view text;
};

}  // namespace
}  // namespace bookwatch

template <>
struct fmt::formatter<bookwatch::LoggedFrame> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const bookwatch::LoggedFrame& frame, Context& context) const {
        return fmt::formatter<std::string_view>::format(bookwatch::loggable_frame(frame.text),
                                                        context);
    }
};

namespace bookwatch {
namespace {

namespace asio = boost::asio;
constexpr auto TARGET = log::Target::ws_client;

struct L2Senders {
    Sender<DepthUpdate> depth;
    Sender<Trade> trades;
    Sender<RtVolume> rt_volume;
    Sender<ContractInfo> contract_info;
};

struct L2Client {
    std::string url;         // composed, with the key
    std::string logged_url;  // the same with the key masked
    std::string symbol;
    FeedTiming timing;
    std::shared_ptr<std::atomic<bool>> connected;
    std::shared_ptr<LinkActivity> activity;
    L2Senders senders;
    // Why the last connection or attempt ended, for the health badge.
    std::string ended_because{};
};

using Clock = std::chrono::steady_clock;

// A few words for the badge from an error that may not have them.
std::string brief_or_error(const std::string& brief) {
    return brief.empty() ? std::string("error") : brief;
}

enum class Next { keep_reading, connection_ended, client_ended };

// How one connection ended, and so what the client does next.
enum class Outcome {
    disconnected,      // the attempt failed or the connection ended: pause, then reconnect
    subscribe_failed,  // already paused: reconnect at once
    client_ended,      // a receiving end is gone
};

// Sends `record`; false when its receiving end is gone.
template <class T>
asio::awaitable<bool> deliver(Sender<T>& sender, T record) {
    const std::optional<T> refused = co_await sender.send(std::move(record));
    co_return !refused.has_value();
}

asio::awaitable<Next> handle_text(L2Client& client, WsConnection& connection,
                                  RelayDecoder& decoder, const std::string& text) {
    RelayMessage message = decoder.decode_streaming(text);
    if (is_data(message)) {
        client.activity->note_data(Clock::now());
    }
    if (auto* update = std::get_if<DepthUpdate>(&message)) {
        if (!co_await deliver(client.senders.depth, std::move(*update))) {
            log::debug(TARGET, "Depth receiver dropped");
            co_return Next::client_ended;
        }
    } else if (auto* trade = std::get_if<Trade>(&message)) {
        if (!co_await deliver(client.senders.trades, std::move(*trade))) {
            log::debug(TARGET, "Trade receiver dropped");
            co_return Next::client_ended;
        }
    } else if (auto* volume = std::get_if<RtVolume>(&message)) {
        if (!co_await deliver(client.senders.rt_volume, std::move(*volume))) {
            log::debug(TARGET, "RtVolume receiver dropped");
            co_return Next::client_ended;
        }
    } else if (auto* contract = std::get_if<ContractInfo>(&message)) {
        // Nobody needs the contract any more: the record is discarded.
        co_await deliver(client.senders.contract_info, std::move(*contract));
    } else if (std::holds_alternative<Snapshot>(message)) {
        // Each entry is built from the parsed frame only once the one before
        // it is on the channel.
        while (auto entry = decoder.next_snapshot_entry()) {
            if (!co_await deliver(client.senders.depth, std::move(*entry))) {
                break;  // the rest of this snapshot is abandoned
            }
        }
    } else if (std::holds_alternative<PingMessage>(message)) {
        co_await connection.send_text(PONG_TEXT);  // a failure shows on the next read
    } else if (std::holds_alternative<StatusMessage>(message)) {
        log::debug(TARGET, "L2 WS status message: {}", LoggedFrame{text});
    } else if (std::holds_alternative<UnknownMessage>(message)) {
        log::debug(TARGET, "L2 WS unknown message type: {}", LoggedFrame{text});
    }
    co_return Next::keep_reading;
}

// Reads and handles frames one at a time until the connection ends.
asio::awaitable<Next> stream(L2Client& client, WsConnection& connection) {
    RelayDecoder decoder;
    for (;;) {
        WsFrame frame = co_await connection.read();
        switch (frame.kind) {
            case WsFrame::Kind::text: {
                if (client.timing.before_text_frame) {
                    client.timing.before_text_frame(frame.data);
                }
                const Next next = co_await handle_text(client, connection, decoder, frame.data);
                release_frame_memory(frame.data, decoder);
                if (next != Next::keep_reading) {
                    co_return next;
                }
                break;
            }
            case WsFrame::Kind::binary:
                release_frame_memory(frame.data, decoder);
                break;
            case WsFrame::Kind::error:
                log::error(TARGET, "L2 WS error: {}", frame.data);
                client.ended_because = brief_or_error(frame.brief);
                co_return Next::connection_ended;
            case WsFrame::Kind::close:
                client.ended_because = "closed";
                co_return Next::connection_ended;
            case WsFrame::Kind::end_of_stream:
                client.ended_because = "dropped";
                co_return Next::connection_ended;
        }
    }
}

// One connection, from the attempt to its end.
asio::awaitable<Outcome> serve_connection(L2Client& client) {
    ConnectedFlag connected(*client.connected);
    client.activity->note_attempt();
    auto connection = co_await WsConnection::connect(client.url, client.timing.limits);
    if (!connection) {
        log::warn(TARGET, "L2 WS connect failed ({}): {}", client.logged_url,
                  connection.error().message);
        client.ended_because = brief_or_error(connection.error().brief);
        co_return Outcome::disconnected;
    }
    if (auto sent = co_await (*connection)->send_text(subscribe_text(client.symbol)); !sent) {
        log::warn(TARGET, "L2 WS subscribe send failed: {}", sent.error().message);
        client.activity->note_failure("subscribe failed",
                                      Clock::now() + client.timing.reconnect_pause);
        // The failed connection is held through the pause and released after.
        co_await pause(client.timing.reconnect_pause);
        co_return Outcome::subscribe_failed;
    }
    connected.set();
    client.activity->note_connected(Clock::now());
    log::info(TARGET, "L2 WS connected, subscribed to {}", client.symbol);
    const Next next = co_await stream(client, **connection);
    co_return next == Next::client_ended ? Outcome::client_ended : Outcome::disconnected;
}

// Whatever goes wrong while a connection is served, an exception included
// (out of memory for a frame, say), ends that connection and not the client.
asio::awaitable<Outcome> serve_connection_safely(L2Client& client) {
    try {
        co_return co_await serve_connection(client);
    } catch (const std::exception& failure) {
        log::error(TARGET, "L2 WS error: {}", failure.what());
    } catch (...) {
        log::error(TARGET, "L2 WS error: unknown exception");
    }
    client.ended_because = "error";
    co_return Outcome::disconnected;
}

asio::awaitable<void> run_l2_client(L2Client client) {
    for (;;) {
        // g++ 12 miscompiles a co_await inside a switch condition.
        const Outcome outcome = co_await serve_connection_safely(client);
        switch (outcome) {
            case Outcome::client_ended:
                co_return;
            case Outcome::subscribe_failed:
                continue;
            case Outcome::disconnected:
                log::info(TARGET, "L2 WS disconnected, reconnecting in 5s...");
                client.activity->note_failure(std::move(client.ended_because),
                                              Clock::now() + client.timing.reconnect_pause);
                client.ended_because.clear();
                co_await pause(client.timing.reconnect_pause);
                continue;
        }
    }
}

}  // namespace

L2Feed spawn_l2_client(TaskScope& scope, std::string url, std::string symbol,
                       std::optional<std::string> api_key, FeedTiming timing) {
    auto executor = scope.executor();
    auto [depth_tx, depth_rx] = make_channel<DepthUpdate>(executor, DEPTH_CHANNEL_CAPACITY);
    auto [trade_tx, trade_rx] = make_channel<Trade>(executor, TRADE_CHANNEL_CAPACITY);
    auto [volume_tx, volume_rx] = make_channel<RtVolume>(executor, RT_VOLUME_CHANNEL_CAPACITY);
    auto [contract_tx, contract_rx] =
        make_channel<ContractInfo>(executor, CONTRACT_INFO_CHANNEL_CAPACITY);
    auto connected = std::make_shared<std::atomic<bool>>(false);
    auto activity = std::make_shared<LinkActivity>();

    L2Client client{compose_feed_url(url, api_key),
                    logged_feed_url(url, api_key),
                    std::move(symbol),
                    timing,
                    connected,
                    activity,
                    L2Senders{std::move(depth_tx), std::move(trade_tx), std::move(volume_tx),
                              std::move(contract_tx)}};
    scope.spawn(run_l2_client(std::move(client)));
    return L2Feed{std::move(depth_rx), std::move(trade_rx), std::move(volume_rx),
                  std::move(contract_rx), std::move(connected), std::move(activity)};
}

}  // namespace bookwatch
