#include "shell/net/feed_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <utility>

#include "core/feed_url.hpp"
#include "core/relay_wire.hpp"
#include "shell/net/connected_flag.hpp"
#include "shell/net/read_pacer.hpp"
#include "shell/runtime/pause.hpp"

namespace bookwatch {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct FeedClient {
    FeedKind kind;
    std::string url;         // composed, with the key
    std::string logged_url;  // the same with the key masked
    std::string symbol;
    FeedTiming timing;
    std::shared_ptr<FeedStatus> status;
    FeedHandler handler;
    std::shared_ptr<FeedTap> tap;
    // Why the last connection or attempt ended, for the health badge.
    std::string ended_because{};

    bool is_enabled() const {
        return !kind.switchable || status->enabled.load(std::memory_order_relaxed);
    }
};

// How one connection ended, and so what the client does next.
enum class Outcome {
    disconnected,      // the attempt failed or the connection ended: pause if enabled, reconnect
    switched_off,      // closed because the switch went off: straight back to the check
    subscribe_failed,  // already paused: reconnect at once
    client_ended,      // the handler found a receiving end gone
};

// A few words for the badge from an error that may not have them.
std::string brief_or_error(const std::string& brief) {
    return brief.empty() ? std::string("error") : brief;
}

// A read that runs in the background, so that a client with a switch can look
// at it every poll interval without cancelling the read (a cancelled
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

// Drops the connection when streaming ends, however it ends: a background
// read holds a share of it and would otherwise keep it open.
struct DropOnExit {
    explicit DropOnExit(std::shared_ptr<WsConnection> held) : connection(std::move(held)) {}
    DropOnExit(const DropOnExit&) = delete;
    DropOnExit& operator=(const DropOnExit&) = delete;
    ~DropOnExit() { connection->drop(); }
    std::shared_ptr<WsConnection> connection;
};

// Not a coroutine, so a text frame costs the handler's frame and no other.
asio::awaitable<FrameVerdict> handle_text(FeedClient& client, WsConnection& connection,
                                          const std::string& text) {
    if (client.tap) {
        client.tap->on_text(text);
    }
    if (client.timing.before_text_frame) {
        client.timing.before_text_frame(text);
    }
    return client.handler.on_text(connection, text);
}

// What a frame other than text means for the connection.
FrameVerdict verdict_on(FeedClient& client, const WsFrame& frame) {
    switch (frame.kind) {
        case WsFrame::Kind::text:  // the handler's
        case WsFrame::Kind::binary:
            return FrameVerdict::keep_reading;
        case WsFrame::Kind::error:
            log::error(client.kind.target, "{} error: {}", client.kind.name, frame.data);
            client.ended_because = brief_or_error(frame.brief);
            return FrameVerdict::connection_ended;
        case WsFrame::Kind::close:
            client.ended_because = "closed";
            return FrameVerdict::connection_ended;
        case WsFrame::Kind::end_of_stream:
            client.ended_because = "dropped";
            return FrameVerdict::connection_ended;
    }
    return FrameVerdict::keep_reading;
}

// Reads and handles frames one at a time until the connection ends, the
// switch goes off, or the handler ends the client.
asio::awaitable<Outcome> stream(FeedClient& client,
                                const std::shared_ptr<WsConnection>& connection) {
    const DropOnExit drop{connection};
    std::shared_ptr<PendingRead> pending;
    ReadPacer pacer(client.kind.switchable ? std::chrono::milliseconds::zero()
                                           : client.timing.read_pace);
    for (;;) {
        std::optional<WsFrame> frame;
        if (client.kind.switchable) {
            if (!client.is_enabled()) {
                // Waits for the endpoint's answer a short while at most.
                co_await connection->close();
                co_return Outcome::switched_off;
            }
            frame = co_await next_frame(connection, pending, client.timing.luld_poll);
            if (!frame) {
                continue;
            }
        } else if (pacer.paces()) {
            if (connection->nothing_waiting()) {
                const auto& frames = client.timing.frame_clock;
                if (const auto due = pacer.on_drained(Clock::now(),
                                                      frames ? frames->next_due() : std::nullopt)) {
                    // The messages that come meanwhile wait without waking
                    // the thread, then come in one read.
                    connection->hold_wakes(true);
                    co_await pause(*due - Clock::now());
                    connection->hold_wakes(false);
                }
            }
            frame = co_await connection->read();
            pacer.on_message(Clock::now());
        } else {
            frame = co_await connection->read();
        }
        FrameVerdict verdict = FrameVerdict::keep_reading;
        if (frame->kind == WsFrame::Kind::text) {
            verdict = co_await handle_text(client, *connection, frame->data);
        } else {
            verdict = verdict_on(client, *frame);
        }
        if (frame->kind == WsFrame::Kind::text || frame->kind == WsFrame::Kind::binary) {
            client.handler.after_frame(frame->data);
            connection->recycle(std::move(frame->data));
        }
        if (verdict == FrameVerdict::client_ended) {
            co_return Outcome::client_ended;
        }
        if (verdict == FrameVerdict::connection_ended) {
            co_return Outcome::disconnected;
        }
    }
}

// Tells a tap of a connection from its subscribe to its end, however it ends.
class TapConnection {
public:
    explicit TapConnection(FeedTap* tap) : tap_(tap) {
        if (tap_ != nullptr) {
            tap_->on_connected();
        }
    }
    TapConnection(const TapConnection&) = delete;
    TapConnection& operator=(const TapConnection&) = delete;
    ~TapConnection() {
        if (tap_ != nullptr) {
            tap_->on_disconnected();
        }
    }

private:
    FeedTap* tap_;
};

// One connection, from the attempt to its end.
asio::awaitable<Outcome> serve_connection(FeedClient& client) {
    const FeedKind& kind = client.kind;
    FeedStatus& status = *client.status;
    ConnectedFlag connected(status.connected);
    status.activity.note_attempt();
    auto connection = co_await WsConnection::connect(client.url, client.timing.limits);
    if (!connection) {
        log::warn(kind.target, "{} connect failed ({}): {}", kind.name, client.logged_url,
                  connection.error().message);
        client.ended_because = brief_or_error(connection.error().brief);
        co_return Outcome::disconnected;
    }
    std::shared_ptr<WsConnection> shared = std::move(*connection);
    if (auto sent = co_await shared->send_text(subscribe_text(client.symbol)); !sent) {
        log::warn(kind.target, "{} subscribe send failed: {}", kind.name, sent.error().message);
        status.activity.note_failure("subscribe failed",
                                     Clock::now() + client.timing.reconnect_pause);
        // The failed connection is held through the pause and released after.
        co_await pause(client.timing.reconnect_pause);
        co_return Outcome::subscribe_failed;
    }
    connected.set();
    status.activity.note_connected(Clock::now());
    log::info(kind.target, "{} connected, subscribed to {}", kind.name, client.symbol);
    const TapConnection tapped(client.tap.get());
    co_return co_await stream(client, shared);
}

// Whatever goes wrong while a connection is served, an exception included
// (out of memory for a frame, say), ends that connection and not the client.
asio::awaitable<Outcome> serve_connection_safely(FeedClient& client) {
    try {
        co_return co_await serve_connection(client);
    } catch (const std::exception& failure) {
        log::error(client.kind.target, "{} error: {}", client.kind.name, failure.what());
    } catch (...) {
        log::error(client.kind.target, "{} error: unknown exception", client.kind.name);
    }
    client.ended_because = "error";
    co_return Outcome::disconnected;
}

asio::awaitable<void> run_feed_client(FeedClient client) {
    for (;;) {
        if (!client.is_enabled()) {
            client.status->activity.note_switched_off();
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
            case Outcome::disconnected: {
                // Only a client that should be connected says it reconnects.
                const bool retries = client.is_enabled();
                const std::chrono::milliseconds wait = client.timing.reconnect_pause;
                if (retries) {
                    log::info(client.kind.target, "{} disconnected, reconnecting in 5s...",
                              client.kind.name);
                }
                client.status->activity.note_failure(
                    std::exchange(client.ended_because, {}),
                    retries ? std::optional(Clock::now() + wait) : std::nullopt);
                if (retries) {
                    co_await pause(wait);
                }
                continue;
            }
        }
    }
}

}  // namespace

void spawn_feed_client(TaskScope& scope, FeedKind kind, FeedOptions options,
                       std::shared_ptr<FeedStatus> status, FeedHandler handler) {
    scope.spawn(run_feed_client(FeedClient{
        .kind = kind,
        .url = compose_feed_url(options.url, options.api_key),
        .logged_url = logged_feed_url(options.url, options.api_key),
        .symbol = std::move(options.symbol),
        .timing = std::move(options.timing),
        .status = std::move(status),
        .handler = std::move(handler),
        .tap = std::move(options.tap),
    }));
}

}  // namespace bookwatch
