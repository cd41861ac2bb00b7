/*
 * Runs one feed connection as coroutines: connects, sends the subscribe, hands out messages with a
 * time limit, and turns the way a connection ended into a status note and a pause before the next
 * attempt. open() yields a LiveConnection once the subscribe has gone out, and that object's
 * lifetime drives the connected flag and the tap's callbacks. The functions share ended_because_:
 * open(), verdict_on() and serve_safely() write the reason, and after() reports and clears it, so
 * after() has to run once the outcome is known and before the next open().
 */
#include "feed/link/feed_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

#include "base/io/pause.hpp"
#include "base/steady_time.hpp"
#include "feed/wire/feed_url.hpp"
#include "feed/wire/relay_wire.hpp"

namespace bookwatch {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// A few words for the badge from an error that may not have them.
std::string brief_or_error(const std::string& brief) {
    return brief.empty() ? std::string("error") : brief;
}

}  // namespace

// A read that runs in the background. It runs on the client's strand, so
// `message` and `done` need no lock.
struct LiveConnection::PendingRead {
    explicit PendingRead(const asio::any_io_executor& executor) : done(executor) {}
    bool reading = false;  // a read is in flight or its message not yet taken
    std::optional<WsMessage> message;
    // Serves as a wake-up signal as well as a timeout: it expires at the caller's limit, or is
    // cancelled early when the read finishes. The waiter therefore looks at `message`, not at the
    // wait's error code, to tell the two apart.
    asio::steady_timer done;
};

namespace {

// Both pointers are taken by value so that the coroutine owns a share of each: a read still in
// flight when the LiveConnection is destroyed keeps its connection and its result slot alive until
// it finishes.
asio::awaitable<void> read_in_background(std::shared_ptr<WsConnection> connection,
                                         std::shared_ptr<LiveConnection::PendingRead> pending) {
    // Nobody awaits this task: a failure becomes the message it reports.
    try {
        pending->message = co_await connection->read();
    } catch (const std::exception& failure) {
        pending->message = WsMessage{WsMessage::Kind::Error, failure.what()};
    } catch (...) {
        pending->message = WsMessage{WsMessage::Kind::Error, "unknown exception"};
    }
    // Must follow the store to `message`, which the woken waiter checks. With nobody waiting it
    // does nothing, and the next call finds the message without waiting.
    pending->done.cancel();
}

}  // namespace

// Expects a connection whose subscribe was already sent, since it reports connected at once. The
// tap is borrowed and used again in the destructor, so it must outlive this object.
LiveConnection::LiveConnection(std::shared_ptr<WsConnection> connection, FeedStatus& status,
                               FeedTap* tap)
    : connection_(std::move(connection)), status_(status), tap_(tap) {
    status_.connected.store(true, std::memory_order_relaxed);
    if (tap_ != nullptr) {
        tap_->on_connected();
    }
}

LiveConnection::~LiveConnection() {
    // Dropped explicitly because a background read may hold its own share of the connection, so
    // releasing ours need not destroy it.
    connection_->drop();
    if (tap_ != nullptr) {
        tap_->on_disconnected();
    }
    status_.connected.store(false, std::memory_order_relaxed);
}

