// ws://: the plain TCP stream, its opening and its reads and writes. No TLS
// is compiled here.
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "feed/link/ws_connection_beast.hpp"

namespace bookwatch::detail {

using PlainStream = beast_ws::stream<FramingStream<boost::beast::tcp_stream>>;

template class BeastConnection<PlainStream>;

boost::asio::awaitable<Expected<std::unique_ptr<WsConnection>>> connect_plain(
    const WsUrl& url, const boost::asio::ip::tcp::resolver::results_type& endpoints,
    const WsLimits& limits, SteadyTime deadline) {
    // The null stands where connect_tls passes its TLS context. The stream gets the executor this
    // coroutine runs on.
    auto connection = std::make_unique<BeastConnection<PlainStream>>(
        nullptr, limits, co_await boost::asio::this_coro::executor);
    auto& ws = connection->stream();
    // A failure here or below destroys the connection, and its stream with it, as the coroutine
    // returns.
    if (auto status = co_await connect_tcp(ws, endpoints, deadline); !status) {
        co_return std::move(status).error();
    }
    // The same point in time again, not a fresh allowance: whatever TCP used up is gone for the
    // handshake.
    if (auto status = co_await websocket_handshake(ws, url, limits, deadline); !status) {
        co_return std::move(status).error();
    }
    // Only now, since until here the deadline bounds the wait.
    connection->watch_idle(limits.idle_timeout);
    co_return std::unique_ptr<WsConnection>(std::move(connection));
}

}  // namespace bookwatch::detail
