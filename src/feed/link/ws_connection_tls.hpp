// The TLS stream's connection type, for the two files that compile it.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "feed/link/ws_connection_beast.hpp"

namespace bookwatch::detail {

using TlsStream =
    beast_ws::stream<FramingStream<boost::beast::ssl_stream<boost::beast::tcp_stream>>>;

// Its reads and writes are compiled once, in ws_connection_tls_stream.cpp.
extern template class BeastConnection<TlsStream>;

}  // namespace bookwatch::detail
