// Reading messages however a server's bytes are cut: right behind the
// handshake's answer, a byte at a time, hundreds to a write, with control
// frames and fragments between them, and frames a client must refuse. The
// server is written by hand on 127.0.0.1, so it sends exactly the bytes given.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "feed/link/ws_connection.hpp"
#include "feed/wire/ws_frame_scan.hpp"
#include "support/loopback_socket.hpp"
#include "support/scoped_env.hpp"
#include "support/test_certificates.hpp"
#include "support/ws_test_server.hpp"

namespace bookwatch {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::LoopbackSocket;
using testing::readable;
using testing::ServerConnection;
using testing::WsTestServer;

// A server's frame (unmasked unless asked), its length in the fewest bytes.
std::string frame(std::uint8_t first, const std::string& payload, bool masked = false) {
    std::string bytes(1, static_cast<char>(first));
    const std::uint8_t mask_bit = masked ? 0x80 : 0x00;
    const std::uint64_t size = payload.size();
    if (size < 126) {
        bytes += static_cast<char>(mask_bit | size);
    } else {
        const int length_bytes = size <= 0xFFFF ? 2 : 8;
        bytes += static_cast<char>(mask_bit | (length_bytes == 2 ? 126 : 127));
        for (int shift = (length_bytes - 1) * 8; shift >= 0; shift -= 8) {
            bytes += static_cast<char>((size >> shift) & 0xFF);
        }
    }
    if (masked) {
        bytes += "\0\0\0\0"s;
    }
    return bytes + payload;
}

std::string text(const std::string& payload) {
    return frame(0x81, payload);
}

struct ClientFrame {
    std::uint8_t opcode;
    std::string payload;
};

// How the raw server ends its side once the client's close frame has come.
enum class Ending {
    close,    // over TLS, TLS's close_notify first; then the TCP connection
    hang_up,  // the TCP connection at once, without TLS's close_notify
    reset,    // a TCP reset
};

struct RawServerOptions {
    // Set: the server speaks TLS with the server certificate of these.
    const testing::TestCertificates* tls = nullptr;
    Ending ending = Ending::close;
    // Header lines added to the handshake's answer, each ending in "\r\n".
    std::string answer_headers;
};

// One accepted connection, plain or TLS, read and written blocking.
class RawLink {
public:
    RawLink(int fd, const testing::TestCertificates* tls) : fd_(fd) {
        if (tls == nullptr) {
            return;
        }
        context_.reset(SSL_CTX_new(TLS_server_method()));
        if (!context_ ||
            SSL_CTX_use_certificate_chain_file(context_.get(), tls->server_pem().c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_.get(), tls->server_key().c_str(),
                                        SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("cannot load the test certificate");
        }
        ssl_.reset(SSL_new(context_.get()));
        SSL_set_fd(ssl_.get(), fd);
    }

    // The TLS handshake, when there is one.
    bool open() { return !ssl_ || SSL_accept(ssl_.get()) == 1; }

    // Waits up to 100 ms for something to read.
    bool readable() const {
        return (ssl_ && SSL_pending(ssl_.get()) > 0) || testing::readable(fd_);
    }

    ssize_t read(char* buffer, std::size_t size) {
        if (ssl_) {
            return SSL_read(ssl_.get(), buffer, static_cast<int>(size));
        }
        return ::read(fd_, buffer, size);
    }

    // A client that refused a frame may have closed already: the write then
    // fails rather than raising SIGPIPE.
    bool write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent =
                ssl_ ? SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()))
                     : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Before the socket is closed.
    void end(Ending ending) {
        if (ending == Ending::close && ssl_) {
            SSL_shutdown(ssl_.get());
        } else if (ending == Ending::reset) {
            const linger at_once{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
        }
    }

private:
    struct FreeContext {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    struct FreeSsl {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    int fd_;
    std::unique_ptr<SSL_CTX, FreeContext> context_;
    std::unique_ptr<SSL, FreeSsl> ssl_;
};

// Accepts one connection, answers its handshake, then sends `bytes`: with
// the answer in one write (piece 0), or `piece` bytes per write. Keeps the
// frames the client sends, and ends its side as asked once the client's
// close frame comes.
class RawWsServer {
public:
    explicit RawWsServer(std::string bytes, std::size_t piece = 0, RawServerOptions options = {})
        : bytes_(std::move(bytes)), piece_(piece), options_(options) {
        port_ = listener_.bind_loopback();
        if (::listen(listener_.fd(), 1) != 0) {
            throw std::runtime_error("cannot listen");
        }
        thread_ = std::thread([this] { serve(); });
    }
    RawWsServer(const RawWsServer&) = delete;
    RawWsServer& operator=(const RawWsServer&) = delete;
    ~RawWsServer() {
        stop_ = true;
        thread_.join();
    }

    // wss:// with the name the test certificate carries.
    std::string url() const {
        return (options_.tls != nullptr ? "wss://localhost:" : "ws://127.0.0.1:") +
               std::to_string(port_) + "/api/ws/l2";
    }

    // The client's frames, once there are `count` of them (5 s at most).
    std::vector<ClientFrame> client_frames(std::size_t count) {
        std::unique_lock lock(mutex_);
        received_.wait_for(lock, 5s, [&] { return frames_.size() >= count; });
        return frames_;
    }

private:
    static std::string accept_key(const std::string& request) {
        const std::string name = "Sec-WebSocket-Key: ";
        const auto at = request.find(name);
        if (at == std::string::npos) {
            return {};
        }
        const auto end = request.find("\r\n", at);
        const std::string key = request.substr(at + name.size(), end - at - name.size()) +
                                "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
        unsigned char encoded[64];
        const int size = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
        return {reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size)};
    }

    void serve() {
        // A TLS write to a client that has gone raises no SIGPIPE on this thread.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!stop_ && !readable(listener_.fd())) {
        }
        if (stop_) {
            return;
        }
        const LoopbackSocket connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        const int fd = connection.fd();
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        RawLink link(fd, options_.tls);
        if (!link.open()) {
            return;
        }
        std::string request;
        char buffer[4096];
        while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
            if (!link.readable()) {
                continue;
            }
            const ssize_t got = link.read(buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string answer =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            accept_key(request) + "\r\n" + options_.answer_headers + "\r\n";
        if (piece_ == 0) {
            if (!link.write_all(answer + bytes_)) {
                return;
            }
        } else {
            if (!link.write_all(answer)) {
                return;
            }
            for (std::size_t at = 0; at < bytes_.size(); at += piece_) {
                if (!link.write_all(std::string_view(bytes_).substr(at, piece_))) {
                    return;
                }
            }
        }
        if (read_client(link)) {
            link.end(options_.ending);
        }
    }

    // True once the client's close frame has come.
    bool read_client(RawLink& link) {
        std::string bytes;
        char buffer[4096];
        while (!stop_) {
            if (!link.readable()) {
                continue;
            }
            const ssize_t got = link.read(buffer, sizeof buffer);
            if (got <= 0) {
                return false;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
            while (const auto header = read_ws_frame_header(bytes)) {
                if (!header->masked || header->frame_size() > bytes.size()) {
                    break;
                }
                const std::string key = bytes.substr(header->header_size - 4, 4);
                std::string payload = bytes.substr(header->header_size, header->payload_size);
                for (std::size_t i = 0; i < payload.size(); ++i) {
                    payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
                }
                bytes.erase(0, header->frame_size());
                {
                    const std::lock_guard lock(mutex_);
                    frames_.push_back({header->opcode, std::move(payload)});
                }
                received_.notify_all();
                if (header->opcode == 0x8) {
                    return true;
                }
            }
        }
        return false;
    }

    std::string bytes_;
    std::size_t piece_;
    RawServerOptions options_;
    LoopbackSocket listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable received_;
    std::vector<ClientFrame> frames_;
    std::thread thread_;
};

// What the first `count` reads of a connection gave; the reads stop at the
// first frame that is no message.
std::vector<WsMessage> read_messages(const std::string& url, std::size_t count,
                                     WsLimits limits = {}) {
    // The lambda outlives the coroutine it starts, which refers to it.
    const auto task = [&]() -> asio::awaitable<std::vector<WsMessage>> {
        std::vector<WsMessage> messages;
        auto connection = co_await WsConnection::connect(url, limits);
        if (!connection) {
            messages.push_back(
                {WsMessage::Kind::Error, connection.error().message, connection.error().brief});
            co_return messages;
        }
        while (messages.size() < count) {
            messages.push_back(co_await (*connection)->read());
            const auto kind = messages.back().kind;
            if (kind != WsMessage::Kind::Text && kind != WsMessage::Kind::Binary) {
                break;
            }
        }
        co_return messages;
    };
    asio::io_context context;
    auto result = asio::co_spawn(context, task(), asio::use_future);
    context.run();
    return result.get();
}

struct Read {
    WsMessage::Kind kind;
    std::string data;  // for text and binary
};

void expect_reads(const std::vector<WsMessage>& messages, const std::vector<Read>& expected) {
    ASSERT_EQ(messages.size(), expected.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(messages[i].kind, expected[i].kind) << messages[i].data;
        if (expected[i].kind == WsMessage::Kind::Text ||
            expected[i].kind == WsMessage::Kind::Binary) {
            EXPECT_EQ(messages[i].data, expected[i].data);
        }
    }
}

using Kind = WsMessage::Kind;

// Reads messages however the bytes are cut, with `limits`.
void expect_whole_messages(const WsLimits& limits) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Read> reads;
    };
    const std::string large(100000, 'x');
    const Case cases[] = {
        {"three messages",
         text("a") + text("bb") + text("ccc"),
         {{Kind::Text, "a"}, {Kind::Text, "bb"}, {Kind::Text, "ccc"}}},
        {"binary and empty",
         frame(0x82, "\0\xff"s) + text(""),
         {{Kind::Binary, "\0\xff"s}, {Kind::Text, ""}}},
        {"a message in three fragments",
         frame(0x01, "hel") + frame(0x00, "lo") + frame(0x80, "!"),
         {{Kind::Text, "hello!"}}},
        {"a ping between two messages",
         text("one") + frame(0x89, "p") + text("two"),
         {{Kind::Text, "one"}, {Kind::Text, "two"}}},
        {"a pong and an empty fragment between messages",
         text("one") + frame(0x8A, "") + frame(0x01, "") + frame(0x80, "two"),
         {{Kind::Text, "one"}, {Kind::Text, "two"}}},
        {"a message larger than the read buffer among small ones",
         text("a") + frame(0x82, large) + text("b"),
         {{Kind::Text, "a"}, {Kind::Binary, large}, {Kind::Text, "b"}}},
        {"a message, then the server's close",
         text("bye") + frame(0x88, ""),
         {{Kind::Text, "bye"}, {Kind::Close, ""}}},
    };
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", written in pieces of " + std::to_string(piece));
            RawWsServer server(c.bytes, piece);
            expect_reads(read_messages(server.url(), c.reads.size(), limits), c.reads);
        }
    }
}

