#include "ws_client/ws_connection.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "ws_client/ws_url.hpp"

namespace bookwatch {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// The peer closed the TCP connection (or the TLS stream) without a close
// frame. A reset is not among these: it is a read failure and is logged.
bool is_end_of_stream(const error_code& ec) {
    return ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
           ec == asio::ssl::error::stream_truncated;
}

// A few words for the status badge on screen. Whatever has no words of its
// own is "error": the log line has the whole description.
std::string brief_for(const error_code& ec) {
    if (ec == asio::error::connection_refused) {
        return "refused";
    }
    if (ec == beast::error::timeout || ec == asio::error::timed_out) {
        return "timeout";
    }
    if (ec.category() == asio::error::get_netdb_category() ||
        ec.category() == asio::error::get_addrinfo_category()) {
        return "unknown host";
    }
    if (ec == asio::error::network_unreachable || ec == asio::error::host_unreachable) {
        return "unreachable";
    }
    if (ec == asio::error::connection_reset) {
        return "reset";
    }
    if (is_end_of_stream(ec) || ec == websocket::error::closed) {
        return "closed";
    }
    if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow ||
        ec == beast::http::error::buffer_overflow) {
        return "too large";
    }
    if (ec.category() == asio::error::get_ssl_category()) {
        return ERR_GET_REASON(static_cast<unsigned int>(ec.value())) ==
                       SSL_R_CERTIFICATE_VERIFY_FAILED
                   ? "certificate"
                   : "tls";
    }
    if (ec.category() == asio::ssl::error::get_stream_category()) {
        return "tls";
    }
    return "error";
}

Error failure(const error_code& ec) {
    return Error{ec.message(), {}, brief_for(ec)};
}

Error failure(std::string message, std::string brief) {
    return Error{std::move(message), {}, std::move(brief)};
}

// Longest reason phrase quoted from a refusal: a peer cannot fill the log line.
constexpr std::size_t MAX_REASON_BYTES = 64;

// "declined: 403 Forbidden": the status and phrase as the server sent them
// (Beast puts the standard phrase in when a known status came without one),
// the phrase cut at a character boundary.
Error declined(const websocket::response_type& response) {
    const unsigned status = response.result_int();
    std::string reason(response.reason());
    // Beast names unknown statuses sent without a phrase this way.
    if (reason == beast::http::obsolete_reason(beast::http::status::unknown)) {
        reason.clear();
    }
    if (reason.size() > MAX_REASON_BYTES) {
        std::size_t cut = MAX_REASON_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        reason.resize(cut);
    }
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\t')) {
        reason.pop_back();
    }
    std::string message = "declined: " + std::to_string(status);
    if (!reason.empty()) {
        message += " " + reason;
    }
    return failure(std::move(message), "declined " + std::to_string(status));
}

using Clock = std::chrono::steady_clock;

template <class Stream>
class BeastConnection final : public WsConnection {
public:
    template <class... A>
    explicit BeastConnection(std::shared_ptr<void> keep_alive, std::size_t max_message_size,
                             A&&... args)
        : keep_alive_(std::move(keep_alive)),
          ws_(std::forward<A>(args)...),
          buffer_(max_message_size) {}

    Stream& stream() { return ws_; }

    asio::awaitable<WsFrame> read() override {
        buffer_.clear();
        const auto [ec, size] = co_await ws_.async_read(buffer_, use_tuple);
        if (ec == websocket::error::closed) {
            co_return WsFrame{WsFrame::Kind::close, {}};
        }
        if (is_end_of_stream(ec)) {
            co_return WsFrame{WsFrame::Kind::end_of_stream, {}};
        }
        if (ec) {
            // Within a connection a timeout means the peer answered no ping.
            co_return WsFrame{WsFrame::Kind::error, ec.message(),
                              ec == beast::error::timeout ? "no answer" : brief_for(ec)};
        }
        WsFrame frame{ws_.got_text() ? WsFrame::Kind::text : WsFrame::Kind::binary,
                      beast::buffers_to_string(buffer_.data())};
        if (buffer_.capacity() > KEPT_FRAME_BYTES) {
            buffer_.clear();
            buffer_.shrink_to_fit();
        }
        co_return frame;
    }

    asio::awaitable<Status> send_text(std::string_view text) override {
        ws_.text(true);
        const auto [ec, size] = co_await ws_.async_write(asio::buffer(text), use_tuple);
        if (ec) {
            co_return failure(ec);
        }
        co_return Ok{};
    }

    asio::awaitable<void> close() override {
        // Bounded by the timeout option's handshake_timeout, which the opening
        // left at WsLimits::close_timeout.
        co_await ws_.async_close(websocket::close_code::none, use_tuple);
        // Answered or not, the connection ends here.
        drop();
    }

