// The test server's ws:// connections: opening them. No TLS is compiled here.
#include "support/ws_test_server_plain.hpp"
#include "support/ws_test_server_opening.hpp"

namespace bookwatch::testing::detail {

// The opening is compiled here, the reads and writes in
// ws_test_server_plain_stream.cpp.
template asio::awaitable<void> Session<PlainStream>::serve(std::shared_ptr<Session> self);
template asio::awaitable<void> Session<PlainStream>::refuse(
    const http::request<http::string_body>& request, http::status status);

std::shared_ptr<ServerConnection::Core> serve_plain(WsTestServer::Impl& server,
                                                    asio::ip::tcp::socket socket) {
    return start_session<PlainStream>(server, std::move(socket));
}

}  // namespace bookwatch::testing::detail
