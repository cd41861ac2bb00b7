// Opening a feed connection: the URL, the name resolution, then the plain or
// the TLS stream, each compiled in a translation unit of its own.
#include "feed/link/ws_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <utility>

#include "feed/link/ws_connection_failure.hpp"
#include "feed/link/ws_connection_opening.hpp"
#include "feed/wire/ws_url.hpp"

namespace bookwatch {

boost::asio::awaitable<Expected<std::unique_ptr<WsConnection>>> WsConnection::connect(
    std::string url, WsLimits limits) {
    const auto deadline = detail::OpeningClock::now() + limits.handshake_timeout;
    auto parsed = parse_ws_url(url);
    if (!parsed) {
        Error error = std::move(parsed).error();
        error.brief = "bad url";
        co_return error;
    }
    boost::asio::ip::tcp::resolver resolver(co_await boost::asio::this_coro::executor);
    const auto [ec, endpoints] = co_await resolver.async_resolve(
        parsed->host, parsed->port, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) {
        co_return detail::failure(ec);
    }
    if (parsed->secure) {
        co_return co_await detail::connect_tls(*parsed, endpoints, limits, deadline);
    }
    co_return co_await detail::connect_plain(*parsed, endpoints, limits, deadline);
}

}  // namespace bookwatch
