/*
 * Runs WsTestServer against Beast clients over loopback and checks both ends: what a client reads,
 * and what the server logged. Scripts are coroutines on the server's thread, while a client's
 * operations advance on the test thread, and only inside ClientLoop::run(). A typical test gives
 * the server a script, connects, exchanges messages, then compares the log by connection index.
 * Results a script must hand over cross threads through a promise. Where nothing the client has
 * read proves that the server got far enough, the test waits with a bounded wait before it looks
 * at the log.
 */
#include "support/ws_test_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"

namespace bookwatch::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using PlainClient = websocket::stream<beast::tcp_stream>;
using TlsClient = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Runs the client side on the test thread, one operation at a time, so a
// server that misbehaves fails the test instead of hanging it.
class ClientLoop {
public:
    // Spawns the operation on the context and pumps that context by hand until the future is ready
    // or DEFAULT_WAIT has passed. The operation may hold references to the caller's objects, since
    // they outlive a run that finishes. Its exception, if any, comes out of this call.
    template <typename T>
    T run(asio::awaitable<T> operation) {
        auto result = asio::co_spawn(io_, std::move(operation), asio::use_future);
        // A context that ran out of work in the previous run is stopped, and run_one_for() on a
        // stopped context returns at once without running anything. Restarting it is what lets one
        // loop serve many operations.
        io_.restart();
        const auto deadline = std::chrono::steady_clock::now() + DEFAULT_WAIT;
        while (result.wait_for(0s) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() >= deadline) {
                throw std::runtime_error("the client operation did not finish");
            }
            // Runs at most one handler and blocks no longer than 100ms, so the deadline above is
            // looked at again even when the server sends nothing.
            io_.run_one_for(100ms);
        }
        // Rethrows what the coroutine threw. An operation awaited with plain use_awaitable
        // therefore fails the test through an exception, while one wrapped in as_tuple returns its
        // error for the test to inspect.
        return result.get();
    }

    asio::io_context& io() { return io_; }

private:
    // Nothing runs this context between two calls of run(). A ping or a close frame from the
    // server stays unanswered until the next client operation that reads.
    asio::io_context io_;
};

tcp::endpoint server_endpoint(const WsTestServer& server) {
    return {asio::ip::address_v4::loopback(), server.port()};
}

// TCP connect, then the WebSocket handshake; either failure is thrown. The target is taken by
// value so that it lives in the coroutine frame across the suspensions.
asio::awaitable<void> connect(PlainClient& ws, const WsTestServer& server, std::string target) {
    co_await beast::get_lowest_layer(ws).async_connect(server_endpoint(server),
                                                       asio::use_awaitable);
    co_await ws.async_handshake("127.0.0.1:" + std::to_string(server.port()), target,
                                asio::use_awaitable);
}

// Connects TCP, TLS and WebSocket in that order. Only the TLS handshake's error is returned,
// because a test expects it to fail for an untrusted certificate; errors of the other two steps
// are thrown.
asio::awaitable<beast::error_code> connect_tls(TlsClient& ws, const WsTestServer& server,
                                               std::string target) {
    co_await beast::get_lowest_layer(ws).async_connect(server_endpoint(server),
                                                       asio::use_awaitable);
    auto& tls = ws.next_layer();
    ::SSL_set_tlsext_host_name(tls.native_handle(), "localhost");
    tls.set_verify_mode(asio::ssl::verify_peer);
    // Accepts the certificate only when its chain verifies and it was issued for this name, so the
    // server's certificate must cover "localhost".
    tls.set_verify_callback(asio::ssl::host_name_verification("localhost"));
    const auto [tls_error] = co_await tls.async_handshake(asio::ssl::stream_base::client,
                                                          asio::as_tuple(asio::use_awaitable));
    if (tls_error) {
        co_return tls_error;
    }
    co_await ws.async_handshake("localhost:" + std::to_string(server.port()), target,
                                asio::use_awaitable);
    co_return beast::error_code{};
}

// The text is a by-value parameter because the write refers to its bytes until it completes; the
// coroutine frame keeps them alive that long.
template <typename Client>
asio::awaitable<void> write_text(Client& ws, std::string text) {
    ws.text(true);
    co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
}

// Reads one whole message, whatever its kind; a caller that cares asks the stream with got_text()
// or got_binary(). While it waits, Beast answers pings and calls the control callback.
template <typename Client>
asio::awaitable<std::string> read_text(Client& ws) {
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);
    co_return beast::buffers_to_string(buffer.data());
}

