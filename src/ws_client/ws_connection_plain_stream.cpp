// The reads and writes of an open plain connection.
#include "ws_client/ws_connection_plain.hpp"

namespace bookwatch::detail {

template class BeastConnection<PlainStream>;

}  // namespace bookwatch::detail
