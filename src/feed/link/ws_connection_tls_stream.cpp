// The reads and writes of an open TLS connection.
#include "feed/link/ws_connection_tls.hpp"

namespace bookwatch::detail {

template class BeastConnection<TlsStream>;

}  // namespace bookwatch::detail
