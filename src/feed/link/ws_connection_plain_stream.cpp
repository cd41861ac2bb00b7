// The reads and writes of an open plain connection.
#include "feed/link/ws_connection_plain.hpp"

namespace bookwatch::detail {

template class BeastConnection<PlainStream>;

}  // namespace bookwatch::detail