    void drop() override { beast::get_lowest_layer(ws_).close(); }

private:
    std::shared_ptr<void> keep_alive_;  // the TLS context, for as long as the stream
    Stream ws_;
    // Capped at the largest message: a growing buffer never takes more.
    beast::flat_buffer buffer_;
};

// What is left of the opening's time; nothing once the deadline has passed.
std::optional<Clock::duration> time_left(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return std::nullopt;
    }
    return left;
}

Error timed_out() {
    return failure(beast::error::timeout);
}

// Settings common to both kinds of stream once TCP (and TLS) are up; the
// handshake gets what is left of the opening's time.
template <class Stream>
asio::awaitable<Status> websocket_handshake(Stream& ws, const WsUrl& url, const WsLimits& limits,
                                            Clock::time_point deadline) {
    beast::get_lowest_layer(ws).expires_never();
    const auto left = time_left(deadline);
    if (!left) {
        co_return timed_out();
    }
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = *left;
    timeout.idle_timeout = limits.idle_timeout;
    timeout.keep_alive_pings = true;
    ws.set_option(timeout);
    ws.read_message_max(limits.max_message_size);
    // Beast adds a User-Agent of its own; the handshake carries only the
    // standard headers.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    websocket::response_type response;
    const auto [ec] =
        co_await ws.async_handshake(response, url.host_header, url.target, use_tuple);
    if (ec) {
        // Beast fills the response in only once a whole answer has come; an
        // answer other than the switch is the server's refusal.
        if (ec == websocket::condition::handshake_failed && response.result_int() != 101) {
            co_return declined(response);
        }
        co_return failure(ec);
    }
    // The only handshake left is the closing one.
    timeout.handshake_timeout = limits.close_timeout;
    ws.set_option(timeout);
    co_return Ok{};
}

asio::awaitable<Expected<std::unique_ptr<WsConnection>>> connect_plain(
    const WsUrl& url, const tcp::resolver::results_type& endpoints, const WsLimits& limits,
    Clock::time_point deadline) {
    auto connection = std::make_unique<BeastConnection<PlainStream>>(
        nullptr, limits.max_message_size, co_await asio::this_coro::executor);
    auto& ws = connection->stream();
    beast::get_lowest_layer(ws).expires_at(deadline);
    if (const auto [ec, endpoint] =
            co_await beast::get_lowest_layer(ws).async_connect(endpoints, use_tuple);
        ec) {
        co_return failure(ec);
    }
    if (auto status = co_await websocket_handshake(ws, url, limits, deadline); !status) {
        co_return std::move(status).error();
    }
    co_return std::unique_ptr<WsConnection>(std::move(connection));
}

asio::awaitable<Expected<std::unique_ptr<WsConnection>>> connect_tls(
    const WsUrl& url, const tcp::resolver::results_type& endpoints, const WsLimits& limits,
    Clock::time_point deadline) {
    // The system's certificate store; read anew for each connection.
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    error_code ec;
    context->set_default_verify_paths(ec);
    if (ec) {
        co_return failure("cannot load the system's certificates: " + ec.message(), "certificate");
    }
    context->set_verify_mode(ssl::verify_peer);
    auto connection = std::make_unique<BeastConnection<TlsStream>>(
        context, limits.max_message_size, co_await asio::this_coro::executor, *context);
    auto& ws = connection->stream();
    auto& tls = ws.next_layer();
    if (!SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str())) {
        co_return failure("cannot set the TLS server name", "tls");
    }
    tls.set_verify_callback(ssl::host_name_verification(url.host));
    // One expiry for TCP and TLS together.
    beast::get_lowest_layer(ws).expires_at(deadline);
    if (const auto [connect_ec, endpoint] =
            co_await beast::get_lowest_layer(ws).async_connect(endpoints, use_tuple);
        connect_ec) {
        co_return failure(connect_ec);
    }
    if (const auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
        tls_ec) {
        co_return failure(tls_ec);
    }
    if (auto status = co_await websocket_handshake(ws, url, limits, deadline); !status) {
        co_return std::move(status).error();
    }
    co_return std::unique_ptr<WsConnection>(std::move(connection));
}

}  // namespace

asio::awaitable<Expected<std::unique_ptr<WsConnection>>> WsConnection::connect(std::string url,
                                                                               WsLimits limits) {
    const auto deadline = Clock::now() + limits.handshake_timeout;
    auto parsed = parse_ws_url(url);
    if (!parsed) {
        Error error = std::move(parsed).error();
        error.brief = "bad url";
        co_return error;
    }
    tcp::resolver resolver(co_await asio::this_coro::executor);
    const auto [ec, endpoints] = co_await resolver.async_resolve(parsed->host, parsed->port, use_tuple);
    if (ec) {
        co_return failure(ec);
    }
    if (parsed->secure) {
        co_return co_await connect_tls(*parsed, endpoints, limits, deadline);
    }
    co_return co_await connect_plain(*parsed, endpoints, limits, deadline);
}

}  // namespace bookwatch
