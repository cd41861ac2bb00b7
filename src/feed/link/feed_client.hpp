// The two loops of a feed client, one per way of reading: connect (the whole
// opening under one deadline), subscribe, hand every text message to the
// feed's sink until the connection ends, then log, note the failure, pause
// and reconnect. The paced loop (L2) reads each message directly, a busy feed
// in batches; the switchable loop (LULD) connects only while its status is
// enabled and closes its connection soon after the switch goes off.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/io/log.hpp"
#include "base/io/task_scope.hpp"
#include "base/steady_time.hpp"
#include "feed/link/feed_options.hpp"
#include "feed/link/feed_status.hpp"
#include "feed/link/read_pacer.hpp"
#include "feed/link/ws_connection.hpp"
#include "feed/wire/message_budget.hpp"

namespace bookwatch {

// What the client does after a message.
enum class MessageVerdict {
    KeepReading,
    ConnectionEnded,  // the connection is given up: pause, then reconnect
    ClientEnded,      // a receiving end is gone: the client ends
};

// Where one feed's messages go, on the client's task, one message at a time:
// take_message handles a text message completely (decodes it, counts a data
// message in the status as received at `received`, sends the records, which
// may wait, and answers a ping on `reply_to`, null when there is no
// connection to answer on), and the decoder gives back what a large message
// made its buffers grow to.
template <class Sink>
concept FeedSink = requires(Sink& sink, WsConnection* reply_to, const std::string& text,
                            SteadyTime received) {
    {
        sink.take_message(reply_to, text, received)
        } -> std::same_as<boost::asio::awaitable<MessageVerdict>>;
    sink.decoder.release_large_buffers();
};

// What tells one feed's client from another's, besides its options and sink.
struct FeedKind {
    log::Target target;
    // Starts every line the client logs: "L2 WS", "LULD WS".
    std::string_view name;
};

// How one connection ended, and so what the client does next.
enum class Outcome {
    Disconnected,     // the attempt failed or the connection ended: pause if enabled, reconnect
    SwitchedOff,      // closed because the switch went off: straight back to the check
    SubscribeFailed,  // already paused: reconnect at once
    ClientEnded,      // the sink found a receiving end gone
};

// One connection from its subscribe to its end, however it ends (its end, the
// client's, an exception, the task destroyed where it waits): while it lives
// the status says connected and the tap knows of it; at its end the
// connection is dropped, since a background read holds a share of it.
class LiveConnection {
public:
    LiveConnection(std::shared_ptr<WsConnection> connection, FeedStatus& status, FeedTap* tap);
    LiveConnection(const LiveConnection&) = delete;
    LiveConnection& operator=(const LiveConnection&) = delete;
    ~LiveConnection();

    WsConnection& operator*() const { return *connection_; }
    WsConnection* operator->() const { return connection_.get(); }

    // Waits at most `limit` for the next message, keeping one read in flight
    // in the background: a cancelled WebSocket read would leave the
    // connection unusable. The message once it has come.
    boost::asio::awaitable<std::optional<WsMessage>> next_message(std::chrono::milliseconds limit);

    // Gives back the memory of a message the sink is done with.
    template <class Decoder>
    void done_with(WsMessage& message, Decoder& decoder) {
        if (message.kind == WsMessage::Kind::Text || message.kind == WsMessage::Kind::Binary) {
            release_message_memory(message.data, decoder);
            connection_->recycle(std::move(message.data));
        }
    }

    // The read in flight for next_message.
    struct PendingRead;

private:
    std::shared_ptr<WsConnection> connection_;
    FeedStatus& status_;
    FeedTap* tap_;
    std::shared_ptr<PendingRead> pending_;
};

// What a feed client keeps from one connection to the next: where it
// connects, its status, its tap and why the last connection ended.
class FeedLink {
public:
    FeedLink(FeedKind kind, FeedOptions options, std::shared_ptr<FeedStatus> status);

    const FeedTiming& timing() const { return timing_; }
    bool is_enabled() const { return status_->enabled.load(std::memory_order_relaxed); }

    // Connects and subscribes: the live connection, or none with what the
    // client does next (the failure is logged and noted).
    struct Opening {
        std::unique_ptr<LiveConnection> live;
        Outcome failed = Outcome::Disconnected;
    };
    boost::asio::awaitable<Opening> open();

    // The tap sees a text message before the sink does.
    void tap_text(std::string_view text) const {
        if (tap_) {
            tap_->on_text(text);
        }
    }
    // What a message other than text means for the connection.
    boost::asio::awaitable<MessageVerdict> verdict_on(const WsMessage& message);
    // Serves one connection: whatever goes wrong meanwhile, an exception
    // included (out of memory for a message, say), ends that connection and
    // not the client; the exception is logged as its error.
    boost::asio::awaitable<Outcome> serve_safely(boost::asio::awaitable<Outcome> serving);

    // When a paced reader that has drained `live` reads its next batch; none
    // to read at once.
    std::optional<SteadyTime> next_batch_due(const LiveConnection& live, ReadPacer& pacer) const;
    // Waits until `due` while the messages that come meanwhile wake nobody.
    static boost::asio::awaitable<void> wait_for_batch(LiveConnection& live, SteadyTime due);

