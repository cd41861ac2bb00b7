// The TLS stream's session type, for the two files that compile it.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "support/ws_test_server_session.hpp"

namespace bookwatch::testing::detail {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Its reads and writes are compiled once, in ws_test_server_tls_stream.cpp.
extern template class Session<TlsStream>;

}  // namespace bookwatch::testing::detail