// The error that ends the next read; none when a message came instead.
template <typename Client>
asio::awaitable<beast::error_code> read_failure(Client& ws) {
    beast::flat_buffer buffer;
    const auto [error, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    co_return error;
}

// Answers every text with the same text, until the connection ends.
asio::awaitable<void> echo(ServerConnection& connection) {
    for (;;) {
        // A quiet spell ends receive() with a Timeout message, which is no reason to stop echoing,
        // so the loop asks again. A close, an error and also a binary message end the script.
        const WsMessage message = co_await connection.receive();
        if (message.kind == WsMessage::Kind::Timeout) {
            continue;
        }
        if (message.kind != WsMessage::Kind::Text) {
            co_return;
        }
        co_await connection.send_text(message.text);
    }
}

WsTestServer::Script echo_script() {
    return echo;
}

TEST(WsTestServerTest, ExchangesTextsAndTellsEachConnectionItsIndexAndTarget) {
    WsTestServer server([](ServerConnection& connection) -> asio::awaitable<void> {
        const WsMessage message = co_await connection.receive();
        co_await connection.send_text(message.text + " from " + std::to_string(connection.index()) +
                                      " at " + connection.target());
    });
    EXPECT_EQ(server.url("/api/ws/l2"),
              "ws://127.0.0.1:" + std::to_string(server.port()) + "/api/ws/l2");

    ClientLoop loop;
    PlainClient first(loop.io());
    PlainClient second(loop.io());
    loop.run(connect(first, server, "/api/ws/l2?api_key=k"));
    loop.run(write_text(first, "hello"));
    // The index is the number of logs that existed when the upgrade was accepted, so the first
    // client gets 0 and the second 1. The target keeps its query string.
    EXPECT_EQ(loop.run(read_text(first)), "hello from 0 at /api/ws/l2?api_key=k");
    loop.run(connect(second, server, "/other"));
    loop.run(write_text(second, "hi"));
    EXPECT_EQ(loop.run(read_text(second)), "hi from 1 at /other");

    // No wait is needed here. The reader logs a text before it queues it for the script, so a
    // client that has read the reply knows the text is already in the log.
    EXPECT_EQ(server.texts(0), std::vector<std::string>{"hello"});
    EXPECT_EQ(server.texts(1), std::vector<std::string>{"hi"});
    // Index 2 was never given out: texts() answers with an empty list, and connection_log() below
    // with no value.
    EXPECT_TRUE(server.texts(2).empty());
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/api/ws/l2?api_key=k", "/other"}));
    // Both scripts have nothing left to do after their reply, but the end of a script does not
    // close its connection: the reader coroutine holds the session until the client leaves.
    EXPECT_EQ(server.connections_open(), 2u);
    EXPECT_FALSE(server.connection_log(2).has_value());
}

TEST(WsTestServerTest, ReceiveTellsTimeoutsAndBinaryMessagesApart) {
    WsTestServer server([](ServerConnection& connection) -> asio::awaitable<void> {
        // The client sends nothing before it has read the first text, so this receive is bound to
        // run into its 20ms limit.
        const WsMessage quiet = co_await connection.receive(20ms);
        co_await connection.send_text(std::string(to_string(quiet.kind)));
        const WsMessage message = co_await connection.receive();
        co_await connection.send_binary(std::string(to_string(message.kind)) + ":" + message.text);
    });
    ClientLoop loop;
    PlainClient client(loop.io());
    loop.run(connect(client, server, "/"));
    EXPECT_EQ(loop.run(read_text(client)), "timeout");

    // The length is explicit because the second byte is zero; building the string from the literal
    // alone would stop after the first byte.
    const std::string bytes("\x01\x00\xff", 3);
    client.binary(true);
    loop.run(client.async_write(asio::buffer(bytes), asio::use_awaitable));
    EXPECT_EQ(loop.run(read_text(client)), "binary:" + bytes);
    EXPECT_TRUE(client.got_binary());
    // Dereferencing the log is valid because the server creates it before it sends the 101
    // response, and connect() returned only after that response.
    ASSERT_TRUE(server.wait_for([&] { return !server.connection_log(0)->binaries.empty(); }));
    EXPECT_EQ(server.connection_log(0)->binaries, std::vector<std::string>{bytes});
    EXPECT_TRUE(server.texts(0).empty());
}

TEST(WsTestServerTest, ScriptSeesThePongOfItsPingAndTheClientsPings) {
    WsTestServer server([](ServerConnection& connection) -> asio::awaitable<void> {
        co_await connection.send_ping("p1");
        // The pong can only arrive while the client reads, which it does in its first read_text().
        // The answer then becomes the text which that same read returns.
        const bool answered = co_await connection.wait_for_pong("p1");
        co_await connection.send_text(answered ? "pong p1" : "no pong");
        // Waits for "done", which the client sends after its ping. Frames arrive in order, so once
        // the text is here the ping has been recorded and pings() holds it.
        co_await connection.receive();
        std::string pings;
        for (const auto& payload : connection.pings()) {
            pings += " " + payload;
        }
        co_await connection.send_text("pings" + pings);
    });
    ClientLoop loop;
    PlainClient client(loop.io());
    std::vector<std::string> pings_seen;
    std::vector<std::string> pongs_seen;
    // Beast calls this from inside the client's read operations, so both vectors change only
    // during loop.run() and need no lock.
    client.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::ping) {
            pings_seen.emplace_back(payload);
        } else if (kind == websocket::frame_type::pong) {
            pongs_seen.emplace_back(payload);
        }
    });
    loop.run(connect(client, server, "/"));
    // Our read answers the server's ping on the way to the text.
    EXPECT_EQ(loop.run(read_text(client)), "pong p1");
    EXPECT_EQ(pings_seen, std::vector<std::string>{"p1"});

    // This only sends the ping. The server's pong is picked up by the read two lines further on,
    // ahead of the text it was sent before.
    loop.run(client.async_ping("c1", asio::use_awaitable));
    loop.run(write_text(client, "done"));
    // The script puts a space before each payload, so the single ping "c1" turns "pings" into
    // "pings c1".
    EXPECT_EQ(loop.run(read_text(client)), "pings c1");
    EXPECT_EQ(pongs_seen, std::vector<std::string>{"c1"});
    const auto log = server.connection_log(0);
    EXPECT_EQ(log->pongs, std::vector<std::string>{"p1"});
    EXPECT_EQ(log->pings, std::vector<std::string>{"c1"});
}

