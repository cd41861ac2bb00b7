// One WebSocket connection of the test server, over the plain TCP stream or
// over TLS, and its reads and writes once open. Beast's WebSocket templates
// are heavy, so only the server's session files include this header: each
// kind of stream compiles apart (ws_test_server_plain*.cpp,
// ws_test_server_tls*.cpp), its opening (ws_test_server_opening.hpp) apart
// from its reads and writes.
#pragma once

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "support/ws_test_server_impl.hpp"

namespace bookwatch::testing::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// The longest our closing handshake waits for the client's close frame.
inline constexpr std::chrono::seconds CLOSE_TIMEOUT{5};

// `Stream` is what the WebSocket layer runs over: the TCP stream, or a TLS
// stream over it. The members are defined outside the class, so that each is
// compiled in one place: the opening (serve, refuse) in
// ws_test_server_{plain,tls}.cpp, the rest in ws_test_server_{plain,tls}_stream.cpp.
template <typename Stream>
class Session : public ServerConnection::Core {
public:
    template <typename... Args>
    explicit Session(WsTestServer::Impl& server, Args&&... args)
        : Core(server), ws_(std::forward<Args>(args)...) {}

    // The opening (ws_test_server_opening.hpp): the TLS handshake when there
    // is one, the upgrade request, then the reader and the script.
    static asio::awaitable<void> serve(std::shared_ptr<Session> self);

    asio::awaitable<void> write(std::string data, bool text) override;
    asio::awaitable<void> ping(std::string payload) override;
    asio::awaitable<void> close(std::uint16_t code, std::string reason) override;
    asio::awaitable<void> write_close_frame(std::uint16_t code) override;
    void close_socket() override;

private:
    static constexpr bool TLS = !std::is_same_v<Stream, beast::tcp_stream>;

    void end(beast::error_code error);
    static asio::awaitable<void> read_loop(std::shared_ptr<Session> self);
    static asio::awaitable<void> raw_read_loop(std::shared_ptr<Session> self);
    template <typename Layer>
    asio::awaitable<void> wait_for_client_to_leave(Layer& layer);
    asio::awaitable<void> refuse(const http::request<http::string_body>& request,
                                 http::status status);

    websocket::stream<Stream> ws_;
};

// ---------------------------------------------------------------------------
// Reads and writes

template <typename Stream>
asio::awaitable<void> Session<Stream>::write(std::string data, bool text) {
    ws_.text(text);
    co_await ws_.async_write(asio::buffer(data), asio::use_awaitable);
}

template <typename Stream>
asio::awaitable<void> Session<Stream>::ping(std::string payload) {
    co_await ws_.async_ping(websocket::ping_data(payload.data(), payload.size()),
                            asio::use_awaitable);
}

template <typename Stream>
asio::awaitable<void> Session<Stream>::close(std::uint16_t code, std::string reason) {
    if (!closed_) {
        // A close reason has room for 123 bytes.
        reason.resize(std::min<std::size_t>(reason.size(), 123));
        websocket::close_reason frame(static_cast<websocket::close_code>(code), reason);
        const auto [error] = co_await ws_.async_close(frame, asio::as_tuple(asio::use_awaitable));
        // The reader may end after us, with no more than a cancelled read.
        end(error);
    }
    abort();
}

template <typename Stream>
asio::awaitable<void> Session<Stream>::write_close_frame(std::uint16_t code) {
    // FIN and opcode 8, an unmasked payload of two bytes: the code.
    const std::array<unsigned char, 4> frame{0x88, 0x02, static_cast<unsigned char>(code >> 8),
                                             static_cast<unsigned char>(code & 0xff)};
    co_await asio::async_write(ws_.next_layer(), asio::buffer(frame), asio::use_awaitable);
}

// Records how the connection ended, from the first to know: the reader or our
// closing handshake. `error` closed (or none, after a closing handshake)
// means the client's close frame is in ws_.reason().
template <typename Stream>
void Session<Stream>::end(beast::error_code error) {
    if (ended_) {
        return;
    }
    if (error && error != websocket::error::closed) {
        ended_ = WsMessage{WsMessage::Kind::Error, error.message()};
    } else {
        const websocket::close_reason& reason = ws_.reason();
        ended_ = WsMessage{WsMessage::Kind::Close, std::string(reason.reason.c_str()), reason.code};
        server_.update([&](auto& observed) {
            auto& log = observed.logs[index_];
            log.close_code = reason.code;
            log.close_reason = ended_->text;
        });
    }
    server_.wake_waiters();
}

template <typename Stream>
asio::awaitable<void> Session<Stream>::read_loop(std::shared_ptr<Session> self) {
    auto& session = *self;
    auto& server = session.server_;
    beast::flat_buffer buffer;
    for (;;) {
        const auto [error, size] =
            co_await session.ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (error) {
            session.end(error);
            session.abort();
            co_return;
        }
        const bool text = session.ws_.got_text();
        WsMessage message{text ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                          beast::buffers_to_string(buffer.data())};
        buffer.consume(buffer.size());
        server.update([&](auto& observed) {
            auto& log = observed.logs[session.index_];
            (text ? log.texts : log.binaries).push_back(message.text);
        });
        session.inbox_.push_back(std::move(message));
        server.wake_waiters();
    }
}

// Reads the client's frames below the WebSocket layer, so that nothing
// answers them (ignore_close).
template <typename Stream>
asio::awaitable<void> Session<Stream>::raw_read_loop(std::shared_ptr<Session> self) {
    auto& session = *self;
    auto& server = session.server_;
    std::string received;
    std::array<char, 4096> chunk;
    for (;;) {
        const auto [error, size] = co_await session.ws_.next_layer().async_read_some(
            asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (error) {
            session.abort();
            co_return;
        }
        received.append(chunk.data(), size);
        while (auto frame = take_client_frame(received)) {
            server.update([&](auto& observed) {
                observed.logs[session.index_].masks.push_back(frame->mask);
            });
            session.record_raw(frame->opcode, std::move(frame->payload));
        }
    }
}

template <typename Stream>
void Session<Stream>::close_socket() {
    beast::get_lowest_layer(ws_).close();
}

}  // namespace bookwatch::testing::detail
