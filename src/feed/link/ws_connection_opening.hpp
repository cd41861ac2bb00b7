// The two ways to open a feed connection once its URL is parsed and its host
// resolved. Each lives in a translation unit of its own, so the plain stream
// never compiles TLS and neither compiles the other's Beast stream.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>

#include "base/result.hpp"
#include "base/steady_time.hpp"
#include "feed/link/ws_connection.hpp"
#include "feed/wire/ws_url.hpp"

namespace bookwatch::detail {

using OpeningClock = std::chrono::steady_clock;

// TCP, then the WebSocket handshake, all by `deadline`.
boost::asio::awaitable<Expected<std::unique_ptr<WsConnection>>> connect_plain(
    const WsUrl& url, const boost::asio::ip::tcp::resolver::results_type& endpoints,
    const WsLimits& limits, SteadyTime deadline);

// TCP, TLS (SNI, the certificate verified for the URL's host against the
// system's store), then the WebSocket handshake, all by `deadline`.
boost::asio::awaitable<Expected<std::unique_ptr<WsConnection>>> connect_tls(
    const WsUrl& url, const boost::asio::ip::tcp::resolver::results_type& endpoints,
    const WsLimits& limits, SteadyTime deadline);

}  // namespace bookwatch::detail
