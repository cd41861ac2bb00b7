// ws://: opening the plain TCP stream. No TLS is compiled here.
#include <boost/asio/this_coro.hpp>

#include "base/steady_time.hpp"
#include "feed/link/ws_connection_opening.hpp"
#include "feed/link/ws_connection_plain.hpp"

namespace bookwatch::detail {

boost::asio::awaitable<Expected<std::unique_ptr<WsConnection>>> connect_plain(
    const WsUrl& url, const boost::asio::ip::tcp::resolver::results_type& endpoints,
    const WsLimits& limits, SteadyTime deadline) {
    auto connection = std::make_unique<BeastConnection<PlainStream>>(
        nullptr, limits.max_message_size, co_await boost::asio::this_coro::executor);
    auto& ws = connection->stream();
    if (auto status = co_await connect_tcp(ws, endpoints, deadline); !status) {
        co_return std::move(status).error();
    }
    if (auto status = co_await websocket_handshake(ws, url, limits, deadline); !status) {
        co_return std::move(status).error();
    }
    connection->watch_idle(limits.idle_timeout);
    co_return std::unique_ptr<WsConnection>(std::move(connection));
}

}  // namespace bookwatch::detail
