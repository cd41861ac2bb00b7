// The Beast side of a feed connection, shared by the plain and the TLS
// stream. Only their translation units include it (ws_connection_plain*.cpp,
// ws_connection_tls*.cpp): each kind of stream is compiled apart, its opening
// apart from its reads and writes, and no other file pays for Beast's
// WebSocket templates.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/steady_time.hpp"
#include "feed/link/framing_stream.hpp"
#include "feed/link/ws_connection.hpp"
#include "feed/link/ws_connection_failure.hpp"
#include "feed/link/ws_connection_opening.hpp"
#include "feed/wire/ws_url.hpp"

namespace bookwatch::detail {

namespace beast_ws = boost::beast::websocket;
inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

template <class Stream>
class BeastConnection final : public WsConnection {
public:
    template <class... A>
    explicit BeastConnection(std::shared_ptr<void> keep_alive, std::size_t max_message_size,
                             A&&... args)
        : keep_alive_(std::move(keep_alive)),
          ws_(std::forward<A>(args)...),
          buffer_(max_message_size + 1),
          idle_(std::make_shared<IdleWatch>(this, ws_.get_executor())) {}
    BeastConnection(const BeastConnection&) = delete;
    BeastConnection& operator=(const BeastConnection&) = delete;
    // A tick still on its way finds no connection. Ticks run on the stream's
    // executor, where the connection is also destroyed.
    ~BeastConnection() override {
        idle_->owner = nullptr;
        idle_->timer.cancel();
    }

    Stream& stream() { return ws_; }

    // Starts keeping the idle rule; once the opening is done.
    void watch_idle(std::chrono::milliseconds idle_timeout);

    boost::asio::awaitable<WsMessage> read() override;
    boost::asio::awaitable<Status> send_text(std::string_view text) override;
    boost::asio::awaitable<void> close() override;
    void drop() override { boost::beast::get_lowest_layer(ws_).close(); }
    void recycle(std::string&& data) override { spare_ = std::move(data); }
    bool nothing_waiting() const override { return ws_.next_layer().surely_drained(); }
    void hold_wakes(bool held) override { ws_.next_layer().hold_wakes(held); }

private:
    std::shared_ptr<void> keep_alive_;  // the TLS context, for as long as the stream
    Stream ws_;
    // Capped one byte past the largest message, which read_message_max
    // enforces: before each frame of a message Beast asks for room, before it
    // knows the frame is empty (as a last fragment may be), so a message of
    // the limit needs that byte. A growing buffer never takes more.
    boost::beast::flat_buffer buffer_;
    // The storage of the last frame's data, given back by the reader.
    std::string spare_;
    // Writes under way (text, ping, close). A message read without waiting
    // is read by Beast's blocking read, which must not meet one of them.
    int writes_ = 0;
    // Messages read in a row without waiting: every so often a read goes
    // through the event loop, so that the thread's other tasks get their turn.
    int unwaited_reads_ = 0;
    static constexpr int UNWAITED_READS_IN_A_ROW = 64;

    // Counts a write under way for as long as it lives.
    struct WriteUnderWay {
        explicit WriteUnderWay(int& writes) : count(writes) { ++count; }
        WriteUnderWay(const WriteUnderWay&) = delete;
        WriteUnderWay& operator=(const WriteUnderWay&) = delete;
        ~WriteUnderWay() { --count; }
        int& count;
    };

    // The idle rule of WsLimits::idle_timeout, kept by the connection rather
    // than by Beast: Beast re-arms its timer at the start of every read, a
    // cancelled wait and a system call (the timer's descriptor) per message
    // (README, Performance, for its share of a read). Here a timer ticks
    // CHECKS_PER_TIMEOUT times per timeout and counts the ticks in a row that
    // find nothing received since the one before: after half the timeout's
    // worth the peer is pinged, after the whole timeout the connection is
    // given up (a peer silent for the timeout, and at most one tick more); the
    // read in progress then fails with beast::error::timeout, as it did with
    // Beast's timer. Shared with the pending tick, which may outlive the
    // connection.
    struct IdleWatch {
        static constexpr int CHECKS_PER_TIMEOUT = 60;
        IdleWatch(BeastConnection* connection, const boost::asio::any_io_executor& executor)
            : owner(connection), timer(executor) {}
        BeastConnection* owner;  // null once the connection is gone
        boost::asio::steady_timer timer;
        std::chrono::steady_clock::duration tick{};
        std::uint64_t received = 0;  // messages and control frames
        std::uint64_t seen = 0;      // `received` at the last tick
        int quiet_ticks = 0;         // in a row, up to this one
        bool timed_out = false;
    };
    std::shared_ptr<IdleWatch> idle_;