TEST(WsTestServerTest, ConnectionThatIsNeverReadLeavesPongsUnseen) {
    WsTestServerOptions options;
    // Decides by connection index. For index 0 the server starts no reader after the handshake, so
    // whatever the client sends stays in the socket.
    options.never_read = [](std::size_t index) { return index == 0; };
    WsTestServer server(
        [](ServerConnection& connection) -> asio::awaitable<void> {
            co_await connection.send_ping("p");
            // The client does answer this ping, but nobody reads the pong, so the wait lasts its
            // full 100ms and yields false.
            const bool answered = co_await connection.wait_for_pong("p", 100ms);
            const WsMessage message = co_await connection.receive();
            co_await connection.send_text(std::string(answered ? "pong" : "no pong") + ", " +
                                          std::string(to_string(message.kind)));
        },
        std::move(options));
    ClientLoop loop;
    PlainClient client(loop.io());
    loop.run(connect(client, server, "/"));
    // "no pong" comes from the wait that ran out. "error" is the kind of message receive() gives
    // on a connection without a reader, rather than a timeout.
    EXPECT_EQ(loop.run(read_text(client)), "no pong, error");
}

TEST(WsTestServerTest, IgnoreCloseRecordsWhatTheClientSendsAndAnswersNothing) {
    // Declared before the server so that it is destroyed after it: the script holds it by
    // reference on the server's thread.
    std::promise<std::vector<WsMessage>> received;
    WsTestServerOptions options;
    options.ignore_close = [](std::size_t index) { return index == 0; };
    WsTestServer server(
        [&](ServerConnection& connection) -> asio::awaitable<void> {
            std::vector<WsMessage> messages;
            // The client sends a text, a ping and a close frame. The ping is only logged and never
            // comes out of receive(), so the two messages are the text and the close.
            messages.push_back(co_await connection.receive());
            messages.push_back(co_await connection.receive());
            received.set_value(std::move(messages));
        },
        std::move(options));
    ClientLoop loop;
    PlainClient client(loop.io());
    std::vector<std::string> pongs_seen;
    client.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong) {
            pongs_seen.emplace_back(payload);
        }
    });
    loop.run(connect(client, server, "/"));
    // Set after connecting, so the opening handshake is not held to 300ms. Beast applies this
    // first value to the closing handshake too, and that is the wait the test wants cut short.
    client.set_option(
        websocket::stream_base::timeout{300ms, websocket::stream_base::none(), false});
    loop.run(write_text(client, "hello"));
    loop.run(client.async_ping("c1", asio::use_awaitable));
    // Our close frame gets no answer, and the ping sent before it got none either.
    const auto [error] = loop.run(
        client.async_close(websocket::close_reason(websocket::close_code::going_away, "done"),
                           asio::as_tuple(asio::use_awaitable)));
    // With ignore_close the server reads raw frames below its WebSocket layer, so no close frame
    // comes back and the client's closing handshake can end only by its timeout.
    EXPECT_EQ(error, beast::error::timeout) << error.message();
    EXPECT_TRUE(pongs_seen.empty());

    auto seen = received.get_future();
    // Checked before get(), which would otherwise block without limit if the script never
    // delivered its messages.
    ASSERT_EQ(seen.wait_for(DEFAULT_WAIT), std::future_status::ready);
    const std::vector<WsMessage> messages = seen.get();
    EXPECT_EQ(messages[0].kind, WsMessage::Kind::Text) << messages[0];
    EXPECT_EQ(messages[0].text, "hello");
    EXPECT_EQ(messages[1].kind, WsMessage::Kind::Close) << messages[1];
    EXPECT_EQ(messages[1].close_code, 1001) << messages[1];
    // On the timeout the client's stream closes its socket. The server's raw reader then fails its
    // read and aborts the session, which brings the open count to 0.
    EXPECT_TRUE(server.wait_for_open(0));
    const auto log = server.connection_log(0);
    EXPECT_EQ(log->texts, std::vector<std::string>{"hello"});
    EXPECT_EQ(log->pings, std::vector<std::string>{"c1"});
    EXPECT_EQ(log->close_code, 1001);
    EXPECT_EQ(log->close_reason, "done");
}

