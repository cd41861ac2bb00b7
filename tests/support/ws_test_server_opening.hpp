// The opening of a test server connection: the TLS handshake when there is
// one, the upgrade request and its answer, then the script. Only
// ws_test_server_plain.cpp and ws_test_server_tls.cpp include it.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <exception>

#include "base/steady_time.hpp"
#include "support/ws_test_server_session.hpp"

namespace bookwatch::testing::detail {

// Makes the session and starts serving it on the server's thread.
template <typename Stream, typename... Args>
std::shared_ptr<ServerConnection::Core> start_session(WsTestServer::Impl& server, Args&&... args) {
    auto session = std::make_shared<Session<Stream>>(server, std::forward<Args>(args)...);
    asio::co_spawn(server.io(), Session<Stream>::serve(session), asio::detached);
    return session;
}

// ---------------------------------------------------------------------------

template <typename Stream>
asio::awaitable<void> Session<Stream>::serve(std::shared_ptr<Session> self) {
    auto& session = *self;
    auto& server = session.server_;
    http::request<http::string_body> request;
    try {
        if (server.opening_delay() > std::chrono::milliseconds::zero()) {
            co_await server.wait_until([] { return false; }, Clock::now() + server.opening_delay());
        }
        if constexpr (TLS) {
            co_await session.ws_.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                              asio::use_awaitable);
        }
        beast::flat_buffer buffer;
        co_await http::async_read(session.ws_.next_layer(), buffer, request, asio::use_awaitable);
    } catch (const std::exception&) {
        // A client that left, or failed TLS, before sending a request.
        session.abort();
        co_return;
    }
    session.target_ = std::string(request.target());
    server.update([&](auto& observed) { observed.targets.push_back(session.target_); });

    if (!server.answering_handshakes()) {
        co_await session.wait_for_client_to_leave(session.ws_.next_layer());
        co_return;
    }
    if (!websocket::is_upgrade(request)) {
        co_await session.refuse(request, http::status::bad_request);
        co_return;
    }
    if (!server.target_allowed(session.target_)) {
        co_await session.refuse(request, http::status::forbidden);
        co_return;
    }

    // The index exists before the client can see the 101, so a test
    // that saw its handshake succeed finds the connection's log.
    server.update([&](auto& observed) {
        session.index_ = observed.logs.size();
        auto& log = observed.logs.emplace_back();
        log.target = session.target_;
        log.handshake_key = std::string(request[http::field::sec_websocket_key]);
    });
    session.websocket_ = true;
    session.never_read_ = server.never_read(session.index_);
    session.ignore_close_ = server.ignore_close(session.index_);
    session.ws_.set_option(
        websocket::stream_base::timeout{CLOSE_TIMEOUT, websocket::stream_base::none(), false});
    session.ws_.control_callback(
        [&session](websocket::frame_type kind, beast::string_view payload) {
            // A close frame is recorded by the read that ends with it.
            if (kind != websocket::frame_type::close) {
                session.record_control(kind == websocket::frame_type::pong, std::string(payload));
            }
        });
    const auto [accept_error] =
        co_await session.ws_.async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (accept_error) {
        session.ended_ = WsMessage{WsMessage::Kind::Error, accept_error.message()};
        session.abort();
        co_return;
    }
    if (session.ignore_close_) {
        asio::co_spawn(session.ws_.get_executor(), raw_read_loop(self), asio::detached);
    } else if (!session.never_read_) {
        asio::co_spawn(session.ws_.get_executor(), read_loop(self), asio::detached);
    }

    ServerConnection connection(session);
    std::string failure;
    try {
        co_await server.script()(connection);
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown exception";
    }
    if (!failure.empty() && !server.stopping()) {
        server.update(
            [&](auto& observed) { observed.logs[session.index_].script_error = failure; });
    }
    if (session.never_read_) {
        // No reader holds this connection open after its script: hold it
        // here until drop_all() or the server's end.
        try {
            co_await server.wait_until([&session] { return session.closed_; }, SteadyTime::max());
        } catch (const std::exception&) {
        }
    }
}

// Holds the connection, reading and discarding, until the client closes it.
template <typename Stream>
template <typename Layer>
asio::awaitable<void> Session<Stream>::wait_for_client_to_leave(Layer& layer) {
    std::array<char, 512> scratch;
    for (;;) {
        const auto [error, size] = co_await layer.async_read_some(
            asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
        if (error) {
            break;
        }
    }
    abort();
}

template <typename Stream>
asio::awaitable<void> Session<Stream>::refuse(const http::request<http::string_body>& request,
                                              http::status status) {
    http::response<http::string_body> response{status, request.version()};
    response.set(http::field::content_type, "text/plain");
    response.keep_alive(false);
    response.body() = "refused by the test server\n";
    response.prepare_payload();
    const auto [error, size] =
        co_await http::async_write(ws_.next_layer(), response, asio::as_tuple(asio::use_awaitable));
    if (error) {
        abort();
        co_return;
    }
    // Closing our side only once the client has closed its own keeps the
    // kernel from resetting the connection under the response.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    co_await wait_for_client_to_leave(beast::get_lowest_layer(ws_));
}

}  // namespace bookwatch::testing::detail