    static void arm_idle_tick(std::shared_ptr<IdleWatch> idle);
    static void on_idle_tick(const std::shared_ptr<IdleWatch>& idle);
};

template <class Stream>
void BeastConnection<Stream>::watch_idle(std::chrono::milliseconds idle_timeout) {
    if (idle_timeout <= std::chrono::milliseconds::zero()) {
        return;
    }
    idle_->tick = std::chrono::steady_clock::duration(idle_timeout) / IdleWatch::CHECKS_PER_TIMEOUT;
    // Pings and pongs from the peer count as life, as Beast counted them.
    ws_.control_callback(
        [idle = idle_](beast_ws::frame_type, boost::beast::string_view) { ++idle->received; });
    arm_idle_tick(idle_);
}

template <class Stream>
void BeastConnection<Stream>::arm_idle_tick(std::shared_ptr<IdleWatch> idle) {
    idle->timer.expires_after(idle->tick);
    idle->timer.async_wait([idle](boost::system::error_code ec) {
        if (!ec) {
            on_idle_tick(idle);
        }
    });
}

template <class Stream>
void BeastConnection<Stream>::on_idle_tick(const std::shared_ptr<IdleWatch>& idle) {
    if (idle->owner == nullptr) {
        return;
    }
    BeastConnection& self = *idle->owner;
    if (idle->received != idle->seen) {
        idle->seen = idle->received;
        idle->quiet_ticks = 0;
    } else if (++idle->quiet_ticks >= IdleWatch::CHECKS_PER_TIMEOUT) {
        idle->timed_out = true;
        self.drop();
        return;
    } else if (idle->quiet_ticks == IdleWatch::CHECKS_PER_TIMEOUT / 2) {
        ++self.writes_;
        // A failed ping shows on the read.
        self.ws_.async_ping({}, [idle](boost::system::error_code) {
            if (idle->owner != nullptr) {
                --idle->owner->writes_;
            }
        });
    }
    arm_idle_tick(idle);
}

// Defined out of the class, so that a translation unit that only opens a
// connection leaves the instantiation of its reads and writes to the one
// that instantiates the class explicitly.
template <class Stream>
boost::asio::awaitable<WsMessage> BeastConnection<Stream>::read() {
    buffer_.clear();
    boost::system::error_code ec;
    // A whole message already here, in one plain frame, is taken at once by
    // the blocking read, which cannot wait and, on such a frame, neither
    // writes nor fails: a fraction of an asynchronous read's cost. Anything
    // else (a control frame, a fragment, a frame to refuse, a message still
    // on its way) goes through the asynchronous read and its rules.
    if (writes_ == 0 && unwaited_reads_ < UNWAITED_READS_IN_A_ROW &&
        ws_.next_layer().has_whole_message(ws_.read_message_max())) {
        ++unwaited_reads_;
        ws_.read(buffer_, ec);
    } else {
        unwaited_reads_ = 0;
        ec = std::get<0>(co_await ws_.async_read(buffer_, use_tuple));
    }
    if (ec && idle_->timed_out) {
        const boost::system::error_code timeout = boost::beast::error::timeout;
        co_return WsMessage{WsMessage::Kind::Error, timeout.message(), "no answer"};
    }
    if (ec == beast_ws::error::closed) {
        co_return WsMessage{WsMessage::Kind::Close, {}};
    }
    if (is_end_of_stream(ec)) {
        co_return WsMessage{WsMessage::Kind::EndOfStream, {}};
    }
    if (ec) {
        // Within a connection a timeout means the peer answered no ping.
        co_return WsMessage{WsMessage::Kind::Error, ec.message(),
                            ec == boost::beast::error::timeout ? "no answer" : brief_for(ec)};
    }
    ++idle_->received;
    std::string data = std::move(spare_);
    const auto message = buffer_.data();
    data.assign(static_cast<const char*>(message.data()), message.size());
    WsMessage frame{ws_.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                    std::move(data)};
    if (buffer_.capacity() > KEPT_MESSAGE_BYTES) {
        buffer_.clear();
        buffer_.shrink_to_fit();
    }
    co_return frame;
}

template <class Stream>
boost::asio::awaitable<Status> BeastConnection<Stream>::send_text(std::string_view text) {
    ws_.text(true);
    const WriteUnderWay writing(writes_);
    const auto [ec, size] = co_await ws_.async_write(boost::asio::buffer(text), use_tuple);
    if (ec) {
        co_return failure(ec);
    }
    co_return Ok{};
}

template <class Stream>
boost::asio::awaitable<void> BeastConnection<Stream>::close() {
    // Bounded by the timeout option's handshake_timeout, which the opening
    // left at WsLimits::close_timeout. A close the peer starts is bounded by
    // the stream's teardown limit instead (FramingStream).
    co_await ws_.async_close(beast_ws::close_code::none, use_tuple);
    // Answered or not, the connection ends here.
    drop();
}

// What is left of the opening's time; nothing once the deadline has passed.
inline std::optional<OpeningClock::duration> time_left(SteadyTime deadline) {
    const auto left = deadline - OpeningClock::now();
    if (left <= OpeningClock::duration::zero()) {
        return std::nullopt;
    }
    return left;
}

// Settings common to both kinds of stream once TCP (and TLS) are up; the
// handshake gets what is left of the opening's time.
template <class Stream>
boost::asio::awaitable<Status> websocket_handshake(Stream& ws, const WsUrl& url,
                                                   const WsLimits& limits, SteadyTime deadline) {
    boost::beast::get_lowest_layer(ws).expires_never();
    const auto left = time_left(deadline);
    if (!left) {
        co_return timed_out();
    }
    beast_ws::stream_base::timeout timeout{};
    timeout.handshake_timeout = *left;
    // The connection keeps the idle rule itself (IdleWatch).
    timeout.idle_timeout = beast_ws::stream_base::none();
    timeout.keep_alive_pings = false;
    ws.set_option(timeout);
    ws.read_message_max(limits.max_message_size);
    // Beast adds a User-Agent of its own; the handshake carries only the
    // standard headers.
    ws.set_option(beast_ws::stream_base::decorator([](beast_ws::request_type& request) {
        request.erase(boost::beast::http::field::user_agent);
    }));
    beast_ws::response_type response;
    const auto [ec] = co_await ws.async_handshake(response, url.host_header, url.target, use_tuple);
    if (ec) {
        // Beast fills the response in only once a whole answer has come; an
        // answer other than the switch is the server's refusal.
        if (ec == beast_ws::condition::handshake_failed && response.result_int() != 101) {
            co_return declined(response.result_int(), std::string(response.reason()));
        }
        co_return websocket_handshake_failure(ec, url.secure);
    }
    if (auto asked = refuse_unasked(response); !asked) {
        co_return asked;
    }
    // The only handshake left is the closing one, whoever starts it.
    timeout.handshake_timeout = limits.close_timeout;
    ws.set_option(timeout);
    ws.next_layer().start_framing();
    ws.next_layer().limit_teardown(limits.close_timeout);
    co_return Ok{};
}

// Connects the stream's TCP layer to the first endpoint that answers, by
// `deadline` (which then also bounds a TLS handshake on the same layer).
template <class Stream>
boost::asio::awaitable<Status> connect_tcp(
    Stream& ws, const boost::asio::ip::tcp::resolver::results_type& endpoints,
    SteadyTime deadline) {
    auto& tcp = boost::beast::get_lowest_layer(ws);
    tcp.expires_at(deadline);
    if (const auto [ec, endpoint] = co_await tcp.async_connect(endpoints, use_tuple); ec) {
        co_return failure(ec);
    }
    co_return Ok{};
}

}  // namespace bookwatch::detail
