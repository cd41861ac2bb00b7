#include "luld/luld_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

#include "log/log.hpp"
#include "runtime/pause.hpp"
#include "ws_client/connected_flag.hpp"
#include "ws_client/feed_url.hpp"
#include "ws_client/frame_budget.hpp"

namespace bookwatch {
namespace {

namespace asio = boost::asio;
constexpr auto TARGET = log::Target::luld;

struct LuldClient {
    std::string url;         // composed, with the key
    std::string logged_url;  // the same with the key masked
    std::string symbol;
    FeedTiming timing;
    std::shared_ptr<std::atomic<bool>> connected;
    std::shared_ptr<std::atomic<bool>> enabled;
    Sender<LuldBands> bands;

    bool is_enabled() const { return enabled->load(std::memory_order_relaxed); }
};

// How one connection ended, and so what the client does next.
enum class Outcome {
    ended,             // the attempt failed or the connection ended: pause if still enabled
    switched_off,      // closed because the switch went off: straight back to the check
    subscribe_failed,  // already paused: straight back to the check
    client_ended,      // the receiving end is gone
};

// A read that runs in the background, so that the client can look at its
// switch every poll interval without cancelling the read (a cancelled
// WebSocket read leaves the connection unusable). It runs on the client's
// strand, so `frame` and `done` need no lock.
struct PendingRead {
    explicit PendingRead(const asio::any_io_executor& executor) : done(executor) {}
    std::optional<WsFrame> frame;
    asio::steady_timer done;
};

asio::awaitable<void> read_in_background(std::shared_ptr<WsConnection> connection,
                                         std::shared_ptr<PendingRead> pending) {
    // Nobody awaits this task: a failure becomes the frame it reports.
    try {
        pending->frame = co_await connection->read();
    } catch (const std::exception& failure) {
        pending->frame = WsFrame{WsFrame::Kind::error, failure.what()};
    } catch (...) {
        pending->frame = WsFrame{WsFrame::Kind::error, "unknown exception"};
    }
    pending->done.cancel();
}

// Waits at most `limit` for the pending read; the frame when it has come.
asio::awaitable<std::optional<WsFrame>> next_frame(const std::shared_ptr<WsConnection>& connection,
                                                   std::shared_ptr<PendingRead>& pending,
                                                   std::chrono::milliseconds limit) {
    if (!pending) {
        const auto executor = co_await asio::this_coro::executor;
        pending = std::make_shared<PendingRead>(executor);
        asio::co_spawn(executor, read_in_background(connection, pending), asio::detached);
    }
    if (!pending->frame) {
        pending->done.expires_after(limit);
        co_await pending->done.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (!pending->frame) {
        co_return std::nullopt;
    }
    std::optional<WsFrame> frame = std::move(pending->frame);
    pending.reset();
    co_return frame;
}

// Drops the connection when streaming ends, however it ends: the background
// read holds a share of it and would otherwise keep it open.
struct DropOnExit {
    explicit DropOnExit(std::shared_ptr<WsConnection> held) : connection(std::move(held)) {}
    DropOnExit(const DropOnExit&) = delete;
    DropOnExit& operator=(const DropOnExit&) = delete;
    ~DropOnExit() { connection->drop(); }
    std::shared_ptr<WsConnection> connection;
};

// Handles one frame; nullopt to go on streaming.
asio::awaitable<std::optional<Outcome>> handle_frame(LuldClient& client, WsConnection& connection,
                                                     LuldDecoder& decoder, WsFrame& frame) {
    switch (frame.kind) {
        case WsFrame::Kind::text: {
            if (client.timing.before_text_frame) {
                client.timing.before_text_frame(frame.data);
            }
            const LuldMessage message = decoder.decode(frame.data);
            if (const auto* bands = std::get_if<LuldBands>(&message)) {
                if (co_await client.bands.send(*bands)) {
                    log::debug(TARGET, "LULD receiver dropped");
                    co_return Outcome::client_ended;
                }
            } else if (std::holds_alternative<PingMessage>(message)) {
                co_await connection.send_text(PONG_TEXT);  // a failure is ignored
            }
            co_return std::nullopt;
        }
        case WsFrame::Kind::binary:
            co_return std::nullopt;
        case WsFrame::Kind::error:
            log::error(TARGET, "LULD WS error: {}", frame.data);
            co_return Outcome::ended;
        case WsFrame::Kind::close:
        case WsFrame::Kind::end_of_stream:
            co_return Outcome::ended;
    }
    co_return std::nullopt;
}

// Streams until the connection ends, the switch goes off, or the receiving
// end is gone.
asio::awaitable<Outcome> stream(LuldClient& client, const std::shared_ptr<WsConnection>& connection) {
    const DropOnExit drop{connection};
    LuldDecoder decoder;
    std::shared_ptr<PendingRead> pending;
    for (;;) {
        if (!client.is_enabled()) {
            // Waits for the endpoint's answer a short while at most.
            co_await connection->close();
            co_return Outcome::switched_off;
        }
        std::optional<WsFrame> frame =
            co_await next_frame(connection, pending, client.timing.luld_poll);
        if (!frame) {
            continue;
        }
        const std::optional<Outcome> outcome =
            co_await handle_frame(client, *connection, decoder, *frame);
        release_frame_memory(frame->data, decoder);
        if (outcome) {
            co_return *outcome;
        }
    }
}

// One connection, from the attempt to its end.
asio::awaitable<Outcome> serve_connection(LuldClient& client) {
    ConnectedFlag connected(*client.connected);
    auto connection = co_await WsConnection::connect(client.url, client.timing.limits);
    if (!connection) {
        log::warn(TARGET, "LULD WS connect failed ({}): {}", client.logged_url,
                  connection.error().message);
        co_return Outcome::ended;
    }
    std::shared_ptr<WsConnection> shared = std::move(*connection);
    if (auto sent = co_await shared->send_text(subscribe_text(client.symbol)); !sent) {
        log::warn(TARGET, "LULD WS subscribe send failed: {}", sent.error().message);
        // The failed connection is held through the pause and released after.
        co_await pause(client.timing.reconnect_pause);
        co_return Outcome::subscribe_failed;
    }
    connected.set();
    log::info(TARGET, "LULD WS connected, subscribed to {}", client.symbol);
    co_return co_await stream(client, shared);
}

// Whatever goes wrong while a connection is served, an exception included,
// ends that connection and not the client.
asio::awaitable<Outcome> serve_connection_safely(LuldClient& client) {
    try {
        co_return co_await serve_connection(client);
    } catch (const std::exception& failure) {
        log::error(TARGET, "LULD WS error: {}", failure.what());
    } catch (...) {
        log::error(TARGET, "LULD WS error: unknown exception");
    }
    co_return Outcome::ended;
}

asio::awaitable<void> run_luld_client(LuldClient client) {
    for (;;) {
        if (!client.is_enabled()) {
            client.connected->store(false, std::memory_order_relaxed);
            co_await pause(client.timing.luld_poll);
            continue;
        }
        // g++ 12 miscompiles a co_await inside a switch condition.
        const Outcome outcome = co_await serve_connection_safely(client);
        switch (outcome) {
            case Outcome::client_ended:
                co_return;
            case Outcome::switched_off:
            case Outcome::subscribe_failed:
                continue;
            case Outcome::ended:
                // Only a client that should be connected says it reconnects.
                if (client.is_enabled()) {
                    log::info(TARGET, "LULD WS disconnected, reconnecting in 5s...");
                    co_await pause(client.timing.reconnect_pause);
                }
                continue;
        }
    }
}

}  // namespace

Receiver<LuldBands> spawn_luld_client(TaskScope& scope, std::string url, std::string symbol,
                                      std::shared_ptr<std::atomic<bool>> luld_connected,
                                      std::shared_ptr<std::atomic<bool>> luld_enabled,
                                      std::optional<std::string> api_key, FeedTiming timing) {
    auto [sender, receiver] = make_channel<LuldBands>(scope.executor(), LULD_CHANNEL_CAPACITY);
    LuldClient client{compose_feed_url(url, api_key),
                      logged_feed_url(url, api_key),
                      std::move(symbol),
                      timing,
                      std::move(luld_connected),
                      std::move(luld_enabled),
                      std::move(sender)};
    scope.spawn(run_luld_client(std::move(client)));
    return std::move(receiver);
}

}  // namespace bookwatch
