// The test server's wss:// connections: opening them, the TLS handshake first.
#include "support/ws_test_server_tls.hpp"
#include "support/ws_test_server_opening.hpp"

namespace bookwatch::testing::detail {

// The opening is compiled here, the reads and writes in
// ws_test_server_tls_stream.cpp.
template asio::awaitable<void> Session<TlsStream>::serve(std::shared_ptr<Session> self);
template asio::awaitable<void> Session<TlsStream>::refuse(
    const http::request<http::string_body>& request, http::status status);

std::shared_ptr<ServerConnection::Core> serve_tls(WsTestServer::Impl& server,
                                                  asio::ip::tcp::socket socket,
                                                  asio::ssl::context& ssl) {
    return start_session<TlsStream>(server, std::move(socket), ssl);
}

}  // namespace bookwatch::testing::detail