TEST(WsConnectionFraming, MessagesArriveWholeHoweverTheBytesAreCut) {
    expect_whole_messages(WsLimits{});
}

TEST(WsConnectionFraming, APingAmongMessagesIsAnswered) {
    RawWsServer server(text("one") + frame(0x89, "p1") + text("two"));
    expect_reads(read_messages(server.url(), 2), {{Kind::Text, "one"}, {Kind::Text, "two"}});
    const auto frames = server.client_frames(1);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].opcode, 0xA);
    EXPECT_EQ(frames[0].payload, "p1");
}

TEST(WsConnectionFraming, FramesAClientMustRefuseEndTheConnectionAfterTheGoodOnes) {
    struct Case {
        const char* name;
        std::string bad;
        std::string brief;  // none: any
    };
    const Case cases[] = {
        {"invalid UTF-8", text("caf\xc3"), ""},
        {"a masked frame", frame(0x81, "x", true), ""},
        {"a reserved opcode", frame(0x83, "x"), ""},
        {"a reserved bit", frame(0xC1, "x"), ""},
        {"a message over the limit", text(std::string(2000, 'x')), "too large"},
        {"a continuation with no message begun", frame(0x80, "x"), ""},
    };
    WsLimits limits;
    limits.max_message_size = 1024;
    for (const std::size_t piece : {std::size_t{0}, std::size_t{3}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", written in pieces of " + std::to_string(piece));
            RawWsServer server(text("ok") + c.bad + text("never"), piece);
            const auto messages = read_messages(server.url(), 3, limits);
            ASSERT_EQ(messages.size(), 2U);
            EXPECT_EQ(messages[0].kind, Kind::Text);
            EXPECT_EQ(messages[0].data, "ok");
            EXPECT_EQ(messages[1].kind, Kind::Error) << messages[1].data;
            if (!c.brief.empty()) {
                EXPECT_EQ(messages[1].brief, c.brief);
            }
        }
    }
}

