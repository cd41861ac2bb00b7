// bookwatch-sim as users meet it: the real binary on loopback, talked to by
// the viewer's own WebSocket connection, decoders and L2 client.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "apps/bookwatch-sim/luld_session.hpp"
#include "apps/bookwatch-sim/market_model.hpp"
#include "base/io/runtime.hpp"
#include "base/io/task_scope.hpp"
#include "feed/link/l2_client.hpp"
#include "feed/link/ws_connection.hpp"
#include "feed/wire/feed_url.hpp"
#include "feed/wire/luld_wire.hpp"
#include "feed/wire/relay_wire.hpp"
#include "support/feed_test_kit.hpp"
#include "support/log_capture.hpp"
#include "support/sim_process.hpp"

namespace bookwatch {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::SimProcess;

// Looks once at the lines collected so far and does not wait, so the tests call it after
// wait_exit(); for a line that may still be on its way they use wait_for().
bool has_line(const SimProcess& sim, const std::string& line) {
    const auto& lines = sim.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs `task` on an io_context of its own; nullopt when it did not finish in time.
template <class T>
std::optional<T> run_client(asio::awaitable<T> task, std::chrono::milliseconds timeout = 15s) {
    // When the time runs out, the unfinished coroutine is destroyed along with this context, and
    // its connection with it.
    asio::io_context io;
    std::optional<T> result;
    std::exception_ptr failure;
    // After an exception `value` is merely a default-made T, so it is kept only when there was no
    // error. This is also why T must be default constructible.
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
        failure = error;
        if (!error) {
            result = std::move(value);
        }
    });
    // Returns as soon as the task is done, so the timeout is an upper bound and not a delay.
    io.run_for(timeout);
    if (failure) {
        // An exception from the coroutine surfaces here, in the test's own thread, where gtest
        // reports it as a failure.
        std::rethrow_exception(failure);
    }
    return result;
}

WsLimits test_limits() {
    WsLimits limits;
    // Shorter than run_client()'s 15 s, so that a stuck handshake shows up as a connect_error and
    // not as a bare timeout.
    limits.handshake_timeout = 5s;
    return limits;
}

// What one client connection saw.
struct Talk {
    std::string connect_error;  // set when the connection was not made
    // In the order read. A message of another kind is not stored here; its kind goes into `end`.
    std::vector<std::string> texts;
    // How the connection ended, when the client read to its end.
    std::optional<WsMessage::Kind> end;
};

// A step of a client conversation: a text to send, or nullopt to read one message.
using ClientStep = std::optional<std::string>;

// Reads one message into `seen`: true for a text, false when the connection ended.
asio::awaitable<bool> read_one(WsConnection& connection, Talk& seen) {
    // Both references stay valid across the wait because talk() keeps the objects in its own frame
    // while it awaits this.
    WsMessage message = co_await connection.read();
    if (message.kind == WsMessage::Kind::Text) {
        seen.texts.push_back(std::move(message.data));
        co_return true;
    }
    seen.end = message.kind;
    co_return false;
}

// Connects, plays `steps`, reads `more` further texts and then, when
// `to_end`, reads until the connection ends.
asio::awaitable<Talk> talk(std::string url, std::vector<ClientStep> steps, std::size_t more,
                           bool to_end) {
    Talk seen;
    auto connected = co_await WsConnection::connect(url, test_limits());
    if (!connected) {
        // A failed connection is a result and not an exception, as some tests expect the refusal.
        seen.connect_error = connected.error().message;
        co_return seen;
    }
    auto connection = std::move(*connected);
    for (const ClientStep& step : steps) {
        if (step) {
            // EXPECT and not ASSERT: a failed ASSERT does a plain return, which a coroutine may
            // not contain.
            EXPECT_TRUE(co_await connection->send_text(*step));
        } else if (!co_await read_one(*connection, seen)) {
            co_return seen;
        }
    }
    // A connection that ends early leaves fewer texts than asked for and sets `end`, so callers
    // check the number of texts before they index them.
    for (std::size_t i = 0; i < more; ++i) {
        if (!co_await read_one(*connection, seen)) {
            co_return seen;
        }
    }
    // No co_await inside "&&": g++ 12 evaluates it whatever the left side says.
    if (!to_end) {
        co_return seen;
    }
    for (;;) {
        const bool more_to_read = co_await read_one(*connection, seen);
        if (!more_to_read) {
            co_return seen;
        }
    }
}

