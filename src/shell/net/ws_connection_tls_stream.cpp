// The reads and writes of an open TLS connection.
#include "shell/net/ws_connection_tls.hpp"

namespace bookwatch::detail {

template class BeastConnection<TlsStream>;

}  // namespace bookwatch::detail
