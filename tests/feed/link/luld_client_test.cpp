// The LULD client against a real WebSocket server on 127.0.0.1.
#include "feed/link/luld_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>

#include "support/feed_test_kit.hpp"
#include "support/throwing_tap.hpp"
#include "support/ws_test_server.hpp"

namespace bookwatch {
namespace {

namespace asio = boost::asio;
using testing::Collected;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::eventually;
using ::testing::HasSubstr;
using testing::messages;
using ::testing::Not;
using testing::ServerConnection;
using testing::WsTestServer;
using namespace std::chrono_literals;

// Sends nothing, so what a test sees on such a connection comes from the client and its switch
// alone.
asio::awaitable<void> idle_script(ServerConnection&) {
    co_return;
}

// The near misses come first, so bands made from one of them by mistake would show up ahead of the
// 12.5/10.25 record. The type is matched exactly: "luld" in lower case is ignored even though its
// data is complete.
asio::awaitable<void> bands_and_ping(ServerConnection& connection) {
    co_await connection.send_text(R"({"type":"luld","data":{"limit_up":1,"limit_down":1}})");
    co_await connection.send_text(R"({"type":"Status"})");
    co_await connection.send_text(R"({"type":"Luld"})");
    co_await connection.send_text(R"({"type":"Luld","data":{"limit_up":12.5,"limit_down":10.25}})");
    co_await connection.send_text(R"({"type":"Luld","data":7})");
    // Last on purpose: its pong tells a test that the client has gone through the five messages
    // before it.
    co_await connection.send_text(R"({"type":"Ping"})");
}

// Runs one client at a time, on a scope that a test can end and rebuild. A test sets enabled_ and
// tap_ first, then calls start, which hands both over; after that it steers the client through
// enabled_ and watches connected_, bands_, status_ and the captured log.
class LuldClient : public ::testing::Test {
protected:
    // TearDown has already ended the scope by now, while captured_ and the other members still
    // exist until this body is done.
    ~LuldClient() override { log::uninstall_for_testing(); }

    // The value enabled_ holds at the call becomes the client's initial switch. Storing true
    // before start therefore gives a client that begins enabled, and storing after it flips the
    // running one.
    void start(const std::string& url, bool collect = true,
               std::optional<std::string> api_key = std::nullopt,
               FeedTiming timing = testing::fast_timing()) {
        LuldFeed feed = spawn_luld_client(*scope_,
                                          {.url = url,
                                           .symbol = "ABAT",
                                           .api_key = std::move(api_key),
                                           .timing = std::move(timing),
                                           .tap = tap_},
                                          enabled_->load());
        status_ = feed.status;
        // From here on the flags are the client's own.
        connected_ = std::shared_ptr<std::atomic<bool>>(feed.status, &feed.status->connected);
        // The aliasing constructor lets a pointer to one flag own the whole status, so a test may
        // still load or store the flag once the client is gone. The pointer held before start is
        // replaced here; a copy of it taken earlier would not reach this client.
        enabled_ = std::shared_ptr<std::atomic<bool>>(feed.status, &feed.status->enabled);
        receiver_.emplace(std::move(feed.bands));
        if (collect) {
            // The collecting task takes the receiver over, which leaves receiver_ engaged but
            // moved from. Only with collect false does resetting receiver_ drop the client's real
            // receiver.
            scope_->spawn(testing::collect(std::move(*receiver_), bands_));
        }
    }

    // The level is padded to five characters, hence the leading space in " INFO" and " WARN" but
    // not in "ERROR" or "DEBUG". The lines come back by value, so a test that checks several of
    // them should take one snapshot.
    std::vector<std::string> log() const { return messages(*captured_); }

    // Ends the client's tasks while the runtime they were spawned on and the log capture are still
    // alive.
    void TearDown() override {
        receiver_.reset();
        scope_.reset();
    }