Talk subscribe_and_read(const SimProcess& sim, const std::string& path, const std::string& symbol,
                        std::size_t count) {
    // The connection lives in talk()'s frame and is dropped when the last text has been read,
    // which the simulator logs as "gone".
    auto result = run_client(talk(sim.url(path), {subscribe_text(symbol)}, count, false));
    if (!result) {
        // Records the failure and hands back an empty Talk, so the caller's own size check fails
        // too instead of reading missing texts.
        ADD_FAILURE() << "no " << count << " messages in time";
        return {};
    }
    return *result;
}

// The status line of the server's answer to an upgrade request (or a plain
// GET) for `target`: 101, 404, ...; 0 when none came.
int handshake_status(std::uint16_t port, const std::string& target, bool upgrade = true) {
    // A raw socket shows the status number itself and can also send a GET without the upgrade
    // headers.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bounds each recv(): a silent server makes it fail after five seconds, the loop below ends,
    // and the result is 0.
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (upgrade) {
        // The headers a WebSocket opening handshake needs. Without them the simulator answers 400
        // on a path it knows.
        request +=
            "Upgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    }
    request += "\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Only the status line matters. Its code starts at offset 9, right after "HTTP/1.1 ", so an
    // answer of 12 characters or fewer counts as none.
    std::string answer;
    char buffer[512];
    // TCP may deliver the line in pieces, so reading goes on until its line end has arrived.
    while (answer.find("\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // "HTTP/1.1 404 Not Found"
    return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

TEST(SimBinary, ListensOnAFreePortAndStopsOnSigterm) {
    // Port 0 lets the system pick a free port, so tests can run side by side; the first line
    // printed names the port that was really bound.
    SimProcess sim({"--port", "0", "--seed", "5"});
    EXPECT_GT(sim.port(), 0);
    EXPECT_EQ(sim.lines().front(), "listening 127.0.0.1:" + std::to_string(sim.port()));
    EXPECT_TRUE(sim.wait_for("seed 5"));
    sim.signal(SIGTERM);
    // Status 0 shows that the signal was handled, since its default action would have killed the
    // process.
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_TRUE(has_line(sim, "stopping"));
}

TEST(SimBinary, SigintStopsItToo) {
    SimProcess sim({"--port", "0"});
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait_exit(), 0);
}

TEST(SimBinary, RefusesUnknownPathsAndPlainRequests) {
    SimProcess sim({"--port", "0"});
    // Connections are numbered from 1 in order of arrival, refused ones included, so the order of
    // these six calls fixes the numbers in the lines expected below.
    EXPECT_EQ(handshake_status(sim.port(), "/api/ws/l3"), 404);
    // The trailing slash makes it another path. The line logged for it leaves out the query.
    EXPECT_EQ(handshake_status(sim.port(), "/api/ws/l2/?x=1"), 404);
    EXPECT_EQ(handshake_status(sim.port(), "/"), 404);
    EXPECT_EQ(handshake_status(sim.port(), "/api/ws/l2", false), 400);
    EXPECT_EQ(handshake_status(sim.port(), "/api/ws/l2"), 101);
    EXPECT_EQ(handshake_status(sim.port(), "/api/ws/luld"), 101);
    EXPECT_TRUE(sim.wait_for("refuse 1 404 /api/ws/l3"));
    EXPECT_TRUE(sim.wait_for("refuse 2 404 /api/ws/l2/"));
    EXPECT_TRUE(sim.wait_for("refuse 4 400 /api/ws/l2"));
    EXPECT_TRUE(sim.wait_for("connect 5 /api/ws/l2"));
    EXPECT_TRUE(sim.wait_for("connect 6 /api/ws/luld"));
    // The viewer's connection sees a refusal as a failed connection.
    const auto refused = run_client(talk(sim.url("/api/ws/nope"), {}, 0, false));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->connect_error.empty());
}

TEST(SimBinary, ApiKeyGuardsBothEndpoints) {
    // Holds an ampersand and a percent sign, the characters that have a meaning of their own in a
    // query.
    const std::string key = "s3cr&t%";
    SimProcess sim({"--port", "0", "--api-key", key});
    // No key at all is 401, while a key that does not match is 403.
    EXPECT_EQ(handshake_status(sim.port(), "/api/ws/l2"), 401);
    EXPECT_EQ(handshake_status(sim.port(), "/api/ws/luld?other=1"), 401);
    EXPECT_EQ(handshake_status(sim.port(), "/api/ws/l2?api_key=wrong"), 403);
    // The beginning of the key is not enough: the whole of it has to match.
    EXPECT_EQ(handshake_status(sim.port(), "/api/ws/luld?api_key=s3cr"), 403);
    // An unknown path stays 404 even with the right key.
    EXPECT_EQ(handshake_status(sim.port(), "/api/ws/l3?api_key=" + key), 404);
    EXPECT_EQ(handshake_status(sim.port(), "/api/ws/l2?api_key=" + key), 101);
    // The same key percent-encoded: %26 stands for the ampersand and %25 for the percent sign.
    EXPECT_EQ(handshake_status(sim.port(), "/api/ws/luld?api_key=s3cr%26t%25"), 101);
    // The URL the viewer composes gets in.
    const Talk l2 = subscribe_and_read(sim, "/api/ws/l2?api_key=" + key, "ABAT", 1);
    EXPECT_TRUE(l2.connect_error.empty()) << l2.connect_error;
    EXPECT_EQ(l2.texts.size(), 1u);
    const auto luld = run_client(
        talk(compose_feed_url(sim.url("/api/ws/luld"), key), {subscribe_text("X")}, 1, false));
    ASSERT_TRUE(luld);
    EXPECT_EQ(luld->texts.size(), 1u);
    sim.signal(SIGTERM);
    // Waiting for the exit comes first, so that the search below covers everything the process
    // printed.
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_TRUE(has_line(sim, "refuse 1 401 /api/ws/l2"));
    EXPECT_TRUE(has_line(sim, "refuse 3 403 /api/ws/l2"));
    // The key must not reach the output. Its first four characters are the same plain and
    // percent-encoded, so this search finds both forms.
    for (const std::string& line : sim.lines()) {
        EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
    }
}

TEST(SimBinary, SubscribeStreamsAMarketTheViewerDecodes) {
    SimProcess sim({"--port", "0", "--seed", "11", "--rate", "400"});
    const Talk seen = subscribe_and_read(sim, "/api/ws/l2", "ABAT", 400);
    ASSERT_EQ(seen.texts.size(), 400u) << seen.connect_error;
    RelayDecoder decoder;
    std::vector<RelayMessage> decoded;
    for (const std::string& text : seen.texts) {
        decoded.push_back(decoder.decode(text));
        EXPECT_FALSE(std::holds_alternative<Undecodable>(decoded.back())) << text;
        EXPECT_FALSE(std::holds_alternative<UnknownMessage>(decoded.back())) << text;
    }
    // The opening has a fixed order: snapshot, contract, trade, volume totals, status. These are
    // ASSERTs because std::get would throw on another type.
    ASSERT_TRUE(std::holds_alternative<Snapshot>(decoded[0]));
    // The snapshot lists both sides of the book, hence twice the minimum.
    EXPECT_GE(std::get<Snapshot>(decoded[0]).size(), 2 * MIN_BOOK_ROWS);
    ASSERT_TRUE(std::holds_alternative<ContractInfo>(decoded[1]));
    EXPECT_TRUE(std::get<ContractInfo>(decoded[1]).long_name.starts_with("Abat "));
    // The opening print and its totals, so that the first screen has a tape.
    ASSERT_TRUE(std::holds_alternative<Trade>(decoded[2]));
    EXPECT_EQ(std::get<Trade>(decoded[2]).size, 100);
    EXPECT_TRUE(std::holds_alternative<RtVolume>(decoded[3]));
    EXPECT_TRUE(std::holds_alternative<StatusMessage>(decoded[4]));
    // The argument's value is not used; it only names the message type to count.
    const auto count = [&decoded](auto kind) {
        return std::count_if(decoded.begin(), decoded.end(), [](const RelayMessage& message) {
            return std::holds_alternative<decltype(kind)>(message);
        });
    };
    EXPECT_GT(count(DepthUpdate{}), 300);
    EXPECT_GT(count(Trade{}), 0);
    // Each print is followed by its totals, so the counts agree unless the 400th message falls
    // between the two. The fixed seed keeps that cut in the same place on every run.
    EXPECT_EQ(count(Trade{}), count(RtVolume{}));
    const auto trade = std::find_if(decoded.begin(), decoded.end(), [](const RelayMessage& m) {
        return std::holds_alternative<Trade>(m);
    });
    ASSERT_NE(trade, decoded.end());
    // The model's clock starts at the market's opening and not at the time of day, so this first
    // print lies within ten seconds of 09:30.
    EXPECT_TRUE(std::get<Trade>(*trade).time.starts_with("09:30:0"));
    EXPECT_TRUE(sim.wait_for("connect 1 /api/ws/l2"));
    EXPECT_TRUE(sim.wait_for("subscribe 1 ABAT"));
    EXPECT_TRUE(sim.wait_for("close 1 gone"));
}

// --rate max: after the opening, nothing but Updates of the snapshot's rows,
// with no clock between them. 20 000 of them would take 50 s at --rate 400.
TEST(SimBinary, RateMaxSendsTheSizeChurnAsFastAsItIsRead) {
    SimProcess sim({"--port", "0", "--seed", "5", "--rate", "max"});
    constexpr std::size_t COUNT = 20'000;
    // All of them must arrive within run_client()'s 15 s, which takes more than 1,333 messages a
    // second.
    const Talk seen = subscribe_and_read(sim, "/api/ws/l2", "ABAT", COUNT);
    ASSERT_EQ(seen.texts.size(), COUNT) << seen.connect_error;
    RelayDecoder decoder;
    const RelayMessage opening = decoder.decode(seen.texts[0]);
    ASSERT_TRUE(std::holds_alternative<Snapshot>(opening));
    // Positions count separately on each side, so a row is known only by side and position
    // together.
    std::set<std::pair<Side, std::int32_t>> rows;
    for (const DepthUpdate& row : std::get<Snapshot>(opening)) {
        rows.insert({row.side, row.position});
    }
    std::set<std::pair<Side, std::int32_t>> updated;
    // After the snapshot, the contract, the opening print with its totals
    // and the status note.
    for (std::size_t i = 5; i < COUNT; ++i) {
        const RelayMessage message = decoder.decode(seen.texts[i]);
        ASSERT_TRUE(std::holds_alternative<DepthUpdate>(message)) << seen.texts[i];
        const DepthUpdate& update = std::get<DepthUpdate>(message);
        // With no inserts or deletes the book keeps the shape of the snapshot, which the
        // comparison of rows below relies on.
        EXPECT_EQ(update.operation, DepthOperation::Update);
        updated.insert({update.side, update.position});
    }
    // Equality checks both directions: no update falls outside the snapshot, and each of its rows
    // is reached.
    EXPECT_EQ(updated, rows);
    EXPECT_TRUE(sim.wait_for("close 1 gone"));
}

TEST(SimBinary, SameSeedRepeatsItself) {
    SimProcess sim({"--port", "0", "--seed", "77", "--rate", "500"});
    const Talk first = subscribe_and_read(sim, "/api/ws/l2", "MSFT", 200);
    // The same process serves both talks, so this also shows that a new connection starts the
    // market from the seed again and does not join the earlier one.
    const Talk second = subscribe_and_read(sim, "/api/ws/l2", "MSFT", 200);
    // Checked first because two empty talks would compare equal as well.
    ASSERT_EQ(first.texts.size(), 200u);
    EXPECT_EQ(first.texts, second.texts);
    SimProcess other({"--port", "0", "--seed", "78", "--rate", "500"});
    EXPECT_NE(subscribe_and_read(other, "/api/ws/l2", "MSFT", 200).texts, first.texts);
}

TEST(SimBinary, LuldEndpointSendsBandsEverySecond) {
    SimProcess sim({"--port", "0"});
    const auto start = std::chrono::steady_clock::now();
    const Talk seen = subscribe_and_read(sim, "/api/ws/luld", "ABAT", 2);
    ASSERT_EQ(seen.texts.size(), 2u) << seen.connect_error;
    // Two messages span one interval of a second, and 900 ms leaves some slack for timers. There
    // is no upper limit, which a busy machine could break.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    LuldDecoder decoder;
    for (const std::string& text : seen.texts) {
        const LuldMessage decoded = decoder.decode(text);
        ASSERT_TRUE(std::holds_alternative<LuldBands>(decoded)) << text;
        // The bands depend on the symbol alone, so both messages carry the same ones, taken here
        // from the simulator's own function.
        EXPECT_EQ(std::get<LuldBands>(decoded), luld_bands_for("ABAT"));
    }
    EXPECT_TRUE(sim.wait_for("subscribe 1 ABAT"));
}

TEST(SimBinary, ClientTextsGetALineEachAndMalformedOnesAreIgnored) {
    SimProcess sim({"--port", "0", "--rate", "200"});
    // All six texts are sent before anything is read. The snapshot being the first text back shows
    // that the four before the valid subscribe got no answer.
    const auto seen =
        run_client(talk(sim.url("/api/ws/l2"),
                        {"not json", R"({"action":"dance"})", R"({"action":"subscribe"})",
                         std::string(PONG_TEXT), subscribe_text("ABAT"), subscribe_text("A B")},
                        3, false));
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->texts.size(), 3u);
    EXPECT_NE(seen->texts[0].find(R"("type":"snapshot")"), std::string::npos);
    EXPECT_TRUE(sim.wait_for("ignored 1 not JSON"));
    EXPECT_TRUE(sim.wait_for("ignored 1 unknown action dance"));
    EXPECT_TRUE(sim.wait_for("ignored 1 subscribe without a symbol"));
    EXPECT_TRUE(sim.wait_for("pong 1"));
    EXPECT_TRUE(sim.wait_for("subscribe 1 ABAT"));
    // A symbol with a blank stays one word of the line.
    EXPECT_TRUE(sim.wait_for(R"(subscribe 1 "A B")"));
}

// For conversations that make no sense without a connection: the exception passes through the
// awaiting coroutine and run_client() rethrows it in the test.
asio::awaitable<std::unique_ptr<WsConnection>> must_connect(std::string url) {
    auto connected = co_await WsConnection::connect(url, test_limits());
    if (!connected) {
        throw std::runtime_error(connected.error().message);
    }
    co_return std::move(connected).value();
}

asio::awaitable<std::vector<std::size_t>> one_leaves_one_stays(std::string url) {
    // The first handshake is complete before the second begins, which makes these connections 1
    // and 2 in the simulator's lines.
    auto first = co_await must_connect(url);
    auto second = co_await must_connect(url);
    EXPECT_TRUE(co_await first->send_text(subscribe_text("ONE")));
    EXPECT_TRUE(co_await second->send_text(subscribe_text("TWO")));
    std::vector<std::size_t> texts(2, 0);
    for (int i = 0; i < 5; ++i) {
        // Only texts are counted, so a connection that ends early gives a lower number instead of
        // stopping the test.
        texts[0] += (co_await first->read()).kind == WsMessage::Kind::Text ? 1 : 0;
    }
    first.reset();  // gone without a close frame
    // These reads go on after the first client has left; the full 50 show that the second stream
    // was not disturbed.
    for (int i = 0; i < 50; ++i) {
        texts[1] += (co_await second->read()).kind == WsMessage::Kind::Text ? 1 : 0;
    }
    co_return texts;
}

// Whether TCP_NODELAY is set on the connected TCP sockets of process `pid`
// (a child of this one), each borrowed through a pidfd: one value per
// socket; none when the system lends no descriptors.
std::optional<std::vector<bool>> connected_no_delay(pid_t pid) {
    // A pidfd refers to the process itself, and descriptors can be borrowed through it. Kernels
    // without the call return an error, which becomes nullopt.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) {
        return std::nullopt;
    }
    std::optional<std::vector<bool>> found;
    // This directory has one entry per open descriptor, named by its number.
    DIR* fds = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    while (fds != nullptr) {
        const dirent* entry = ::readdir(fds);
        if (entry == nullptr) {
            break;
        }
        if (entry->d_name[0] == '.') {
            continue;
        }
        // Gives this process a duplicate that refers to the same socket, so options read here are
        // those the simulator set. Each duplicate has to be closed again.
        const int fd =
            static_cast<int>(::syscall(SYS_pidfd_getfd, process, std::atoi(entry->d_name), 0));
        if (fd < 0) {
            // These two errors mean that lending is forbidden or not supported, so trying further
            // entries is pointless. Another error, such as a descriptor closed in the meantime,
            // concerns this entry only.
            if (errno == EPERM || errno == ENOSYS) {
                break;
            }
            continue;
        }
        // Set at the first descriptor lent, which keeps an empty list (no connected TCP socket)
        // apart from nullopt (nothing could be borrowed).
        if (!found) {
            found.emplace();
        }
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        int on = 0;
        socklen_t on_size = sizeof on;
        // getpeername() fails on files, pipes and the listening socket, and the family check drops
        // local sockets, so only connected TCP ones are left.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
            (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) &&
            ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &on_size) == 0) {
            found->push_back(on != 0);
        }
        ::close(fd);
    }
    if (fds != nullptr) {
        ::closedir(fds);
    }
    ::close(process);
    return found;
}