// Gives the next message, or nullopt when `limit` passes first. A timeout does not abandon the
// read: `reading` stays true, so the next call waits on the same read instead of starting a second
// one, and no message is lost. With a limit of 100 ms and a message after 250 ms, two calls return
// nullopt and the third returns it about 50 ms in.
asio::awaitable<std::optional<WsMessage>> LiveConnection::next_message(
    std::chrono::milliseconds limit) {
    // One PendingRead for every read of the connection.
    if (!pending_) {
        pending_ = std::make_shared<PendingRead>(co_await asio::this_coro::executor);
    }
    if (!pending_->reading) {
        pending_->reading = true;
        asio::co_spawn(pending_->done.get_executor(), read_in_background(connection_, pending_),
                       asio::detached);
    }
    if (!pending_->message) {
        pending_->done.expires_after(limit);
        co_await pending_->done.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (!pending_->message) {
        co_return std::nullopt;
    }
    std::optional<WsMessage> message = std::move(pending_->message);
    // A moved-from optional still holds a value, so without the reset the next call would return
    // an empty leftover as a message.
    pending_->message.reset();
    pending_->reading = false;
    co_return message;
}

// open() connects with url_ but logs logged_url_; keep the two apart, as url_ is composed with the
// key.
FeedLink::FeedLink(FeedKind kind, FeedOptions options, std::shared_ptr<FeedStatus> status)
    : kind_(kind),
      url_(compose_feed_url(options.url, options.api_key)),
      logged_url_(logged_feed_url(options.url, options.api_key)),
      symbol_(std::move(options.symbol)),
      timing_(std::move(options.timing)),
      status_(std::move(status)),
      tap_(std::move(options.tap)) {}

asio::awaitable<FeedLink::Opening> FeedLink::open() {
    status_->activity.note_attempt();
    auto connection = co_await WsConnection::connect(url_, timing_.limits);
    if (!connection) {
        log::warn(kind_.target, "{} connect failed ({}): {}", kind_.name, logged_url_,
                  connection.error().message);
        // No pause here, unlike the failed subscribe below: the reason is left for after() to
        // report.
        ended_because_ = brief_or_error(connection.error().brief);
        co_return Opening{};
    }
    std::shared_ptr<WsConnection> shared = std::move(*connection);
    if (auto sent = co_await shared->send_text(subscribe_text(symbol_)); !sent) {
        log::warn(kind_.target, "{} subscribe send failed: {}", kind_.name, sent.error().message);
        status_->activity.note_failure("subscribe failed", Clock::now() + timing_.reconnect_pause);
        // The failed connection is held through the pause and released after.
        co_await pause(timing_.reconnect_pause);
        // The failure is already noted and the pause taken, and after() returns at once for this
        // outcome, so neither happens twice.
        co_return Opening{.failed = Outcome::SubscribeFailed};
    }
    auto live = std::make_unique<LiveConnection>(std::move(shared), *status_, tap_.get());
    status_->activity.note_connected(Clock::now());
    log::info(kind_.target, "{} connected, subscribed to {}", kind_.name, symbol_);
    co_return Opening{.live = std::move(live)};
}

asio::awaitable<MessageVerdict> FeedLink::verdict_on(const WsMessage& message) {
    switch (message.kind) {
        case WsMessage::Kind::Text:  // the sink's
        case WsMessage::Kind::Binary:
            co_return MessageVerdict::KeepReading;
        case WsMessage::Kind::Error:
            log::error(kind_.target, "{} error: {}", kind_.name, message.data);
            ended_because_ = brief_or_error(message.brief);
            co_return MessageVerdict::ConnectionEnded;
        case WsMessage::Kind::Close:
            ended_because_ = "closed";
            co_return MessageVerdict::ConnectionEnded;
        case WsMessage::Kind::EndOfStream:
            ended_because_ = "dropped";
            co_return MessageVerdict::ConnectionEnded;
    }
    co_return MessageVerdict::KeepReading;
}

// Turns an exception from `serving` into an ordinary Disconnected, so that after() still runs its
// reporting and pause. The awaitable starts only when awaited inside the try, which is why it is
// passed in unstarted. A normal return keeps its outcome and whatever reason verdict_on() left.
asio::awaitable<Outcome> FeedLink::serve_safely(asio::awaitable<Outcome> serving) {
    try {
        co_return co_await std::move(serving);
    } catch (const std::exception& failure) {
        log::error(kind_.target, "{} error: {}", kind_.name, failure.what());
    } catch (...) {
        log::error(kind_.target, "{} error: unknown exception", kind_.name);
    }
    ended_because_ = "error";
    co_return Outcome::Disconnected;
}

// Nullopt from the first check means there is no batch to wait for: pacing is off, or messages are
// still waiting and should be read first.
std::optional<SteadyTime> FeedLink::next_batch_due(const LiveConnection& live,
                                                   ReadPacer& pacer) const {
    if (!pacer.paces() || !live->nothing_waiting()) {
        return std::nullopt;
    }
    const auto& frames = timing_.frame_clock;
    return pacer.on_drained(Clock::now(), frames ? frames->next_due() : std::nullopt);
}

asio::awaitable<void> FeedLink::wait_for_batch(LiveConnection& live, SteadyTime due) {
    live->hold_wakes(true);
    co_await pause(due - Clock::now());
    live->hold_wakes(false);
}

asio::awaitable<void> FeedLink::after(Outcome outcome) {
    if (outcome != Outcome::Disconnected) {
        co_return;
    }
    // Only a client that should be connected says it reconnects.
    const bool retries = is_enabled();
    const std::chrono::milliseconds wait = timing_.reconnect_pause;
    if (retries) {
        log::info(kind_.target, "{} disconnected, reconnecting in 5s...", kind_.name);
    }
    // The exchange empties the reason, so a later ending that sets none does not repeat this one.
    // Without a retry, no next attempt time is noted.
    status_->activity.note_failure(std::exchange(ended_because_, {}),
                                   retries ? std::optional(Clock::now() + wait) : std::nullopt);
    if (retries) {
        co_await pause(wait);
    }
}

// Pauses for one interval and returns without looking at the switch again; that is left to the
// caller.
asio::awaitable<void> FeedLink::wait_switched_off() {
    status_->activity.note_switched_off();
    co_await pause(timing_.luld_poll);
}

}  // namespace bookwatch
