// A scripted WebSocket server (ws, or wss with TestCertificates) for the
// integration tests of the feed clients. It listens on 127.0.0.1 on a port of
// its own, on its own thread, and runs the test's script for every connection
// whose handshake it accepts. Beast stays inside the server's session files
// (ws_test_server_session.hpp and what includes it).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_certificates.hpp"

namespace bookwatch::testing {

// How long a wait lasts when the test does not say: long enough for a loaded
// machine, short enough that a broken test fails instead of hanging.
inline constexpr std::chrono::milliseconds DEFAULT_WAIT{10000};

// What ServerConnection::receive() returns.
struct WsMessage {
    enum class Kind { Text, Binary, Close, Error, Timeout };
    Kind kind = Kind::Error;
    // The payload of text and binary messages, the reason of a close, a
    // description of an error or timeout.
    std::string text;
    // The code of the client's close frame (close only).
    std::uint16_t close_code = 0;
};

std::string_view to_string(WsMessage::Kind kind);
std::ostream& operator<<(std::ostream& out, const WsMessage& message);

// One WebSocket connection, as its script sees it. Every operation runs on the
// server's thread, inside the script. The send operations throw
// boost::system::system_error when the connection is gone; all operations
// throw when the server is being destroyed, which ends the script.
class ServerConnection {
public:
    class Core;
    explicit ServerConnection(Core& core) : core_(&core) {}

    // 0 for the first WebSocket connection (handshake accepted), then 1, ...
    // Connections refused or left unanswered do not take an index.
    std::size_t index() const;
    // The request target of the handshake, query included: "/api/ws/l2?api_key=k".
    const std::string& target() const;

    // The next message from the client. Once the client has closed or the
    // connection has failed, every call returns that close or error again.
    // Returns kind timeout (the connection stays usable) when nothing came in time.
    boost::asio::awaitable<WsMessage> receive(std::chrono::milliseconds timeout = DEFAULT_WAIT);

    boost::asio::awaitable<void> send_text(std::string text);
    boost::asio::awaitable<void> send_binary(std::string data);

    // Sends a ping (payload at most 125 bytes). The connection reads all the
    // time, so the client's pong is recorded whenever it comes: wait for it
    // with wait_for_pong(payload).
    boost::asio::awaitable<void> send_ping(std::string payload = {});
    // True once a pong with this payload has come (also if it came before the
    // call); false after `timeout` or as soon as the connection has ended.
    boost::asio::awaitable<bool> wait_for_pong(std::string payload,
                                               std::chrono::milliseconds timeout = DEFAULT_WAIT);
    // Payloads of the pongs and pings the client sent so far, in order.
    std::vector<std::string> pongs() const;
    std::vector<std::string> pings() const;

    // A normal WebSocket close: sends the close frame and waits (a few
    // seconds at most) for the client's. Never throws.
    boost::asio::awaitable<void> close(std::uint16_t code = 1000, std::string reason = {});
    // Sends a close frame and nothing more: no wait for the client's, and the
    // TCP connection stays open. With ignore_close, a peer that starts the
    // closing handshake and never ends the connection; the client's answer is
    // recorded.
    boost::asio::awaitable<void> send_close_frame(std::uint16_t code = 1000);
    // Closes the TCP connection at once, without a close frame. Never throws.
    void drop();
    // Waits, while the connection keeps reading (answering pings, recording texts).
    boost::asio::awaitable<void> pause(std::chrono::milliseconds duration);