// Its frames are small and written one after another: none waits on the
// client's acknowledgement of the one before.
TEST(SimBinary, SmallFramesAreNotHeldBack) {
    SimProcess sim({"--port", "0"});
    const auto seen = run_client(
        [](std::string url, pid_t pid) -> asio::awaitable<std::optional<std::vector<bool>>> {
            // Held until the function returns, because the simulator's socket has to be open while
            // it is looked at. The url and pid come as parameters, which are copied into the
            // coroutine's frame, while captures would stay in the lambda object.
            const auto connection = co_await must_connect(url);
            co_return connected_no_delay(pid);
        }(sim.url("/api/ws/l2"), sim.pid()));
    // The outer optional is empty after a timeout, which is a failure; the inner one is empty when
    // nothing can be borrowed, which only skips the test.
    ASSERT_TRUE(seen);
    if (!*seen) {
        GTEST_SKIP() << "this system lends no descriptors of another process";
    }
    // Exactly one element, as this client is the only one connected.
    EXPECT_EQ(**seen, std::vector<bool>{true});
}

TEST(SimBinary, AClientLeavingEndsOnlyItsConnection) {
    SimProcess sim({"--port", "0", "--rate", "100"});
    const auto texts = run_client(one_leaves_one_stays(sim.url("/api/ws/l2")));
    ASSERT_TRUE(texts);
    EXPECT_EQ(*texts, (std::vector<std::size_t>{5, 50}));
    // The second one ended only when the test let it go, after its 50 texts.
    EXPECT_TRUE(sim.wait_for("close 1 gone"));
    EXPECT_TRUE(sim.wait_for("close 2 gone"));
    const auto& lines = sim.lines();
    // Both lines have been waited for above, so neither search ends at end() and the comparison is
    // about their order alone.
    EXPECT_LT(std::find(lines.begin(), lines.end(), "close 1 gone"),
              std::find(lines.begin(), lines.end(), "close 2 gone"));
}

