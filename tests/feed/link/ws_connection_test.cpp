// How a WebSocket connection fails, against real servers on 127.0.0.1: the
// one-line description for the log and the few words for the screen.
#include "feed/link/ws_connection.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/loopback_socket.hpp"
#include "support/scoped_env.hpp"
#include "support/sim_process.hpp"
#include "support/ws_test_server.hpp"

namespace bookwatch {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::LoopbackSocket;
using ::testing::Not;
using testing::readable;
using testing::ServerConnection;
using ::testing::StartsWith;
using testing::WsTestServer;

// Bound but never listening: a connection to its port is refused at once,
// and nothing else can take the port meanwhile.
class RefusingPort {
public:
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/api/ws/l2"; }

private:
    LoopbackSocket socket_;
    std::uint16_t port_ = socket_.bind_loopback();
};

// Answers every connection on 127.0.0.1 with the same bytes, whatever it
// asked: for answers that no WebSocket server gives. An empty answer closes
// the connection without a word.
class CannedHttpServer {
public:
    explicit CannedHttpServer(std::string answer) : answer_(std::move(answer)) {
        port_ = listener_.bind_loopback();
        if (::listen(listener_.fd(), 8) != 0) {
            throw std::runtime_error("cannot listen");
        }
        thread_ = std::thread([this] { serve(); });
    }
    CannedHttpServer(const CannedHttpServer&) = delete;
    CannedHttpServer& operator=(const CannedHttpServer&) = delete;
    ~CannedHttpServer() {
        stop_ = true;
        thread_.join();
    }

    std::string url(const std::string& scheme = "ws") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/api/ws/l2";
    }

private:
    void serve() {
        while (!stop_) {
            if (!readable(listener_.fd())) {
                continue;
            }
            const LoopbackSocket connection(
                ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.fd() < 0) {
                continue;
            }
            answer(connection.fd());
        }
    }

    // Whatever the client sent first (a request, a TLS hello), the answer
    // follows; then the connection is held until the client leaves, which
    // keeps the kernel from resetting it under the answer.
    void answer(int fd) {
        char buffer[1024];
        while (!stop_ && !readable(fd)) {
        }
        if (::read(fd, buffer, sizeof buffer) <= 0) {
            return;
        }
        if (!answer_.empty() &&
            ::write(fd, answer_.data(), answer_.size()) != static_cast<ssize_t>(answer_.size())) {
            return;
        }
        ::shutdown(fd, SHUT_WR);
        while (!stop_) {
            if (readable(fd) && ::read(fd, buffer, sizeof buffer) <= 0) {
                return;
            }
        }
    }

