// Opening a feed connection (the URL, the name resolution, then the plain or
// the TLS stream, each compiled in a translation unit of its own), and how a
// failed step is told.
#include "feed/link/ws_connection.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/range/iterator_range.hpp>
#include <cstddef>
#include <string>
#include <utility>

#include "feed/link/ws_connection_beast.hpp"
#include "feed/wire/ws_url.hpp"

namespace bookwatch {

// Opening a connection runs from URL to resolved host to stream, under one deadline fixed before
// the first step, so time spent early is taken from what follows. The URL's scheme then picks the
// TLS or the plain connector, whose result is handed back as it is. The rest turns failures into
// an Error carrying a full message for the log and a brief for the screen. Functions tied to a
// handshake step look for causes they can explain better than the raw code, and otherwise fall
// back to failure(ec), which takes its brief from brief_for.
boost::asio::awaitable<Expected<std::unique_ptr<WsConnection>>> WsConnection::connect(
    std::string url, WsLimits limits) {
    const auto deadline = detail::OpeningClock::now() + limits.handshake_timeout;
    auto parsed = parse_ws_url(url);
    if (!parsed) {
        // The parser's own message is kept for the log; just the brief is replaced.
        Error error = std::move(parsed).error();
        error.brief = "bad url";
        co_return error;
    }
    boost::asio::ip::tcp::resolver resolver(co_await boost::asio::this_coro::executor);
    // With as_tuple a failed lookup comes back as `ec` instead of being thrown. If the limit is 30
    // s and the lookup takes 12 s, the connector has 18 s left.
    const auto [ec, endpoints] = co_await resolver.async_resolve(
        parsed->host, parsed->port, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) {
        co_return detail::failure(ec);
    }
    if (parsed->secure) {
        // The connector takes the URL, endpoints and limits by reference. They live in this
        // coroutine's frame, so it has to be awaited here, while the frame still exists.
        co_return co_await detail::connect_tls(*parsed, endpoints, limits, deadline);
    }
    co_return co_await detail::connect_plain(*parsed, endpoints, limits, deadline);
}

}  // namespace bookwatch

namespace bookwatch::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Longest text quoted from a server's answer: a peer cannot fill the log line.
constexpr std::size_t MAX_REASON_BYTES = 64;

// `text` cut at a character boundary to at most MAX_REASON_BYTES, without
// trailing blanks.
std::string quoted_short(std::string text) {
    if (text.size() > MAX_REASON_BYTES) {
        std::size_t cut = MAX_REASON_BYTES;
        // `text[cut]` is the first byte to be dropped. If it is a UTF-8 continuation byte
        // (10xxxxxx), the cut would split a character, so it moves back to the lead byte. With a
        // three-byte character at 62 to 64, cut goes 64, 63, 62 and 62 bytes stay.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        text.resize(cut);
    }
    // Trimmed after the cut, which may itself have left a blank at the end. Text of nothing but
    // blanks becomes empty, which the callers treat as no text.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

bool is_end_of_stream(const boost::system::error_code& ec) {
    return ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
           ec == asio::ssl::error::stream_truncated;
}

std::string brief_for(const boost::system::error_code& ec) {
    if (ec == asio::error::connection_refused) {
        return "refused";
    }
    if (ec == beast::error::timeout || ec == asio::error::timed_out) {
        return "timeout";
    }
    // Compared by category, so a temporary resolver failure gets the same words as a name that
    // does not exist.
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
    // Must stay ahead of the stream category test below: a truncated TLS stream belongs to that
    // category and would otherwise be told as "tls".
    if (is_end_of_stream(ec) || ec == websocket::error::closed) {
        return "closed";
    }
    if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow ||
        ec == beast::http::error::buffer_overflow) {
        return "too large";
    }
    if (ec.category() == asio::error::get_ssl_category()) {
        // OpenSSL packs the library and the reason into one number, so the reason has to be
        // extracted before it is compared.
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

Error failure(const boost::system::error_code& ec) {
    return Error{ec.message(), {}, brief_for(ec)};
}

Error failure(std::string message, std::string brief) {
    return Error{std::move(message), {}, std::move(brief)};
}

Error tls_handshake_failure(const boost::system::error_code& ec, long verify_result) {
    // Tested first, since the general path would call this "closed" and lose the hint about the
    // URL.
    if (is_end_of_stream(ec)) {
        return failure(
            "the server did not speak TLS: it closed the connection without answering the TLS "
            "handshake (is the URL ws://?)",
            "tls");
    }
    if (ec.category() == asio::error::get_ssl_category()) {
        const auto reason = ERR_GET_REASON(static_cast<unsigned int>(ec.value()));
        if (reason == SSL_R_WRONG_VERSION_NUMBER) {
            return failure(
                "the server did not speak TLS: it answered the TLS handshake in plain text (is "
                "the URL ws://?)",
                "tls");
        }
        // With X509_V_OK the verifier has no reason to give and the text would end in "ok"; the
        // general path then tells it, still with the brief "certificate".
        if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED && verify_result != X509_V_OK) {
            return failure(std::string("certificate verify failed: ") +
                               X509_verify_cert_error_string(verify_result),
                           "certificate");
        }
    }
    return failure(ec);
}

Error websocket_handshake_failure(const boost::system::error_code& ec, bool secure) {
    // Narrower than is_end_of_stream: the HTTP parser reports end_of_stream when the connection
    // ends before an answer has begun, while an answer cut off midway is a different error. Over
    // TLS the hint would be false, as that handshake has already succeeded.
    if (!secure && ec == beast::http::error::end_of_stream) {
        return failure(
            "the client did not speak TLS: the server closed the connection without answering "
            "the WebSocket handshake, as a server that expects TLS does (is the URL wss://?)",
            "tls");
    }
    return failure(ec);
}

Error timed_out() {
    // Uses Beast's own timeout code, so a deadline found to have passed between steps reads the
    // same as a timer that fires during one.
    return failure(beast::error::timeout);
}

Status refuse_unasked(const beast::http::fields& answer) {
    struct Taken {
        beast::http::field field;
        const char* what;
    };
    for (const Taken taken : {Taken{beast::http::field::sec_websocket_extensions, "an extension"},
                              Taken{beast::http::field::sec_websocket_protocol, "a subprotocol"}}) {
        // A header may be repeated, so all its values are looked at: an empty one counts as
        // nothing taken up and does not hide a filled one after it.
        for (const auto& header : boost::make_iterator_range(answer.equal_range(taken.field))) {
            std::string value = quoted_short(std::string(header.value()));
            if (!value.empty()) {
                return failure(std::string("the server took up ") + taken.what +
                                   " the client did not ask for: " + value,
                               "error");
            }
        }
    }
    return Ok{};
}

// Beast puts the standard phrase in when a known status came without one.
Error declined(unsigned status, std::string reason) {
    // Beast names unknown statuses sent without a phrase this way.
    if (reason == beast::http::obsolete_reason(beast::http::status::unknown)) {
        reason.clear();
    }
    reason = quoted_short(std::move(reason));
    std::string message = "declined: " + std::to_string(status);
    // Without a phrase the message ends at the number, as in "declined: 503", with no trailing
    // blank.
    if (!reason.empty()) {
        message += " " + reason;
    }
    // The brief leaves the server's phrase out, so its length does not depend on what the server
    // sent.
    return failure(std::move(message), "declined " + std::to_string(status));
}

}  // namespace bookwatch::detail
