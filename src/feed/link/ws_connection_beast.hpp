// The Beast side of a feed connection, shared by the plain and the TLS
// stream: the connection, its opening, and how a failed step is told. Only
// the connection's own translation units include it (ws_connection.cpp,
// ws_connection_plain.cpp, ws_connection_tls.cpp); each kind of stream is
// compiled in its own, and no other file pays for Beast's WebSocket
// templates. The speed layer that reading leans on is in
// ws_connection_speed.hpp.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/result.hpp"
#include "base/steady_time.hpp"
#include "feed/link/ws_connection.hpp"
#include "feed/link/ws_connection_speed.hpp"
#include "feed/wire/ws_url.hpp"

namespace bookwatch::detail {

namespace beast_ws = boost::beast::websocket;
inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
using OpeningClock = std::chrono::steady_clock;

// How a failed step is told: the log line and the few words for the screen
// (ws_connection.cpp).

// The peer closed the TCP connection (or the TLS stream) without a close
// frame. A reset is not among these: it is a read failure and is logged.
bool is_end_of_stream(const boost::system::error_code& ec);

// A few words for the status badge on screen. Whatever has no words of its
// own is "error": the log line has the whole description.
std::string brief_for(const boost::system::error_code& ec);

Error failure(const boost::system::error_code& ec);
Error failure(std::string message, std::string brief);

// The TLS handshake failed. A server that closes it without a word or
// answers it in plain text does not speak TLS, and the log line says so; a
// refused certificate is told with the verifier's reason, `verify_result`
// (SSL_get_verify_result's value).
Error tls_handshake_failure(const boost::system::error_code& ec, long verify_result);

// The WebSocket handshake failed other than by the server's refusal. Over
// plain TCP a server that closes without a byte of answer is taken for one
// that expects TLS, as an OpenSSL server closes on a plain request.
Error websocket_handshake_failure(const boost::system::error_code& ec, bool secure);

// The opening ran out of its time.
Error timed_out();

// The client asks for no extension and no subprotocol: a switch whose
// `answer` takes one up must fail the connection (RFC 6455, 4.1). Names the
// first, quoted short.
Status refuse_unasked(const boost::beast::http::fields& answer);

// The server answered the handshake with `status` instead of switching:
// "declined: 403 Forbidden", the phrase as the server sent it.
Error declined(unsigned status, std::string reason);

// The two ways to open a connection once its URL is parsed and its host
// resolved, each in its own translation unit, so that the plain stream never
// compiles TLS.

// TCP, then the WebSocket handshake, all by `deadline`.
boost::asio::awaitable<Expected<std::unique_ptr<WsConnection>>> connect_plain(
    const WsUrl& url, const boost::asio::ip::tcp::resolver::results_type& endpoints,
    const WsLimits& limits, SteadyTime deadline);

// TCP, TLS (SNI, the certificate verified for the URL's host against the
// system's store), then the WebSocket handshake, all by `deadline`.
boost::asio::awaitable<Expected<std::unique_ptr<WsConnection>>> connect_tls(
    const WsUrl& url, const boost::asio::ip::tcp::resolver::results_type& endpoints,
    const WsLimits& limits, SteadyTime deadline);

// `Stream` is a Beast WebSocket stream over a FramingStream.
template <class Stream>
class BeastConnection final : public WsConnection {
public:
    template <class... A>
    explicit BeastConnection(std::shared_ptr<void> keep_alive, const WsLimits& limits, A&&... args)
        : keep_alive_(std::move(keep_alive)),
          ws_(std::forward<A>(args)...),
          buffer_(limits.max_message_size + 1),
          fast_(limits.fast_reads) {}
    BeastConnection(const BeastConnection&) = delete;
    BeastConnection& operator=(const BeastConnection&) = delete;
    // A tick still on its way finds no connection. Ticks run on the stream's
    // executor, where the connection is also destroyed.
    ~BeastConnection() override {
        if (idle_) {
            idle_->owner = nullptr;
            idle_->timer.cancel();
        }
    }

    Stream& stream() { return ws_; }

    // Starts keeping the idle rule, once the opening is done: with the speed
    // layer, its IdleWatch; without, Beast's own timer (set by the opening).
    void watch_idle(std::chrono::milliseconds idle_timeout);

    boost::asio::awaitable<WsMessage> read() override;
    std::optional<WsMessage> take_waiting() override;
    boost::asio::awaitable<Status> send_text(std::string_view text) override;
    boost::asio::awaitable<void> close() override;
    void drop() override { boost::beast::get_lowest_layer(ws_).close(); }
    void recycle(std::string&& data) override { spare_ = std::move(data); }
    bool nothing_waiting() const override { return fast_ && ws_.next_layer().surely_drained(); }
    void hold_wakes(bool held) override {
        if (fast_) {
            ws_.next_layer().hold_wakes(held);
        }
    }