TEST(WsTestServerTest, OpeningDelayHoldsEachConnectionBeforeItsHandshake) {
    ClientLoop loop;
    {
        WsTestServerOptions options;
        // Far longer than the client's 300ms below, so the delay cannot run out while the client
        // waits.
        options.opening_delay = 1h;
        WsTestServer server(echo_script(), std::move(options));
        PlainClient held(loop.io());
        loop.run(beast::get_lowest_layer(held).async_connect(server_endpoint(server),
                                                             asio::use_awaitable));
        // The limit is set on the TCP stream after the connect, so it covers just the handshake
        // that follows.
        beast::get_lowest_layer(held).expires_after(300ms);
        const auto [error] = loop.run(
            held.async_handshake("127.0.0.1", "/held", asio::as_tuple(asio::use_awaitable)));
        EXPECT_EQ(error, beast::error::timeout) << error.message();
        // Accepting and serving are separate steps: the connection counts as accepted although its
        // session is still waiting out the delay.
        EXPECT_EQ(server.connections_accepted(), 1u);
        // Not even the upgrade request was read.
        EXPECT_TRUE(server.targets().empty());
    }
    // Reaching this line also shows that the first server could be destroyed with an hour of delay
    // still pending, since stopping makes wait_until() throw.
    WsTestServerOptions options;
    options.opening_delay = 200ms;
    WsTestServer server(echo_script(), std::move(options));
    PlainClient slow(loop.io());
    // Taken before the connect. The server starts its delay only after accepting, so the measured
    // time includes the full 200ms.
    const auto started = std::chrono::steady_clock::now();
    loop.run(connect(slow, server, "/slow"));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    loop.run(write_text(slow, "through"));
    EXPECT_EQ(loop.run(read_text(slow)), "through");
}