// Text that is not UTF-8 ends the connection on every way a message is read:
// whole and taken at once, cut across reads, in fragments, over TLS, and with
// the speed layer off; binary data and text that is UTF-8 are read.
TEST(WsConnectionFraming, TextThatIsNotUtf8IsRefusedHoweverItIsRead) {
    struct Case {
        const char* name;
        std::string message;  // between "ok" and "never"
        std::size_t piece;    // 0: all in one write
        bool tls;
        bool fast_reads;
        bool refused;
    };
    const std::string cut = "caf\xc3";
    const std::string stray = std::string(70, 'x') + "\xff" + std::string(30, 'x');
    const std::string valid = "caf\xc3\xa9 \xe6\x97\xa5 " + std::string(70, 'x');
    const Case cases[] = {
        {"whole", text(cut), 0, false, true, true},
        {"whole, a stray byte among ASCII", text(stray), 0, false, true, true},
        {"whole, UTF-8", text(valid), 0, false, true, false},
        {"whole, binary", frame(0x82, cut), 0, false, true, false},
        {"cut across reads", text(cut), 3, false, true, true},
        {"cut across reads, UTF-8", text(valid), 3, false, true, false},
        {"in fragments", frame(0x01, "caf") + frame(0x80, "\xc3"), 0, false, true, true},
        {"in fragments, a character split between them",
         frame(0x01, "caf\xc3") + frame(0x80, "\xa9"), 0, false, true, false},
        {"over TLS, whole", text(cut), 0, true, true, true},
        {"over TLS, cut across reads", text(cut), 3, true, true, true},
        {"over TLS, UTF-8", text(valid), 0, true, true, false},
        {"speed layer off", text(cut), 0, false, false, true},
        {"speed layer off, UTF-8", text(valid), 0, false, false, false},
    };
    const auto& certificates = testing::shared_test_certificates();
    const testing::ScopedEnv trusted("SSL_CERT_FILE", certificates.ca_pem().string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServerOptions options;
        options.tls = c.tls ? &certificates : nullptr;
        RawWsServer server(text("ok") + c.message + text("never"), c.piece, options);
        WsLimits limits;
        limits.fast_reads = c.fast_reads;
        const auto messages = read_messages(server.url(), 3, limits);
        if (c.refused) {
            ASSERT_EQ(messages.size(), 2U);
            EXPECT_EQ(messages[1].kind, Kind::Error) << messages[1].data;
        } else {
            ASSERT_EQ(messages.size(), 3U);
            EXPECT_NE(messages[1].kind, Kind::Error) << messages[1].data;
            EXPECT_EQ(messages[2].data, "never");
        }
        EXPECT_EQ(messages[0].data, "ok");
    }
}