    // The idle watch's ping; a failed one shows on the read.
    void ping_for_idle() {
        ws_.async_ping({}, [](boost::system::error_code) {});
    }

private:
    std::shared_ptr<void> keep_alive_;  // the TLS context, for as long as the stream
    Stream ws_;
    // Capped one byte past the largest message, which read_message_max
    // enforces: before each frame of a message Beast asks for room, before it
    // knows the frame is empty (as a last fragment may be), so a message of
    // the limit needs that byte. A growing buffer never takes more.
    boost::beast::flat_buffer buffer_;
    // The storage of the last message's data, given back by the reader.
    std::string spare_;
    // The speed layer is on (WsLimits::fast_reads).
    bool fast_;
    // Messages taken in a row without waiting (take_waiting), since the
    // last read through Beast.
    int unwaited_reads_ = 0;
    // With the speed layer and an idle timeout only.
    std::shared_ptr<IdleWatch<BeastConnection>> idle_;
};

template <class Stream>
void BeastConnection<Stream>::watch_idle(std::chrono::milliseconds idle_timeout) {
    if (!fast_ || idle_timeout <= std::chrono::milliseconds::zero()) {
        return;
    }
    idle_ = std::make_shared<IdleWatch<BeastConnection>>(this, ws_.get_executor());
    // Pings and pongs from the peer count as life, as Beast counted them.
    ws_.control_callback(
        [idle = idle_](beast_ws::frame_type, boost::beast::string_view) { ++idle->received; });
    IdleWatch<BeastConnection>::start(idle_, idle_timeout);
}

// Defined out of the class, so that a translation unit that only opens a
// connection leaves the instantiation of its reads and writes to the one
// that instantiates the class explicitly.
// A whole message in one plain frame, taken from the framing buffer past
// Beast: the WebSocket layer is at a message's end with nothing of the next
// frame (FramingStream), so it is left as it is, and the message costs one
// look at its header, one check of its text and one copy. Not once the
// closing handshake has begun. Anything else (a control frame, a fragment, a
// frame to refuse, a message still on its way) is left to Beast's read and
// its rules.
template <class Stream>
std::optional<WsMessage> BeastConnection<Stream>::take_waiting() {
    if (!fast_ || unwaited_reads_ >= UNWAITED_READS_IN_A_ROW || !ws_.is_open()) {
        return std::nullopt;
    }
    const auto whole = ws_.next_layer().take_whole_message(ws_.read_message_max());
    if (!whole) {
        return std::nullopt;
    }
    ++unwaited_reads_;
    if (idle_) {
        ++idle_->received;
    }
    std::string data = std::move(spare_);
    data.assign(whole->payload);
    return WsMessage{whole->text ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                     std::move(data)};
}

template <class Stream>
boost::asio::awaitable<WsMessage> BeastConnection<Stream>::read() {
    if (auto waiting = take_waiting()) {
        co_return std::move(*waiting);
    }
    unwaited_reads_ = 0;
    buffer_.clear();
    const auto [ec, size] = co_await ws_.async_read(buffer_, use_tuple);
    if (ec && idle_ && idle_->timed_out) {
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
    if (idle_) {
        ++idle_->received;
    }
    std::string data = std::move(spare_);
    const auto message = buffer_.data();
    data.assign(static_cast<const char*>(message.data()), message.size());
    WsMessage got{ws_.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                  std::move(data)};
    if (buffer_.capacity() > KEPT_MESSAGE_BYTES) {
        buffer_.clear();
        buffer_.shrink_to_fit();
    }
    co_return got;
}

template <class Stream>
boost::asio::awaitable<Status> BeastConnection<Stream>::send_text(std::string_view text) {
    ws_.text(true);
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
    // With the speed layer the connection keeps the idle rule itself
    // (IdleWatch); without it, Beast pings after half the idle timeout and
    // fails the read after the whole.
    const bool beast_idle =
        !limits.fast_reads && limits.idle_timeout > std::chrono::milliseconds::zero();
    timeout.idle_timeout = beast_idle ? std::chrono::steady_clock::duration(limits.idle_timeout)
                                      : beast_ws::stream_base::none();
    timeout.keep_alive_pings = beast_idle;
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
    if (limits.fast_reads) {
        ws.next_layer().start_framing();
    }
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
    // The client's own frames (the handshake, a subscribe, a pong) are small
    // and go out at once rather than wait on the server's acknowledgement.
    boost::system::error_code ignored;
    tcp.socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    co_return Ok{};
}

}  // namespace bookwatch::detail
