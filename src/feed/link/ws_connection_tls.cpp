// wss://: the TLS stream, its opening (the OpenSSL context, SNI and the
// verification of the server's certificate for the URL's host) and its reads
// and writes.
#include <openssl/ssl.h>

#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "feed/link/ws_connection_beast.hpp"

namespace bookwatch::detail {
namespace {

namespace ssl = boost::asio::ssl;

}  // namespace

using TlsStream =
    beast_ws::stream<FramingStream<boost::beast::ssl_stream<boost::beast::tcp_stream>>>;

template class BeastConnection<TlsStream>;

boost::asio::awaitable<Expected<std::unique_ptr<WsConnection>>> connect_tls(
    const WsUrl& url, const boost::asio::ip::tcp::resolver::results_type& endpoints,
    const WsLimits& limits, SteadyTime deadline) {
    // The system's certificate store; read anew for each connection.
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    context->set_default_verify_paths(ec);
    if (ec) {
        co_return failure("cannot load the system's certificates: " + ec.message(), "certificate");
    }
    context->set_verify_mode(ssl::verify_peer);
    auto connection = std::make_unique<BeastConnection<TlsStream>>(
        context, limits, co_await boost::asio::this_coro::executor, *context);
    auto& ws = connection->stream();
    auto& tls = ws.next_layer().next_layer();
    if (!SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str())) {
        co_return failure("cannot set the TLS server name", "tls");
    }
    // OpenSSL's own check of the name (or the address), so that a mismatch
    // comes with the verifier's reason as every other refusal does.
    if (SSL_set1_host(tls.native_handle(), url.host.c_str()) != 1) {
        co_return failure("cannot set the TLS host to verify", "tls");
    }
    // One expiry for TCP and TLS together.
    if (auto status = co_await connect_tcp(ws, endpoints, deadline); !status) {
        co_return std::move(status).error();
    }
    if (const auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
        tls_ec) {
        co_return tls_handshake_failure(tls_ec, SSL_get_verify_result(tls.native_handle()));
    }
    if (auto status = co_await websocket_handshake(ws, url, limits, deadline); !status) {
        co_return std::move(status).error();
    }
    connection->watch_idle(limits.idle_timeout);
    co_return std::unique_ptr<WsConnection>(std::move(connection));
}

}  // namespace bookwatch::detail
