// One WebSocket client connection (RFC 6455) over TCP or TLS, for the feed
// clients. Beast stays inside the connection's own files: the opening and the
// failures in ws_connection.cpp, the connection in ws_connection_beast.hpp,
// its speed layer in ws_connection_speed.hpp, each kind of stream in
// ws_connection_plain.cpp and ws_connection_tls.cpp.
//
// Ping frames from the server are answered with a pong carrying the same
// payload while a read is in progress. One read and one write (text or
// close) may be in progress at the same time; all calls must come from one
// strand.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "feed/wire/message_budget.hpp"

namespace bookwatch {

struct WsLimits {
    // The whole opening (name resolution, TCP, TLS, WebSocket handshake) has
    // this long: a server that accepts and never answers, or answers each
    // step slowly, would otherwise hold the client. Resolution cannot be cut
    // short, but its time counts against the rest.
    std::chrono::milliseconds handshake_timeout{std::chrono::seconds(30)};
    // A connection that receives nothing for half this time is pinged; one
    // that receives nothing at all for this long has died: its read fails.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
    // How long the closing handshake may take, whoever starts it: close()
    // waits this long for the peer's close frame, and once close frames have
    // gone both ways the peer has this long to end the connection, before it
    // is dropped anyway.
    std::chrono::milliseconds close_timeout{std::chrono::seconds(1)};
    // A larger message ends the connection with a read error.
    std::size_t max_message_size = MAX_MESSAGE_BYTES;
    // The speed layer (ws_connection_speed.hpp): a whole message already
    // received is read without waiting, the idle rule is kept without a
    // system call per message, and nothing_waiting() can tell a drained plain
    // connection, which a depth feed's batched reads need. Off, every read
    // is Beast's asynchronous one with Beast's idle timer; what the
    // connection does is the same either way, only its cost differs.
    bool fast_reads = true;
};

struct WsMessage {
    enum class Kind {
        Text,         // `data` holds the message
        Binary,       // `data` holds the message
        Close,        // the server closed the connection with a Close frame
        EndOfStream,  // the connection ended without a Close frame
        Error,        // `data` holds the one-line description
    };
    Kind kind = Kind::EndOfStream;
    std::string data;
    // For `Error`: a few words for the screen ("reset", "too large").
    std::string brief{};
};

class WsConnection {
public:
    virtual ~WsConnection() = default;

    // Connects to a ws:// or wss:// URL. For wss the server's certificate is
    // verified against the system's store, for the URL's host name. The
    // standard opening handshake, with no extra headers and no subprotocol.
    static boost::asio::awaitable<Expected<std::unique_ptr<WsConnection>>> connect(std::string url,
                                                                                   WsLimits limits);

    // The next data message, or how the connection ended. A read buffer that
    // grew past KEPT_MESSAGE_BYTES for a message is given back once the message
    // is copied out.
    virtual boost::asio::awaitable<WsMessage> read() = 0;
    // With the speed layer, the next data message when it is already here,
    // whole, and read() would give it at once: taken without waiting, and
    // without a coroutine. None otherwise (read() then waits, or reads it
    // the long way), and now and then after a run of them, so that a read()
    // between runs lets the thread's other tasks have their turn.
    virtual std::optional<WsMessage> take_waiting() = 0;
    // Takes back the data of a message that read() returned, once it is
    // handled: the next message is copied into that string's storage rather
    // than a new one. A message not given back costs the next one an
    // allocation, nothing more.
    virtual void recycle(std::string&& data) = 0;
    // Nothing received is waiting to be read: read() would now wait for the
    // network. False where that cannot be known (over TLS, or without the
    // speed layer).
    virtual bool nothing_waiting() const = 0;
    // While held, data arriving does not wake the reading thread; it waits
    // in the kernel until the hold ends. For a reader that pauses on
    // purpose, where nothing_waiting() can tell; a no-op elsewhere.
    virtual void hold_wakes(bool held) = 0;

    virtual boost::asio::awaitable<Status> send_text(std::string_view text) = 0;

    // Sends a close frame with no status code, waits at most
    // WsLimits::close_timeout for the peer's, then drops the connection; a
    // read still in progress ends. Errors are ignored.
    virtual boost::asio::awaitable<void> close() = 0;

    // Closes the connection at once, without a close frame; a read still in
    // progress ends.
    virtual void drop() = 0;
};

}  // namespace bookwatch
