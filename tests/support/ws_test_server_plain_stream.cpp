// The reads and writes of an open ws:// test server connection.
#include "support/ws_test_server_plain.hpp"

namespace bookwatch::testing::detail {

template class Session<PlainStream>;

}  // namespace bookwatch::testing::detail