    std::shared_ptr<log::CapturedLines> captured_ = log::capture_for_testing();
    std::unique_ptr<Runtime> runtime_ = std::move(Runtime::create(2)).value();
    // Declared after runtime_ because it is built from it. It is optional so that a test with
    // several rounds can end one client and start the next on the same runtime.
    std::optional<TaskScope> scope_{std::in_place, *runtime_};
    std::shared_ptr<std::atomic<bool>> connected_ = std::make_shared<std::atomic<bool>>(false);
    // Stands in until start replaces it. It begins false, so a test that stores nothing gets a
    // disabled client.
    std::shared_ptr<std::atomic<bool>> enabled_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Collected<LuldBands>> bands_ = std::make_shared<Collected<LuldBands>>();
    std::optional<Receiver<LuldBands>> receiver_;
    // Sees the client's messages, when a test sets one.
    std::shared_ptr<FeedTap> tap_;
    // Points to const: tests read the link's activity here and change the switch only through
    // enabled_.
    std::shared_ptr<const FeedStatus> status_;
};

// The switch is never set before start, so the client begins disabled. The wait of 300 ms gives a
// client that ignored it time to connect or log something.
TEST_F(LuldClient, StaysAwayWhileDisabledAndConnectsSoonAfterEnabling) {
    WsTestServer server(bands_and_ping);
    start(server.url("/api/ws/luld"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.connections_accepted(), 0u);
    EXPECT_TRUE(log().empty());

    enabled_->store(true);
    // Two texts mean the subscription and the pong. The bands still need their own wait below,
    // because a separate task collects them.
    ASSERT_TRUE(server.wait_for_text(0, 2));
    EXPECT_THAT(server.texts(0),
                ElementsAre(R"({"action":"subscribe","symbol":"ABAT"})", R"({"action":"pong"})"));
    ASSERT_TRUE(bands_->wait_for_count(2));
    // Six messages give two records. Data that is not an object (7) still counts as bands, with
    // both limits 0.0, while the "Luld" message without data gives none; had it given zeros, they
    // would stand before 12.5/10.25.
    EXPECT_THAT(bands_->records(), ElementsAre(LuldBands{12.5, 10.25}, LuldBands{0.0, 0.0}));
    EXPECT_TRUE(connected_->load());
    EXPECT_THAT(log(), ElementsAre(" INFO bookwatch::luld: LULD WS connected, subscribed to ABAT"));
}

// A switch-off is told apart from a lost connection by what it leaves behind: a close frame with
// an empty reason, and no "disconnected, reconnecting" line after the one for connecting.
TEST_F(LuldClient, SwitchingOffSendsACloseFrameWithoutPauseOrLine) {
    WsTestServer server(idle_script);
    enabled_->store(true);
    start(server.url("/api/ws/luld"));
    ASSERT_TRUE(server.wait_for_websockets(1));
    // The server's side of the handshake may be done before the client sets its flag, so the flag
    // gets its own wait before it is switched off.
    ASSERT_TRUE(eventually([&] { return connected_->load(); }));

    enabled_->store(false);
    ASSERT_TRUE(eventually([&] { return !connected_->load(); }, 2s));
    ASSERT_TRUE(server.wait_for([&] { return server.connection_log(0)->close_code.has_value(); }));
    EXPECT_EQ(server.connection_log(0)->close_reason, "");
    EXPECT_THAT(log(), ElementsAre(" INFO bookwatch::luld: LULD WS connected, subscribed to ABAT"));

    // On again: a new connection and subscription follow.
    enabled_->store(true);
    ASSERT_TRUE(server.wait_for_websockets(2));
    ASSERT_TRUE(server.wait_for_text(1, 1));
}

// Counts log lines to tell attempts: each failed one writes a WARN and an INFO line, so four lines
// prove at least one retry. After the switch goes off the count must stand still.
TEST_F(LuldClient, AnUnreachableEndpointIsRetriedOnlyWhileEnabled) {
    std::uint16_t port = 0;
    {
        // Binding a server and letting it go yields a port on which nothing listens any more, so
        // connecting fails quickly instead of timing out.
        WsTestServer closed(idle_script);
        port = closed.port();
    }
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/api/ws/luld";
    enabled_->store(true);
    // The key is passed only to show that it stays out of the log: the expected warning has the
    // URL with "?api_key=***" in its place.
    start(url, true, "luld-secret");
    ASSERT_TRUE(eventually([&] { return log().size() >= 4; }));
    const auto lines = log();
    EXPECT_THAT(lines[0], ::testing::StartsWith(" WARN bookwatch::luld: LULD WS connect failed (" +
                                                url + "?api_key=***): "));
    EXPECT_EQ(lines[1], " INFO bookwatch::luld: LULD WS disconnected, reconnecting in 5s...");
    // Looks at the captured lines themselves rather than at what log() makes of them, so the key
    // cannot hide in a part the other checks leave out.
    for (const auto& line : captured_->lines()) {
        EXPECT_THAT(line, Not(HasSubstr("luld-secret")));
    }

    enabled_->store(false);
    std::this_thread::sleep_for(400ms);  // the attempt in progress ends
    // The count is taken after the last attempt has had time to finish; taken at once, that
    // attempt's own lines would look like a retry.
    const std::size_t settled = log().size();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(log().size(), settled);
    EXPECT_FALSE(connected_->load());
}

// The pause leaves the test time to drop its receiver before anything arrives. One limit without
// the other is enough to make bands, so the fourth text is the one that finds the receiver gone,
// and the last Ping comes too late for an answer.
asio::awaitable<void> bands_after_pause(ServerConnection& connection) {
    co_await connection.pause(300ms);
    co_await connection.send_text(R"({"type":"Ping"})");
    co_await connection.send_text(R"({"type":"Luld"})");
    co_await connection.send_text(R"({"type":"Luld","data":{"limit_up":1}})");
    co_await connection.send_text(R"({"type":"Ping"})");
}

TEST_F(LuldClient, ADroppedReceiverEndsTheClientAtTheNextBands) {
    WsTestServer server(bands_after_pause);
    enabled_->store(true);
    start(server.url("/api/ws/luld"), /*collect=*/false);
    // The receiver was not handed to a collecting task, so this drops the only one. The client
    // does not notice until it has bands to deliver.
    receiver_.reset();
    ASSERT_TRUE(eventually([&] {
        const auto lines = log();
        return std::find(lines.begin(), lines.end(),
                         "DEBUG bookwatch::luld: LULD receiver dropped") != lines.end();
    }));
    // The Ping before the bands was answered; the one after never was.
    EXPECT_TRUE(server.wait_for_open(0));
    EXPECT_THAT(server.texts(0),
                ElementsAre(R"({"action":"subscribe","symbol":"ABAT"})", R"({"action":"pong"})"));
}

// Compares whole lines, level and target included; a part of a line does not match.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(LuldClient, SwitchingOffWaitsForAnUnansweredCloseOnlyBriefly) {
    // The first connection never answers the client's close frame.
    testing::WsTestServerOptions options;
    // Only the first connection, index 0, leaves the close unanswered; the one made after
    // switching on again behaves normally.
    options.ignore_close = [](std::size_t index) { return index == 0; };
    WsTestServer server(idle_script, options);
    FeedTiming timing = testing::fast_timing();
    // The opening's bound is long, as in the product: the close must not wait for it.
    timing.limits.handshake_timeout = 30s;
    // The bound this test is about. If the close used the 30 s handshake bound instead, the second
    // connection would be held up by that much.
    timing.limits.close_timeout = 300ms;
    enabled_->store(true);
    start(server.url("/api/ws/luld"), true, std::nullopt, timing);
    ASSERT_TRUE(server.wait_for_text(0, 1));
    ASSERT_TRUE(eventually([&] { return connected_->load(); }));

    enabled_->store(false);
    // A close code in the server's record shows the client has sent its close frame, so the switch
    // below goes on during or after the wait for an answer, never before the close began.
    ASSERT_TRUE(server.wait_for([&] { return server.connection_log(0)->close_code.has_value(); }));
    // Back on while the client may still wait for the answer.
    enabled_->store(true);
    ASSERT_TRUE(server.wait_for_websockets(2));
    ASSERT_TRUE(server.wait_for_text(1, 1));
    // The unanswered connection was dropped, not kept.
    EXPECT_TRUE(server.wait_for([&] { return !server.connection_log(0)->open; }));
    // The flag is set just before the line is written: wait for the line.
    ASSERT_TRUE(eventually([&] { return log().size() >= 2; }));
    EXPECT_TRUE(connected_->load());
    // Two connect lines with nothing between them: even a close that ran into its bound is not
    // reported as a disconnect or an error.
    EXPECT_THAT(log(), ElementsAre(" INFO bookwatch::luld: LULD WS connected, subscribed to ABAT",
                                   " INFO bookwatch::luld: LULD WS connected, subscribed to ABAT"));
}

// The 60 s pause keeps the first connection's script from ending by itself while the client
// decides what to do. Later connections get no close frame and no pause.
asio::awaitable<void> close_first_and_hold(ServerConnection& connection) {
    if (connection.index() == 0) {
        co_await connection.send_close_frame();
        co_await connection.pause(60s);
    }
}

// An endpoint that sends its close frame and keeps the TCP connection open:
// the connection ends within about a second, and then either the client
// reconnects after its pause, or the switch turned off and on again brings
// a new connection.
TEST_F(LuldClient, ACloseFrameEndsTheConnectionWhenTheEndpointKeepsItOpen) {
    struct Case {
        const char* name;
        bool switch_off_and_on;
    };
    const Case cases[] = {{"left on", false}, {"switched off, then on", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rounds share one capture, so without this the second would also see the first
        // round's lines.
        captured_->clear();
        testing::WsTestServerOptions options;
        options.ignore_close = [](std::size_t index) { return index == 0; };
        WsTestServer server(close_first_and_hold, options);
        // In the second round this still points into the previous client's status. The store
        // reaches the new client because start reads the value before it rebinds the pointer.
        enabled_->store(true);
        start(server.url("/api/ws/luld"));
        // The client's answer to the close frame.
        ASSERT_TRUE(server.wait_for([&] {
            // The record may not exist yet when the wait begins, so it is checked for null before
            // use.
            const auto first = server.connection_log(0);
            return first && first->close_code.has_value();
        }));
        if (c.switch_off_and_on) {
            enabled_->store(false);
            ASSERT_TRUE(eventually([&] { return !connected_->load(); }));
            enabled_->store(true);
        }
        ASSERT_TRUE(server.wait_for_websockets(2));
        ASSERT_TRUE(server.wait_for_text(1, 1));
        EXPECT_TRUE(server.wait_for([&] { return !server.connection_log(0)->open; }));
        ASSERT_TRUE(eventually([&] { return connected_->load(); }));
        EXPECT_THAT(log(), Not(Contains(HasSubstr("ERROR"))));
        // The exact lines are checked only with the switch left on. In the other case the switch
        // may go off before or during the reconnect pause, so the disconnect line is not relied
        // on.
        if (!c.switch_off_and_on) {
            ASSERT_TRUE(eventually([&] { return log().size() >= 3; }));
            EXPECT_THAT(
                log(),
                ElementsAre(" INFO bookwatch::luld: LULD WS connected, subscribed to ABAT",
                            " INFO bookwatch::luld: LULD WS disconnected, reconnecting in 5s...",
                            " INFO bookwatch::luld: LULD WS connected, subscribed to ABAT"));
        }
        receiver_.reset();
        // Ends this round's client before its server goes out of scope, then prepares a fresh
        // scope and an empty collection for the next round.
        scope_.reset();
        scope_.emplace(*runtime_);
        bands_ = std::make_shared<Collected<LuldBands>>();
    }
}

// The tap throws when it sees the marked message, so the failure arises inside the client's own
// handling. The three cases need different handlers: an int is no std::exception and has no
// what(), hence "unknown exception".
TEST_F(LuldClient, AFailureWhileHandlingAMessageEndsTheConnectionNotTheClient) {
    struct Case {
        std::string name;
        std::function<void()> fail;
        std::string logged;
    };
    const Case cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, "LULD WS error: std::bad_alloc"},
        {"a standard exception", [] { throw std::runtime_error("boom"); }, "LULD WS error: boom"},
        {"anything else", [] { throw 7; }, "LULD WS error: unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured_->clear();
        // Declared before the server because the script holds a reference to it; the server is
        // then destroyed first.
        std::atomic<bool> go{false};
        WsTestServer server([&go](ServerConnection& connection) -> asio::awaitable<void> {
            if (connection.index() == 0) {
                // Holds the failing message back until the test has closed the listener. Sent
                // earlier, it could let the client reconnect before the test ever saw connected_
                // false.
                while (!go.load()) {
                    co_await connection.pause(10ms);
                }
                co_await connection.send_text(R"({"type":"Luld","fail":true})");
            }
            // Every connection sends these bands. On the first they follow the message that ends
            // it; on the second they prove that the client still reads and delivers.
            co_await connection.send_text(
                R"({"type":"Luld","data":{"limit_up":3,"limit_down":2}})");
        });
        // Must be set before start, which passes the tap on as it is at that moment.
        tap_ = std::make_shared<testing::ThrowingTap>(R"("fail":true)", c.fail);
        enabled_->store(true);
        start(server.url("/api/ws/luld"));
        ASSERT_TRUE(server.wait_for_websockets(1));
        ASSERT_TRUE(eventually([&] { return connected_->load(); }));
        // Nothing to reconnect to yet: the flag must be seen false.
        server.stop_listening();
        go = true;
        ASSERT_TRUE(eventually([&] { return !connected_->load(); }));
        // The flag falls before the last of the three lines is written, so the line needs its own
        // wait.
        ASSERT_TRUE(eventually([&] {
            return has_line(log(),
                            " INFO bookwatch::luld: LULD WS disconnected, reconnecting in 5s...");
        }));
        const auto lines = log();
        // At least three, not exactly: with the listener stopped, failed retries may already have
        // added lines of their own.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], " INFO bookwatch::luld: LULD WS connected, subscribed to ABAT");
        EXPECT_EQ(lines[1], "ERROR bookwatch::luld: " + c.logged);
        EXPECT_EQ(lines[2], " INFO bookwatch::luld: LULD WS disconnected, reconnecting in 5s...");
        // Such a line would mean the exception had escaped the client and ended its task instead
        // of just the connection.
        EXPECT_THAT(lines, Not(Contains(HasSubstr("A task ended"))));

        server.start_listening();
        ASSERT_TRUE(server.wait_for_websockets(2));
        ASSERT_TRUE(bands_->wait_for_count(1));
        EXPECT_EQ(bands_->records().front(), (LuldBands{3.0, 2.0}));
        ASSERT_TRUE(eventually([&] { return connected_->load(); }));
        receiver_.reset();
        scope_.reset();
        scope_.emplace(*runtime_);
        // A new collection, so that the next round's wait for one record cannot be met by this
        // round's.
        bands_ = std::make_shared<Collected<LuldBands>>();
    }
}

// The link's record, as the L2 feed keeps it for the health badge.

TEST_F(LuldClient, CountsBandsButNotPingsOrIgnoredMessages) {
    WsTestServer server(bands_and_ping);
    enabled_->store(true);
    start(server.url("/api/ws/luld"));
    // The pong answers the last message sent: every message has been handled.
    ASSERT_TRUE(server.wait_for_text(0, 2));
    const LinkHealth reading = status_->activity.read();
    // The two are the 12.5/10.25 message and the one with data 7, the same ones that reach the
    // receiver. The lower-case type, the Status, the Luld without data and the Ping add nothing.
    EXPECT_EQ(reading.data_messages, 2u);
    EXPECT_TRUE(reading.last_data.has_value());
    EXPECT_EQ(reading.failure, "");
    EXPECT_FALSE(reading.retry_at.has_value());
}

// Reads the link's record rather than the log: a failed attempt leaves both a reason and a planned
// time, and switching off clears the time but keeps the reason.
TEST_F(LuldClient, ARefusedAttemptSaysSoAndNoNextOneWhileSwitchedOff) {
    std::string url;
    {
        WsTestServer gone(idle_script);
        url = gone.url("/api/ws/luld");
    }
    FeedTiming timing = testing::fast_timing();
    // Long enough for the polling below to catch the planned time while the client is still
    // pausing.
    timing.reconnect_pause = 300ms;
    enabled_->store(true);
    // Taken before the client exists, so the failure comes later and its planned retry can be no
    // earlier than this plus 300 ms.
    const auto started = std::chrono::steady_clock::now();
    start(url, true, std::nullopt, timing);
    // Kept outside the lambda so that the checks below use the very reading that ended the wait; a
    // new one could already belong to the next attempt.
    std::optional<LinkHealth> failed;
    ASSERT_TRUE(eventually([&] {
        failed = status_->activity.read();
        return failed->retry_at.has_value();
    }));
    EXPECT_EQ(failed->failure, "refused");
    EXPECT_GE(*failed->retry_at, started + timing.reconnect_pause);

    // Switched off, the client plans no attempt; the last failure stays told.
    enabled_->store(false);
    ASSERT_TRUE(eventually([&] { return !status_->activity.read().retry_at.has_value(); }));
    EXPECT_EQ(status_->activity.read().failure, "refused");
    EXPECT_FALSE(connected_->load());
}

}  // namespace
}  // namespace bookwatch