asio::awaitable<std::optional<WsMessage::Kind>> stopped_while_streaming(std::string url,
                                                                        pid_t pid) {
    auto connection = co_await must_connect(url);
    EXPECT_TRUE(co_await connection->send_text(subscribe_text("ABAT")));
    // Reading a few texts first makes sure the stream is running when the signal arrives.
    for (int i = 0; i < 5; ++i) {
        co_await connection->read();
    }
    ::kill(pid, SIGTERM);
    for (;;) {
        // Texts sent before the stop may still be on their way, so they are read past until
        // something else comes.
        const WsMessage message = co_await connection->read();
        if (message.kind != WsMessage::Kind::Text) {
            co_return message.kind;
        }
    }
}

TEST(SimBinary, SigtermClosesOpenConnections) {
    SimProcess sim({"--port", "0", "--rate", "1000"});
    const auto end = run_client(stopped_while_streaming(sim.url("/api/ws/l2"), sim.pid()));
    ASSERT_TRUE(end);
    // The simulator takes leave with a close frame and does not just drop the connection.
    EXPECT_EQ(*end, WsMessage::Kind::Close);
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_TRUE(has_line(sim, "close 1 shutdown"));
}

// The viewer's own relay client, end to end: records reach its channels.
TEST(SimBinary, TheViewersClientFillsItsChannels) {
    SimProcess sim({"--port", "0", "--rate", "200", "--api-key", "k"});
    auto captured = log::capture_for_testing();
    {
        auto runtime = std::move(Runtime::create(2)).value();
        auto depth = std::make_shared<testing::Collected<DepthUpdate>>();
        auto trades = std::make_shared<testing::Collected<Trade>>();
        auto contracts = std::make_shared<testing::Collected<ContractInfo>>();
        auto volumes = std::make_shared<testing::Collected<RtVolume>>();
        // Optional so that the scope can be ended by hand below. It is declared after the runtime
        // and so is also destroyed before it if the test leaves early.
        std::optional<TaskScope> scope(std::in_place, *runtime);
        L2Feed feed = spawn_l2_client(*scope, {.url = sim.url("/api/ws/l2"),
                                               .symbol = "ABAT",
                                               .api_key = std::string("k"),
                                               .timing = testing::fast_timing()});
        // Each channel is moved into a collector task that fills a shared list, while feed.status
        // stays behind and is read further down.
        scope->spawn(testing::collect(std::move(feed.depth), depth));
        scope->spawn(testing::collect(std::move(feed.trades), trades));
        scope->spawn(testing::collect(std::move(feed.rt_volume), volumes));
        scope->spawn(testing::collect(std::move(feed.contract_info), contracts));
        // Waiting for counts instead of sleeping lets the test go on as soon as the records are
        // there.
        EXPECT_TRUE(contracts->wait_for_count(1));
        EXPECT_TRUE(depth->wait_for_count(100));
        EXPECT_TRUE(trades->wait_for_count(1, 20s));
        EXPECT_TRUE(volumes->wait_for_count(1, 20s));
        EXPECT_TRUE(feed.status->connected.load());
        // Ends the client and the collectors while the runtime they run on still exists; the
        // runtime itself goes at the end of this block, before the log capture is removed.
        scope.reset();
    }
    log::uninstall_for_testing();
    EXPECT_TRUE(sim.wait_for("subscribe 1 ABAT"));
}

}  // namespace
}  // namespace bookwatch