TEST(WsTestServerTest, CloseSendsACloseFrameAndEndsTheConnection) {
    std::promise<WsMessage> after_close;
    WsTestServer server([&](ServerConnection& connection) -> asio::awaitable<void> {
        // Returns once the closing handshake has finished or failed, and the session is aborted by
        // then. The client takes its part in the handshake inside read_failure().
        co_await connection.close(1000, "bye");
        const bool open = connection.is_open();
        // Receiving after the end does not wait for anything new: it gives the message that ended
        // the connection, here the client's answering close frame with code 1000.
        WsMessage message = co_await connection.receive();
        message.text += open ? " (still open)" : "";
        after_close.set_value(std::move(message));
    });
    ClientLoop loop;
    PlainClient client(loop.io());
    loop.run(connect(client, server, "/"));
    // Beast answers the server's close frame within this read and then completes it with the error
    // "closed", which tells an orderly end from a lost connection.
    EXPECT_EQ(loop.run(read_failure(client)), websocket::error::closed);
    EXPECT_EQ(client.reason().code, 1000);
    EXPECT_EQ(std::string(client.reason().reason.c_str()), "bye");

    auto seen = after_close.get_future();
    ASSERT_EQ(seen.wait_for(DEFAULT_WAIT), std::future_status::ready);
    const WsMessage message = seen.get();
    EXPECT_EQ(message.kind, WsMessage::Kind::Close) << message;
    EXPECT_EQ(message.close_code, 1000) << message;
    EXPECT_TRUE(server.wait_for_open(0));
    EXPECT_FALSE(server.connection_log(0)->open);
}

TEST(WsTestServerTest, ScriptReceivesTheClientsClose) {
    std::promise<WsMessage> received;
    WsTestServer server([&](ServerConnection& connection) -> asio::awaitable<void> {
        // The reader ends on the client's close frame, and that end is handed to the script as a
        // Close message whose text is the close reason.
        received.set_value(co_await connection.receive());
    });
    ClientLoop loop;
    PlainClient client(loop.io());
    loop.run(connect(client, server, "/"));
    loop.run(client.async_close(websocket::close_reason(websocket::close_code::going_away, "done"),
                                asio::use_awaitable));

    auto seen = received.get_future();
    ASSERT_EQ(seen.wait_for(DEFAULT_WAIT), std::future_status::ready);
    const WsMessage message = seen.get();
    EXPECT_EQ(message.kind, WsMessage::Kind::Close) << message;
    EXPECT_EQ(message.close_code, 1001) << message;
    EXPECT_EQ(message.text, "done");
    // The reader stores the close code and reason before it aborts the session, so once no
    // connection is open the log below is complete.
    EXPECT_TRUE(server.wait_for_open(0));
    const auto log = server.connection_log(0);
    EXPECT_EQ(log->close_code, 1001);
    EXPECT_EQ(log->close_reason, "done");
}

TEST(WsTestServerTest, DropEndsTheConnectionWithoutACloseFrame) {
    WsTestServer server([](ServerConnection& connection) -> asio::awaitable<void> {
        // The send is awaited, so the text has been written before drop() closes the socket, and
        // the client can still read it.
        co_await connection.send_text("last");
        connection.drop();
    });
    ClientLoop loop;
    PlainClient client(loop.io());
    loop.run(connect(client, server, "/"));
    EXPECT_EQ(loop.run(read_text(client)), "last");
    const beast::error_code error = loop.run(read_failure(client));
    // Only two things are required of the error: that there is one, and that it is not "closed",
    // which would mean that a close frame had arrived.
    EXPECT_TRUE(error) << error.message();
    EXPECT_NE(error, websocket::error::closed) << error.message();
    EXPECT_TRUE(server.wait_for_open(0));
    // The server's reader ended with a plain read error, and a close code is logged only for a
    // close frame.
    EXPECT_FALSE(server.connection_log(0)->close_code.has_value());
}

TEST(WsTestServerTest, DropAllEndsEveryConnection) {
    WsTestServer server(echo_script());
    ClientLoop loop;
    PlainClient client(loop.io());
    loop.run(connect(client, server, "/"));
    // One full exchange first, so that the script is known to be running and back in receive() or
    // about to be when everything is dropped.
    loop.run(write_text(client, "x"));
    EXPECT_EQ(loop.run(read_text(client)), "x");
    server.drop_all();
    const beast::error_code error = loop.run(read_failure(client));
    EXPECT_TRUE(error);
    EXPECT_NE(error, websocket::error::closed) << error.message();
    EXPECT_TRUE(server.wait_for_open(0));
}

