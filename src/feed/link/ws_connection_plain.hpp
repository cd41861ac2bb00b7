// The plain stream's connection type, for the two files that compile it.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "feed/link/ws_connection_beast.hpp"

namespace bookwatch::detail {

using PlainStream = beast_ws::stream<FramingStream<boost::beast::tcp_stream>>;

// Its reads and writes are compiled once, in ws_connection_plain_stream.cpp.
extern template class BeastConnection<PlainStream>;

}  // namespace bookwatch::detail