// The server's close frame ends the connection as a close, however the
// transport ends after it: the closing is done once the close frames have
// gone both ways, and a reset or a TLS side cut short (as a proxy that hangs
// up at once does) is no news.
TEST(WsConnectionFraming, TheServersCloseIsAClose) {
    struct Case {
        const char* name;
        bool tls;
        Ending ending;
    };
    const Case cases[] = {
        {"plain, closed", false, Ending::close},
        {"plain, then a reset", false, Ending::reset},
        {"TLS, closed", true, Ending::close},
        {"TLS, hung up without TLS's close", true, Ending::hang_up},
        {"TLS, then a reset", true, Ending::reset},
    };
    const auto& certificates = testing::shared_test_certificates();
    const testing::ScopedEnv trusted("SSL_CERT_FILE", certificates.ca_pem().string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServerOptions options;
        options.tls = c.tls ? &certificates : nullptr;
        options.ending = c.ending;
        RawWsServer server(text("bye") + frame(0x88, "\x03\xe8"s), 0, options);
        expect_reads(read_messages(server.url(), 2), {{Kind::Text, "bye"}, {Kind::Close, ""}});
    }
}

// The client asks for no extension and no subprotocol: an answer that takes
// one up fails the connection, and the log line names it.
TEST(WsConnectionFraming, ASwitchToWhatTheClientDidNotAskForIsRefused) {
    struct Case {
        const char* name;
        std::string headers;
        std::string message;  // none: accepted
    };
    const Case cases[] = {
        {"an extension", "Sec-WebSocket-Extensions: permessage-deflate\r\n",
         "the server took up an extension the client did not ask for: permessage-deflate"},
        {"a subprotocol", "Sec-WebSocket-Protocol: chat\r\n",
         "the server took up a subprotocol the client did not ask for: chat"},
        {"a long one, quoted short", "Sec-WebSocket-Extensions: " + std::string(100, 'x') + "\r\n",
         "the server took up an extension the client did not ask for: " + std::string(64, 'x')},
        {"neither, other headers", "Server: test\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServerOptions options;
        options.answer_headers = c.headers;
        RawWsServer server(text("hello"), 0, options);
        const auto messages = read_messages(server.url(), 1);
        ASSERT_EQ(messages.size(), 1U);
        if (c.message.empty()) {
            EXPECT_EQ(messages[0].kind, Kind::Text) << messages[0].data;
            continue;
        }
        EXPECT_EQ(messages[0].kind, Kind::Error);
        EXPECT_EQ(messages[0].data, c.message);
        EXPECT_EQ(messages[0].brief, "error");
    }
}

// The limit is the message's, whatever its fragments: a message of exactly
// the limit is read however it is cut, an empty last fragment included (as
// some servers end every fragmented message), and one byte more is refused.
TEST(WsConnectionFraming, TheLimitAppliesToTheMessageWhateverItsFragments) {
    struct Case {
        const char* name;
        std::string bytes;
        Read read;
    };
    constexpr std::size_t LIMIT = 1024;
    const std::string half(LIMIT / 2, 'x');
    const std::string whole(LIMIT, 'x');
    const Case cases[] = {
        {"one frame of the limit", text(whole), {Kind::Text, whole}},
        {"two fragments of the limit", frame(0x01, half) + frame(0x80, half), {Kind::Text, whole}},
        {"the limit, then an empty last fragment",
         frame(0x01, half) + frame(0x00, half) + frame(0x80, ""),
         {Kind::Text, whole}},
        {"the limit in one fragment, a ping, then an empty last one",
         frame(0x02, whole) + frame(0x89, "p") + frame(0x80, ""),
         {Kind::Binary, whole}},
        {"one byte over, in fragments",
         frame(0x01, half) + frame(0x00, half) + frame(0x80, "x"),
         {Kind::Error, ""}},
        {"one byte over, in one frame", text(whole + "x"), {Kind::Error, ""}},
    };
    WsLimits limits;
    limits.max_message_size = LIMIT;
    for (const std::size_t piece : {std::size_t{0}, std::size_t{5}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", written in pieces of " + std::to_string(piece));
            RawWsServer server(c.bytes + text("next"), piece);
            const auto messages = read_messages(server.url(), 2, limits);
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(messages[0].kind, c.read.kind) << messages[0].data;
            if (c.read.kind == Kind::Error) {
                EXPECT_EQ(messages[0].brief, "too large") << messages[0].data;
                continue;
            }
            EXPECT_EQ(messages[0].data, c.read.data);
            ASSERT_EQ(messages.size(), 2U);
            EXPECT_EQ(messages[1].data, "next");
        }
    }
}