    std::string answer_;
    LoopbackSocket listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs `task` to its end on a context of its own.
template <class T>
T run(const std::function<asio::awaitable<T>()>& task) {
    asio::io_context context;
    auto result = asio::co_spawn(context, task(), asio::use_future);
    context.run();
    return result.get();
}

// The error connecting to `url` ended with; none when it connected.
std::optional<Error> connect_error(const std::string& url, WsLimits limits = {}) {
    return run<std::optional<Error>>([&]() -> asio::awaitable<std::optional<Error>> {
        auto connection = co_await WsConnection::connect(url, limits);
        if (!connection) {
            co_return std::move(connection).error();
        }
        co_return std::nullopt;
    });
}

// The first read of a connection to `url`.
WsMessage first_read(const std::string& url, WsLimits limits) {
    return run<WsMessage>([&]() -> asio::awaitable<WsMessage> {
        auto connection = co_await WsConnection::connect(url, limits);
        if (!connection) {
            co_return WsMessage{WsMessage::Kind::Error,
                                "cannot connect: " + connection.error().message};
        }
        co_return co_await (*connection)->read();
    });
}

// The simulator refuses a wrong key, a missing one and a wrong path: what
// the log and the screen say is the server's own answer.
TEST(WsConnectionDeclined, NamesTheStatusAndReason) {
    struct Case {
        const char* name;
        std::string target;
        std::string message;
        std::string brief;
    };
    const Case cases[] = {
        {"wrong key", "/api/ws/l2?api_key=wrong", "declined: 403 Forbidden", "declined 403"},
        {"no key", "/api/ws/l2", "declined: 401 Unauthorized", "declined 401"},
        {"wrong path", "/api/ws/nowhere?api_key=right", "declined: 404 Not Found", "declined 404"},
    };
    testing::SimProcess sim({"--port", "0", "--api-key", "right"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = connect_error(sim.url(c.target));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, c.message);
        EXPECT_EQ(error->brief, c.brief);
    }
}

// Answers that only a broken or hostile server gives: the phrase is quoted
// short, and an answer that is no refusal is not called one.
TEST(WsConnectionDeclined, QuotesAnOddAnswerSafely) {
    struct Case {
        const char* name;
        std::string status_line;
        std::string message;
        std::string brief;
    };
    std::string e_acute;
    for (int i = 0; i < 40; ++i) {
        e_acute += "\xC3\xA9";
    }
    std::string cut_e_acute;
    for (int i = 0; i < 31; ++i) {
        cut_e_acute += "\xC3\xA9";
    }
    const Case cases[] = {
        {"unknown status, no phrase", "HTTP/1.1 460 ", "declined: 460", "declined 460"},
        {"long phrase", "HTTP/1.1 503 " + std::string(100, 'x'),
         "declined: 503 " + std::string(64, 'x'), "declined 503"},
        {"phrase cut inside a character", "HTTP/1.1 403 a" + e_acute,
         "declined: 403 a" + cut_e_acute, "declined 403"},
        {"HTTP/1.0", "HTTP/1.0 403 Forbidden", "declined: 403 Forbidden", "declined 403"},
        {"redirect", "HTTP/1.1 302 Found", "declined: 302 Found", "declined 302"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedHttpServer server(c.status_line +
                                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        const auto error = connect_error(server.url());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, c.message);
        EXPECT_EQ(error->brief, c.brief);
    }
}

TEST(WsConnectionDeclined, ASwitchWithoutTheWebSocketHeadersIsNoRefusal) {
    CannedHttpServer server("HTTP/1.1 101 Switching Protocols\r\n\r\n");
    const auto error = connect_error(server.url());
    ASSERT_TRUE(error);
    EXPECT_THAT(error->message, Not(StartsWith("declined")));
    EXPECT_EQ(error->brief, "error");
}

asio::awaitable<void> idle_script(ServerConnection&) {
    co_return;
}

// Every way the opening fails has a few words for the screen.
TEST(WsConnectionFailure, EveryOpeningFailureHasABrief) {
    struct Case {
        const char* name;
        std::function<std::optional<Error>()> connect;
        std::string brief;
    };
    const RefusingPort refusing;
    const CannedHttpServer hangs_up("");
    const CannedHttpServer plain("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    testing::WsTestServerOptions silent_options;
    silent_options.answer_handshakes = false;
    const WsTestServer silent(idle_script, silent_options);
    testing::WsTestServerOptions tls_options;
    tls_options.tls = testing::shared_test_certificates();
    const WsTestServer untrusted(idle_script, tls_options);
    const testing::ScopedEnv no_extra_store("SSL_CERT_FILE", std::nullopt);

    const Case cases[] = {
        {"refused", [&] { return connect_error(refusing.url()); }, "refused"},
        {"bad url", [&] { return connect_error("http://127.0.0.1/l2"); }, "bad url"},
        // What a TLS server does with a plain request.
        {"closed without an answer", [&] { return connect_error(hangs_up.url()); }, "tls"},
        {"no answer in time",
         [&] {
             WsLimits limits;
             limits.handshake_timeout = 300ms;
             return connect_error(silent.url("/api/ws/l2"), limits);
         },
         "timeout"},
        {"untrusted certificate", [&] { return connect_error(untrusted.url("/api/ws/l2")); },
         "certificate"},
        {"TLS to a plain server", [&] { return connect_error(plain.url("wss")); }, "tls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = c.connect();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->brief, c.brief) << error->message;
        EXPECT_THAT(error->message, Not(HasSubstr("declined")));
    }
}

// The URL's scheme and the server disagree on TLS: the screen says `tls`
// and the log line which side did not speak it.
TEST(WsConnectionFailure, ATlsMismatchSaysWhichSideDidNotSpeakTls) {
    struct Case {
        const char* name;
        std::string url;
        std::string message;
    };
    const WsTestServer plain(idle_script);
    const CannedHttpServer plain_http("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    testing::WsTestServerOptions tls_options;
    tls_options.tls = testing::shared_test_certificates();
    const WsTestServer tls(idle_script, tls_options);
    const std::string path = "/api/ws/l2";
    const Case cases[] = {
        {"wss:// to a plain WebSocket server",
         "wss://127.0.0.1:" + std::to_string(plain.port()) + path,
         "the server did not speak TLS: it closed the connection without answering the TLS "
         "handshake (is the URL ws://?)"},
        {"wss:// to a plain server that answers", plain_http.url("wss"),
         "the server did not speak TLS: it answered the TLS handshake in plain text (is the URL "
         "ws://?)"},
        {"ws:// to a TLS WebSocket server", "ws://127.0.0.1:" + std::to_string(tls.port()) + path,
         "the client did not speak TLS: the server closed the connection without answering the "
         "WebSocket handshake, as a server that expects TLS does (is the URL wss://?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = connect_error(c.url);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->brief, "tls") << error->message;
        EXPECT_EQ(error->message, c.message);
    }
}

// A refused certificate is told with the verifier's reason; one for the
// host's address is accepted by address.
TEST(WsConnectionFailure, ARefusedCertificateIsToldWithTheVerifiersReason) {
    using testing::CertificateFlaw;
    struct Case {
        const char* name;
        CertificateFlaw flaw;
        std::string reason;  // none: accepted
        bool by_address = false;
    };
    const Case cases[] = {
        {"expired", CertificateFlaw::expired, "certificate has expired"},
        {"for another host", CertificateFlaw::wrong_host, "hostname mismatch"},
        {"for another address", CertificateFlaw::wrong_host, "IP address mismatch", true},
        {"self-signed", CertificateFlaw::self_signed, "self-signed certificate"},
        {"from an unknown authority", CertificateFlaw::unknown_ca,
         "unable to get local issuer certificate"},
        {"valid, by address", CertificateFlaw::none, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WsTestServerOptions options;
        options.tls = testing::TestCertificates::make(c.flaw);
        const testing::ScopedEnv trusted("SSL_CERT_FILE", options.tls->ca_pem().string());
        const WsTestServer server(idle_script, options);
        const std::string url =
            c.by_address ? "wss://127.0.0.1:" + std::to_string(server.port()) + "/api/ws/l2"
                         : server.url("/api/ws/l2");
        const auto error = connect_error(url);
        if (c.reason.empty()) {
            EXPECT_FALSE(error) << error->message;
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->brief, "certificate") << error->message;
        EXPECT_EQ(error->message, "certificate verify failed: " + c.reason);
    }
}

asio::awaitable<void> send_huge(ServerConnection& connection) {
    co_await connection.send_text(std::string(4096, 'x'));
}

asio::awaitable<void> stay_silent(ServerConnection& connection) {
    co_await connection.pause(10s);
}

TEST(WsConnectionFailure, EveryReadFailureHasABrief) {
    struct Case {
        const char* name;
        WsTestServer::Script script;
        testing::WsTestServerOptions options;
        WsLimits limits;
        std::string brief;
    };
    WsLimits small;
    small.max_message_size = 1024;
    testing::WsTestServerOptions never_read;
    never_read.never_read = [](std::size_t) { return true; };
    WsLimits short_idle;
    short_idle.idle_timeout = 600ms;
    testing::WsTestServerOptions tls;
    tls.tls = testing::shared_test_certificates();
    const testing::ScopedEnv trusted("SSL_CERT_FILE", tls.tls->ca_pem().string());
    const Case cases[] = {
        {"message over the limit", send_huge, {}, small, "too large"},
        // The rest of the message comes after the client's TLS close_notify.
        {"message over the limit, over TLS", send_huge, tls, small, "too large"},
        {"pings unanswered", stay_silent, never_read, short_idle, "no answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WsTestServer server(c.script, c.options);
        const WsMessage message = first_read(server.url("/api/ws/l2"), c.limits);
        EXPECT_EQ(message.kind, WsMessage::Kind::Error) << message.data;
        EXPECT_EQ(message.brief, c.brief) << message.data;
    }
}

asio::awaitable<void> quiet_then_hello(ServerConnection& connection) {
    co_await connection.pause(1500ms);
    co_await connection.send_text("hello");
}

asio::awaitable<void> hello_then_quiet(ServerConnection& connection) {
    co_await connection.send_text("hello");
    co_await connection.pause(10s);
}

// The idle rule over a read that waits: a peer that sends nothing for more
// than twice the idle timeout but answers the pings keeps the connection; one
// that answers nothing loses it once the timeout has passed, the data read
// before it counting as life only until then.
void expect_the_idle_rule(bool fast_reads) {
    WsLimits short_idle;
    short_idle.idle_timeout = 600ms;
    short_idle.fast_reads = fast_reads;
    testing::WsTestServerOptions never_read;
    never_read.never_read = [](std::size_t) { return true; };
    {
        SCOPED_TRACE("quiet, answering pings");
        const WsTestServer server(quiet_then_hello);
        const WsMessage message = first_read(server.url("/api/ws/l2"), short_idle);
        EXPECT_EQ(message.kind, WsMessage::Kind::Text) << message.data;
        EXPECT_EQ(message.data, "hello");
    }
    {
        SCOPED_TRACE("one message, then silence");
        const WsTestServer server(hello_then_quiet, never_read);
        const WsMessage second = run<WsMessage>([&]() -> asio::awaitable<WsMessage> {
            auto connection = co_await WsConnection::connect(server.url("/api/ws/l2"), short_idle);
            if (!connection) {
                co_return WsMessage{WsMessage::Kind::Error, "cannot connect"};
            }
            const WsMessage first = co_await (*connection)->read();
            EXPECT_EQ(first.data, "hello");
            co_return co_await (*connection)->read();
        });
        EXPECT_EQ(second.kind, WsMessage::Kind::Error) << second.data;
        EXPECT_EQ(second.brief, "no answer") << second.data;
    }
}

TEST(WsConnectionIdle, AnsweredPingsKeepAQuietConnectionAndSilenceEndsIt) {
    expect_the_idle_rule(true);
}

// The idle timeout is the time a silent peer has: it is dropped once that
// has passed since the last thing it sent, and not up to half as long again.
// (The message comes at the start of the watch, the worst moment for a
// watch that checks only every half timeout.)
TEST(WsConnectionIdle, ASilentPeerIsDroppedOnceTheTimeoutHasPassed) {
    WsLimits limits;
    limits.idle_timeout = 4s;
    testing::WsTestServerOptions never_read;
    never_read.never_read = [](std::size_t) { return true; };
    const WsTestServer server(hello_then_quiet, never_read);
    std::chrono::steady_clock::duration silence{};
    const WsMessage end = run<WsMessage>([&]() -> asio::awaitable<WsMessage> {
        auto connection = co_await WsConnection::connect(server.url("/api/ws/l2"), limits);
        if (!connection) {
            co_return WsMessage{WsMessage::Kind::Error, "cannot connect"};
        }
        const WsMessage first = co_await (*connection)->read();
        EXPECT_EQ(first.data, "hello");
        const auto last_heard = std::chrono::steady_clock::now();
        WsMessage message = co_await (*connection)->read();
        silence = std::chrono::steady_clock::now() - last_heard;
        co_return message;
    });
    EXPECT_EQ(end.brief, "no answer") << end.data;
    EXPECT_GE(silence, limits.idle_timeout - 100ms);
    EXPECT_LT(silence, limits.idle_timeout + 1s);
}

// With the speed layer switched off Beast keeps the idle rule, the same.
TEST(WsConnectionIdle, WithoutTheSpeedLayerTheRuleIsTheSame) {
    expect_the_idle_rule(false);
}

asio::awaitable<void> close_and_hold(ServerConnection& connection) {
    co_await connection.send_close_frame();
    co_await connection.pause(60s);
}

// A peer that sends its close frame and then neither answers nor ends the
// TCP connection: the read that met the close frame answers it and ends as
// a close once the closing handshake's bound has passed, not when the idle
// rule would end it.
TEST(WsConnectionClose, APeerThatClosesButKeepsTheConnectionIsLeftAfterTheBound) {
    testing::WsTestServerOptions options;
    options.ignore_close = [](std::size_t) { return true; };
    const WsTestServer server(close_and_hold, options);
    WsLimits limits;
    limits.close_timeout = 300ms;
    const auto started = std::chrono::steady_clock::now();
    const WsMessage message = first_read(server.url("/api/ws/l2"), limits);
    EXPECT_LT(std::chrono::steady_clock::now() - started, limits.idle_timeout / 4);
    EXPECT_EQ(message.kind, WsMessage::Kind::Close) << message.data;
    EXPECT_TRUE(server.wait_for([&] {
        const auto log = server.connection_log(0);
        return log && log->close_code.has_value() && !log->open;
    }));
}

// Keys and masks come from a generator that does not repeat itself.
TEST(WsConnectionRandomness, EveryHandshakeHasAKeyOfItsOwn) {
    constexpr std::size_t CONNECTIONS = 50;
    const WsTestServer server(idle_script);
    run<void>([&]() -> asio::awaitable<void> {
        for (std::size_t i = 0; i < CONNECTIONS; ++i) {
            auto connection = co_await WsConnection::connect(server.url("/api/ws/l2"), WsLimits{});
            EXPECT_TRUE(connection) << connection.error().message;
        }
    });
    ASSERT_TRUE(server.wait_for_websockets(CONNECTIONS));
    std::set<std::string> keys;
    for (std::size_t i = 0; i < CONNECTIONS; ++i) {
        keys.insert(server.connection_log(i)->handshake_key);
    }
    EXPECT_EQ(keys.size(), CONNECTIONS);
}

TEST(WsConnectionRandomness, FramesAreMaskedWithKeysOfTheirOwn) {
    constexpr std::size_t FRAMES = 64;
    testing::WsTestServerOptions options;
    // Read below the WebSocket layer, where the masks show.
    options.ignore_close = [](std::size_t) { return true; };
    const WsTestServer server(idle_script, options);
    run<void>([&]() -> asio::awaitable<void> {
        auto connection = co_await WsConnection::connect(server.url("/api/ws/l2"), WsLimits{});
        if (!connection) {
            ADD_FAILURE() << connection.error().message;
            co_return;
        }
        for (std::size_t i = 0; i < FRAMES; ++i) {
            const Status sent = co_await (*connection)->send_text("frame " + std::to_string(i));
            EXPECT_TRUE(sent);
        }
        EXPECT_TRUE(server.wait_for_text(0, FRAMES));
    });
    const std::vector<std::uint32_t> masks = server.connection_log(0)->masks;
    ASSERT_EQ(masks.size(), FRAMES);
    EXPECT_EQ(std::set<std::uint32_t>(masks.begin(), masks.end()).size(), FRAMES);
}

// Whether TCP_NODELAY is set on this process's TCP socket connected to the
// loopback `port`; none when no socket is.
std::optional<bool> no_delay_towards(std::uint16_t port) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) {
        return std::nullopt;
    }
    std::optional<bool> found;
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (fd <= 2 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) {
            continue;
        }
        int on = 0;
        socklen_t on_size = sizeof on;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &on_size) == 0) {
            found = on != 0;
        }
    }
    ::closedir(fds);
    return found;
}

// The client's frames are small (a subscribe, a pong): each goes out at
// once, plain or over TLS, rather than wait on the server's acknowledgement.
TEST(WsConnectionSocket, SmallFramesAreNotHeldBack) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        testing::WsTestServerOptions options;
        std::optional<testing::ScopedEnv> trusted;
        if (tls) {
            options.tls = testing::TestCertificates::make(testing::CertificateFlaw::none);
            trusted.emplace("SSL_CERT_FILE", options.tls->ca_pem().string());
        }
        const WsTestServer server(idle_script, options);
        run<void>([&]() -> asio::awaitable<void> {
            auto connection = co_await WsConnection::connect(server.url("/api/ws/l2"), WsLimits{});
            if (!connection) {
                ADD_FAILURE() << connection.error().message;
                co_return;
            }
            EXPECT_EQ(no_delay_towards(server.port()), std::optional<bool>(true));
        });
    }
}

}  // namespace
}  // namespace bookwatch