    // After a connection that ended with `outcome`: notes the failure, and
    // pauses before the next attempt when the client should be connected.
    boost::asio::awaitable<void> after(Outcome outcome);
    // The switch is off: notes it and waits one poll.
    boost::asio::awaitable<void> wait_switched_off();

private:
    FeedKind kind_;
    std::string url_;         // composed, with the key
    std::string logged_url_;  // the same with the key masked
    std::string symbol_;
    FeedTiming timing_;
    std::shared_ptr<FeedStatus> status_;
    std::shared_ptr<FeedTap> tap_;
    // Why the last connection or attempt ended, for the health badge.
    std::string ended_because_{};
};

inline Outcome outcome_of(MessageVerdict verdict) {
    return verdict == MessageVerdict::ClientEnded ? Outcome::ClientEnded : Outcome::Disconnected;
}

// Hands a text message read at `received` to the sink, after the tap; any
// other kind is the link's to judge. Not a coroutine, so a text message costs
// the sink's coroutine frame and no other.
template <FeedSink Sink>
boost::asio::awaitable<MessageVerdict> take(FeedLink& link, LiveConnection& live, Sink& sink,
                                            const WsMessage& message, SteadyTime received) {
    if (message.kind != WsMessage::Kind::Text) {
        return link.verdict_on(message);
    }
    link.tap_text(message.data);
    return sink.take_message(&*live, message.data, received);
}

// When the messages of a connection were read, for the pacer and the sink:
// the clock is read after a read that may have waited, and otherwise once
// every READS_PER_READING messages taken in a row without waiting, which
// were all here already and are read a fraction of a microsecond apart.
class ReadClock {
public:
    static constexpr int READS_PER_READING = 16;

    SteadyTime on_read(bool waited) {
        // The first message of a connection may have come with the opening,
        // taken without a wait: it is clocked all the same.
        if (waited || !reading_ || ++unclocked_ >= READS_PER_READING) {
            reading_ = std::chrono::steady_clock::now();
            unclocked_ = 0;
        }
        return *reading_;
    }

private:
    std::optional<SteadyTime> reading_;
    int unclocked_ = 0;
};

// One connection of the paced feed: every message read as it comes, a busy
// feed in one batch just before the screen's next frame (ReadPacer).
template <FeedSink Sink>
boost::asio::awaitable<Outcome> serve_paced(FeedLink& link, Sink& sink) {
    const FeedLink::Opening opening = co_await link.open();
    if (!opening.live) {
        co_return opening.failed;
    }
    LiveConnection& live = *opening.live;
    ReadPacer pacer(link.timing().read_pace);
    ReadClock clock;
    for (;;) {
        // A batch read after the pacer's wait is clocked anew, as a read
        // that waited is.
        bool waited = false;
        if (const auto due = link.next_batch_due(live, pacer)) {
            co_await FeedLink::wait_for_batch(live, *due);
            waited = true;
        }
        std::optional<WsMessage> message = live->take_waiting();
        if (!message) {
            waited = true;
            message = co_await live->read();
        }
        const SteadyTime received = clock.on_read(waited);
        pacer.on_message(received);
        const MessageVerdict verdict = co_await take(link, live, sink, *message, received);
        live.done_with(*message, sink.decoder);
        if (verdict != MessageVerdict::KeepReading) {
            co_return outcome_of(verdict);
        }
    }
}

// The paced feed's client: connection after connection until the sink finds
// a receiving end gone.
template <FeedSink Sink>
boost::asio::awaitable<void> run_paced_feed(FeedLink link, std::shared_ptr<Sink> sink) {
    for (;;) {
        const Outcome outcome = co_await link.serve_safely(serve_paced(link, *sink));
        if (outcome == Outcome::ClientEnded) {
            co_return;
        }
        co_await link.after(outcome);
    }
}

// One connection of the switchable feed: it looks at the switch every
// timing.luld_poll while its read is in flight, and closes the connection
// once the switch is off.
template <FeedSink Sink>
boost::asio::awaitable<Outcome> serve_switchable(FeedLink& link, Sink& sink) {
    const FeedLink::Opening opening = co_await link.open();
    if (!opening.live) {
        co_return opening.failed;
    }
    LiveConnection& live = *opening.live;
    for (;;) {
        if (!link.is_enabled()) {
            // Waits for the endpoint's answer a short while at most.
            co_await live->close();
            co_return Outcome::SwitchedOff;
        }
        std::optional<WsMessage> message = co_await live.next_message(link.timing().luld_poll);
        if (!message) {
            continue;
        }
        const MessageVerdict verdict =
            co_await take(link, live, sink, *message, std::chrono::steady_clock::now());
        live.done_with(*message, sink.decoder);
        if (verdict != MessageVerdict::KeepReading) {
            co_return outcome_of(verdict);
        }
    }
}

// The switchable feed's client: connected while its status is enabled, until
// the sink finds a receiving end gone.
template <FeedSink Sink>
boost::asio::awaitable<void> run_switchable_feed(FeedLink link, std::shared_ptr<Sink> sink) {
    for (;;) {
        if (!link.is_enabled()) {
            co_await link.wait_switched_off();
            continue;
        }
        const Outcome outcome = co_await link.serve_safely(serve_switchable(link, *sink));
        if (outcome == Outcome::ClientEnded) {
            co_return;
        }
        co_await link.after(outcome);
    }
}

}  // namespace bookwatch