// Hundreds of messages in one write, in order; while some wait the
// connection says so, and once all are read it says a read would wait.
TEST(WsConnectionFraming, KnowsWhetherAReadWouldWait) {
    std::string bytes;
    constexpr int COUNT = 500;
    for (int i = 0; i < COUNT; ++i) {
        bytes += text(R"({"type":"Update","n":)" + std::to_string(i) + "}");
    }
    RawWsServer server(bytes);
    const auto task = [&]() -> asio::awaitable<void> {
        auto connection = co_await WsConnection::connect(server.url(), WsLimits{});
        if (!connection) {
            ADD_FAILURE() << connection.error().message;
            co_return;
        }
        for (int i = 0; i < COUNT; ++i) {
            const WsMessage message = co_await (*connection)->read();
            if (message.data != R"({"type":"Update","n":)" + std::to_string(i) + "}") {
                ADD_FAILURE() << "message " << i << " read as " << message.data;
                co_return;
            }
            if (i == 0) {
                EXPECT_FALSE((*connection)->nothing_waiting());
            }
            (*connection)->recycle(std::string(message.data));
        }
        EXPECT_TRUE((*connection)->nothing_waiting());
    };
    asio::io_context context;
    auto done = asio::co_spawn(context, task(), asio::use_future);
    context.run();
    done.get();
}