TEST(WsTestServerTest, RefusesTheHandshakeOfATargetThePredicateRejects) {
    WsTestServerOptions options;
    // Called on the server's thread with the whole request target, query string included.
    options.accept_target = [](std::string_view target) {
        return target.find("api_key=good") != std::string_view::npos;
    };
    WsTestServer server(
        [](ServerConnection& connection) -> asio::awaitable<void> {
            co_await connection.send_text("index " + std::to_string(connection.index()));
        },
        std::move(options));
    ClientLoop loop;
    PlainClient refused(loop.io());
    PlainClient accepted(loop.io());

    websocket::response_type response;
    loop.run(beast::get_lowest_layer(refused).async_connect(server_endpoint(server),
                                                            asio::use_awaitable));
    // This overload fills in the HTTP response, which is the only way to see the 403: the error
    // says just that the upgrade was declined.
    const auto [error] = loop.run(refused.async_handshake(response, "127.0.0.1", "/l2?api_key=bad",
                                                          asio::as_tuple(asio::use_awaitable)));
    EXPECT_EQ(error, websocket::error::upgrade_declined) << error.message();
    EXPECT_EQ(response.result(), http::status::forbidden);

    loop.run(connect(accepted, server, "/l2?api_key=good"));
    // The refused client did not use up an index, because an index is given out only after the
    // target has been allowed.
    EXPECT_EQ(loop.run(read_text(accepted)), "index 0");
    // Both targets are listed, since the server records a target as soon as it has read the
    // request and before it decides on it.
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/l2?api_key=bad", "/l2?api_key=good"}));
    EXPECT_EQ(server.websocket_connections(), 1u);
    EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST(WsTestServerTest, UnansweredHandshakeHoldsTheClientUntilItGivesUp) {
    WsTestServerOptions options;
    options.answer_handshakes = false;
    WsTestServer server(
        [](ServerConnection& connection) -> asio::awaitable<void> {
            co_await connection.send_text("welcome");
        },
        std::move(options));
    ClientLoop loop;
    PlainClient waiting(loop.io());
    loop.run(beast::get_lowest_layer(waiting).async_connect(server_endpoint(server),
                                                            asio::use_awaitable));
    beast::get_lowest_layer(waiting).expires_after(300ms);
    const auto [error] = loop.run(
        waiting.async_handshake("127.0.0.1", "/slow", asio::as_tuple(asio::use_awaitable)));
    EXPECT_EQ(error, beast::error::timeout) << error.message();
    // Unlike with an opening delay, the request was read here and its target recorded; only the
    // answer is held back.
    EXPECT_EQ(server.targets(), std::vector<std::string>{"/slow"});
    EXPECT_EQ(server.websocket_connections(), 0u);
    // The client closed its socket when it gave up.
    EXPECT_TRUE(server.wait_for_open(0));

    // The flag is looked at once per connection, after its request has been read, so this affects
    // clients that ask from now on.
    server.set_answer_handshakes(true);
    PlainClient answered(loop.io());
    loop.run(connect(answered, server, "/"));
    EXPECT_EQ(loop.run(read_text(answered)), "welcome");
}

TEST(WsTestServerTest, StoppedServerRefusesUntilItListensAgainOnTheSamePort) {
    WsTestServer server(echo_script());
    const auto port = server.port();
    ClientLoop loop;
    PlainClient before(loop.io());
    loop.run(connect(before, server, "/"));

    server.stop_listening();
    tcp::socket refused(loop.io());
    // A bare TCP socket is enough: with no listener on the port the connect itself fails, before
    // any HTTP is sent.
    const auto [refusal] = loop.run(
        refused.async_connect(server_endpoint(server), asio::as_tuple(asio::use_awaitable)));
    EXPECT_EQ(refusal, asio::error::connection_refused) << refusal.message();
    // The connection accepted before goes on.
    loop.run(write_text(before, "still here"));
    EXPECT_EQ(loop.run(read_text(before)), "still here");

    server.start_listening();
    EXPECT_EQ(server.port(), port);
    PlainClient after(loop.io());
    loop.run(connect(after, server, "/again"));
    loop.run(write_text(after, "back"));
    EXPECT_EQ(loop.run(read_text(after)), "back");
    // The attempt refused in between was never accepted, so the connection made after the restart
    // is the second one, index 1.
    EXPECT_EQ(server.texts(1), std::vector<std::string>{"back"});
}

TEST(WsTestServerTest, ScriptErrorIsRecorded) {
    WsTestServer server([](ServerConnection& connection) -> asio::awaitable<void> {
        // Holds the script until the client has finished connecting and sent a message, so that
        // the failure comes from a running script on an open connection.
        co_await connection.receive();
        throw std::runtime_error("broken script");
    });
    ClientLoop loop;
    PlainClient client(loop.io());
    loop.run(connect(client, server, "/"));
    loop.run(write_text(client, "go"));
    // The client is told nothing when a script throws, and the server records the error on its own
    // thread, so the test has to wait for the log to show it.
    EXPECT_TRUE(server.wait_for([&] { return !server.connection_log(0)->script_error.empty(); }));
    EXPECT_EQ(server.connection_log(0)->script_error, "broken script");
}

TEST(WsTestServerTest, DestructorReturnsWhileConnectionsAreOpenAndScriptsWait) {
    // The loop and the clients live outside the block below, so they outlast the server and can be
    // read from once it is gone.
    ClientLoop loop;
    PlainClient pausing(loop.io());
    PlainClient receiving(loop.io());
    PlainClient own_timer(loop.io());
    tcp::socket silent(loop.io());
    {
        WsTestServer server([](ServerConnection& connection) -> asio::awaitable<void> {
            // Each client completes its handshake before the next one starts, so the order of the
            // connects decides which wait each script gets.
            if (connection.index() == 0) {
                co_await connection.pause(1h);
            } else if (connection.index() == 1) {
                co_await connection.receive(1h);
            } else {
                // A wait the server does not know of: only stopping its thread ends it.
                asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
                co_await timer.async_wait(asio::use_awaitable);
            }
        });
        loop.run(connect(pausing, server, "/"));
        loop.run(connect(receiving, server, "/"));
        loop.run(connect(own_timer, server, "/"));
        // Connects but never sends an upgrade request, which leaves its session waiting in the
        // HTTP read, without an index or a script.
        loop.run(silent.async_connect(server_endpoint(server), asio::use_awaitable));
        // The system completes a TCP connect before the server's accept loop has run, so the
        // fourth connection may not be counted yet.
        ASSERT_TRUE(server.wait_for_connections(4));
        EXPECT_EQ(server.connections_open(), 4u);
    }
    // The bare socket is left out, as it has no WebSocket to read from. The three others must see
    // their connection end, whichever error that gives.
    for (PlainClient* client : {&pausing, &receiving, &own_timer}) {
        const beast::error_code error = loop.run(read_failure(*client));
        EXPECT_TRUE(error);
    }
}

TEST(WsTestServerTest, SpeaksTlsWithTheTestCertificates) {
    const TestCertificates& certificates = shared_test_certificates();
    // Searching backwards from position 0 can match only at the start, so this checks that the CA
    // text begins with the PEM header.
    EXPECT_EQ(certificates.ca_pem_text().rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    WsTestServerOptions options;
    options.tls = certificates;
    WsTestServer server(echo_script(), std::move(options));
    EXPECT_TRUE(server.uses_tls());
    // With TLS the URL names "localhost" instead of the address, since clients compare the host
    // name with the certificate.
    EXPECT_EQ(server.url("/l2"), "wss://localhost:" + std::to_string(server.port()) + "/l2");

    ClientLoop loop;
    asio::ssl::context trusting(asio::ssl::context::tls_client);
    // The CA is loaded into this context alone; the second client's context gets no trusted
    // certificates, so the same server fails its verification.
    trusting.load_verify_file(certificates.ca_pem().string());
    TlsClient client(loop.io(), trusting);
    const beast::error_code error = loop.run(connect_tls(client, server, "/l2?api_key=k"));
    ASSERT_FALSE(error) << error.message();
    loop.run(write_text(client, "secure"));
    EXPECT_EQ(loop.run(read_text(client)), "secure");
    EXPECT_EQ(server.targets(), std::vector<std::string>{"/l2?api_key=k"});

    // A client that does not trust the test CA must not get through.
    asio::ssl::context distrusting(asio::ssl::context::tls_client);
    TlsClient stranger(loop.io(), distrusting);
    const beast::error_code rejected = loop.run(connect_tls(stranger, server, "/"));
    EXPECT_TRUE(rejected);
    // The second client gave up during the TLS handshake, before any upgrade request, so the count
    // is still that of the first client.
    EXPECT_EQ(server.websocket_connections(), 1u);
}

TEST(TestCertificatesTest, MissingOpensslIsNamedInTheError) {
    TempDir empty;
    // With PATH naming only an empty directory, a lookup of the openssl program finds nothing.
    const ScopedEnv path("PATH", empty.path().string());
    try {
        TestCertificates::make();
        // Without this line the test would also pass when make() throws nothing at all.
        FAIL() << "made certificates without openssl";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("openssl"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace bookwatch::testing
