// The plain stream's session type, for the two files that compile it.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>

#include "support/ws_test_server_session.hpp"

namespace bookwatch::testing::detail {

using PlainStream = beast::tcp_stream;

// Its reads and writes are compiled once, in ws_test_server_plain_stream.cpp.
extern template class Session<PlainStream>;

}  // namespace bookwatch::testing::detail