    // False once the connection has ended, from either side.
    bool is_open() const;

private:
    Core* core_;
};

// What the server observed on one WebSocket connection.
struct ConnectionLog {
    std::string target;
    // The Sec-WebSocket-Key of the upgrade request.
    std::string handshake_key;
    std::vector<std::string> texts;
    std::vector<std::string> binaries;
    std::vector<std::string> pings;
    std::vector<std::string> pongs;
    // The masking key of every frame the client sent, in order; recorded only
    // where frames are read below the WebSocket layer (ignore_close).
    std::vector<std::uint32_t> masks;
    // From the client's close frame (its own or its answer to ours).
    std::optional<std::uint16_t> close_code;
    std::string close_reason;
    bool open = true;
    // What the script threw, when it ended with an exception.
    std::string script_error;
};

struct WsTestServerOptions {
    // Set: the server speaks wss with the server certificate of these.
    std::optional<TestCertificates> tls;
    // Set: handshakes whose request target (query included) it rejects are
    // refused with HTTP 403 and the connection is closed.
    std::function<bool(std::string_view target)> accept_target;
    // False: the server accepts the TCP connection (and the TLS handshake),
    // reads the upgrade request, records its target and never answers.
    bool answer_handshakes = true;
    // Set: the WebSocket connections whose index it accepts are never read
    // from, so the client's pings go unanswered and its close frame unseen;
    // receive() then returns an error at once. For heartbeat-timeout tests.
    std::function<bool(std::size_t index)> never_read;
    // Set: the WebSocket connections whose index it accepts read and record
    // what the client sends (texts, pings, its close frame) but answer
    // nothing: no pong, and above all no close frame of their own, as a peer
    // that never completes the closing handshake. They end when the client
    // drops the connection, or with drop() or the server.
    std::function<bool(std::size_t index)> ignore_close;
    // Every TCP connection waits this long after it is accepted before the
    // server does anything with it (the TLS handshake, reading the upgrade
    // request): an opening that makes progress, slowly.
    std::chrono::milliseconds opening_delay{0};
};

class WsTestServer {
public:
    // The script of every WebSocket connection. Whatever it captures must
    // outlive the server (declare it before the server). When the script
    // returns the connection stays open until the client leaves or the server
    // ends; end it with close() or drop() to end the connection.
    using Script = std::function<boost::asio::awaitable<void>(ServerConnection&)>;

    // Listens at once; throws when it cannot.
    explicit WsTestServer(Script script, WsTestServerOptions options = {});
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;
    // Closes every connection and ends every script, wherever it waits.
    ~WsTestServer();

    std::uint16_t port() const;
    bool uses_tls() const;
    // "ws://127.0.0.1:PORT" + path, or "wss://localhost:PORT" + path with TLS
    // (the name the certificate carries).
    std::string url(std::string_view path = "/") const;

    // Closes the listening socket: new connections are refused, open ones
    // stay. Returns once the port refuses.
    void stop_listening();
    // Listens again, on the same port; returns once it accepts. Throws when
    // the port cannot be bound again.
    void start_listening();
    // Changes WsTestServerOptions::answer_handshakes for the connections to come.
    void set_answer_handshakes(bool answer);
    // Closes every open connection abruptly, as drop() does.
    void drop_all();

    // TCP connections accepted so far, whatever became of them.
    std::size_t connections_accepted() const;
    // WebSocket handshakes accepted so far (scripts started).
    std::size_t websocket_connections() const;
    // TCP connections open now, WebSocket or not.
    std::size_t connections_open() const;
    // The request targets of every handshake request read, refused ones too,
    // in the order they came.
    std::vector<std::string> targets() const;
    // The text messages received on WebSocket connection `index`, in order
    // (none when there is no such connection yet).
    std::vector<std::string> texts(std::size_t index) const;
    std::optional<ConnectionLog> connection_log(std::size_t index) const;

    // Waits until `condition` holds, checking it whenever the server observes
    // something; false when `timeout` passed first. The condition may call the
    // accessors above.
    bool wait_for(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = DEFAULT_WAIT) const;
    bool wait_for_connections(std::size_t count,
                              std::chrono::milliseconds timeout = DEFAULT_WAIT) const;
    bool wait_for_websockets(std::size_t count,
                             std::chrono::milliseconds timeout = DEFAULT_WAIT) const;
    // Until exactly `count` connections are open (e.g. 0 after a drop).
    bool wait_for_open(std::size_t count, std::chrono::milliseconds timeout = DEFAULT_WAIT) const;
    bool wait_for_text(std::size_t index, std::size_t count,
                       std::chrono::milliseconds timeout = DEFAULT_WAIT) const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace bookwatch::testing