// The speed layer switched off: the same bytes give the same messages, by
// Beast's asynchronous read alone, and the connection never claims that a
// read would wait.
TEST(WsConnectionFraming, WithoutTheSpeedLayerTheSameBytesGiveTheSameMessages) {
    WsLimits plain;
    plain.fast_reads = false;
    expect_whole_messages(plain);
    RawWsServer server(text("a") + text("b"));
    const auto task = [&]() -> asio::awaitable<void> {
        auto connection = co_await WsConnection::connect(server.url(), plain);
        if (!connection) {
            ADD_FAILURE() << connection.error().message;
            co_return;
        }
        for (const char* expected : {"a", "b"}) {
            EXPECT_EQ((co_await (*connection)->read()).data, expected);
        }
        EXPECT_FALSE((*connection)->nothing_waiting());
    };
    asio::io_context context;
    auto done = asio::co_spawn(context, task(), asio::use_future);
    context.run();
    done.get();
}

asio::awaitable<void> send_many_with_a_ping(ServerConnection& connection) {
    for (int i = 0; i < 300; ++i) {
        co_await connection.send_text("m" + std::to_string(i));
        if (i == 150) {
            co_await connection.send_ping("p");
            co_await connection.send_text(std::string(100000, 'x'));
        }
    }
    co_await connection.pause(5s);
}

// Over TLS the read buffer sits above the TLS layer: the same messages, in
// order, a ping among them answered.
TEST(WsConnectionFraming, OverTlsMessagesComeWholeAndInOrder) {
    testing::WsTestServerOptions options;
    options.tls = testing::shared_test_certificates();
    const testing::ScopedEnv trusted("SSL_CERT_FILE", options.tls->ca_pem().string());
    WsTestServer server(send_many_with_a_ping, options);
    std::vector<Read> expected;
    for (int i = 0; i < 300; ++i) {
        expected.push_back({Kind::Text, "m" + std::to_string(i)});
        if (i == 150) {
            expected.push_back({Kind::Text, std::string(100000, 'x')});
        }
    }
    expect_reads(read_messages(server.url("/api/ws/l2"), expected.size()), expected);
    EXPECT_TRUE(server.wait_for([&] {
        const auto log = server.connection_log(0);
        return log && !log->pongs.empty();
    })) << "the ping was not answered";
}

}  // namespace
}  // namespace bookwatch
