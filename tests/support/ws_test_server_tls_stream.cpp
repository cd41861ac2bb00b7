// The reads and writes of an open wss:// test server connection.
#include "support/ws_test_server_tls.hpp"

namespace bookwatch::testing::detail {

template class Session<TlsStream>;

}  // namespace bookwatch::testing::detail
