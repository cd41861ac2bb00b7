// The relay client against a real WebSocket server on 127.0.0.1.
#include "feed/link/l2_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <functional>
#include <new>
#include <stdexcept>

#include "feed/wire/message_budget.hpp"

#include "support/feed_test_kit.hpp"
#include "support/scoped_env.hpp"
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

// The parser's mapping shows in the first test: "operation":0 comes out as DepthOperation::Insert
// and "side":"bid" as Side::Bid. Several tests compare against those exact values, so a change
// here must be carried into their expectations.
const std::string DEPTH_BID =
    R"({"type":"depth","position":0,"operation":0,"side":"bid","price":10.5,"size":100,"exchange":"ARCA"})";
const std::string TRADE =
    R"({"type":"trade","time":"09:30:01","price":10.52,"size":300,"exchange":"NSDQ"})";
const std::string VOLUME = R"({"type":"rt_volume","total_volume":12345.0,"vwap":10.49})";
const std::string CONTRACT =
    R"({"type":"contract_info","long_name":"ABAT INC","industry":"Tech","category":"Batteries"})";
// One snapshot becomes three depth updates, the two bids in order and then the ask, each expected
// as an Insert with an empty exchange because the entries name none.
const std::string SNAPSHOT =
    R"({"type":"snapshot","bids":[{"position":0,"price":10.4,"size":5},{"position":1,"price":10.3,"size":6}],"asks":[{"position":0,"price":10.6,"size":7}]})";

// The position is the one field that varies, so a receiver can tell from it alone whether a record
// was lost, repeated or moved.
std::string depth_at(int position) {
    return R"({"type":"depth","position":)" + std::to_string(position) +
           R"(,"operation":1,"side":"ask","price":11,"size":1})";
}

// Returning at once does not end the connection; the tests that use this script rely on it staying
// open until one side ends it on purpose.
asio::awaitable<void> idle_script(ServerConnection&) {
    co_return;
}

// Holds one client with its runtime, task scope, log capture and collectors. A test builds a
// server, calls start or start_url, and then waits on the collectors, the log or the server, since
// the client works concurrently with the test body. To run a second client in one test, call
// end_scope, emplace a new scope_ and start again.
class L2Client : public ::testing::Test {
protected:
    // Runs after TearDown, so the client's scope has already ended when the log capture is taken
    // away.
    ~L2Client() override { log::uninstall_for_testing(); }

    // Starts the client against `server`'s relay path, with collectors on the
    // channels the test asks for; the others are kept, unread, in `feed_`.
    void start(const WsTestServer& server, std::optional<std::string> api_key = std::nullopt,
               FeedTiming timing = testing::fast_timing(), bool collect_depth = true,
               bool collect_contract = true) {
        start_url(server.url("/api/ws/l2"), std::move(api_key), timing, collect_depth,
                  collect_contract);
    }

    // A channel whose collect flag is false keeps its receiver in `feed_`, open but undrained. The
    // test can then let it fill, move it into a collector later, or destroy it to play a receiver
    // that has gone.
    void start_url(const std::string& url, std::optional<std::string> api_key = std::nullopt,
                   FeedTiming timing = testing::fast_timing(), bool collect_depth = true,
                   bool collect_contract = true) {
        // The tap is handed over here, so a test must set `tap_` before starting; setting it later
        // has no effect on the running client.
        feed_.emplace(spawn_l2_client(*scope_, {.url = url,
                                                .symbol = "ABAT",
                                                .api_key = std::move(api_key),
                                                .timing = timing,
                                                .tap = tap_}));
        // The aliasing constructor makes this pointer share ownership of the whole status object
        // while pointing at its flag, so the flag stays readable even after `feed_` is reset.
        connected_ =
            std::shared_ptr<const std::atomic<bool>>(feed_->status, &feed_->status->connected);
        if (collect_depth) {
            scope_->spawn(testing::collect(std::move(feed_->depth), depth_));
        }
        scope_->spawn(testing::collect(std::move(feed_->trades), trades_));
        scope_->spawn(testing::collect(std::move(feed_->rt_volume), volumes_));
        if (collect_contract) {
            scope_->spawn(testing::collect(std::move(feed_->contract_info), contracts_));
        }
    }

    // Levels are right-aligned to five characters, which is why the expected INFO and WARN lines
    // in the tests begin with a blank.
    std::vector<std::string> log() const { return messages(*captured_); }

    // Polls, because the line is written concurrently with the test, and compares whole lines: a
    // message that is only part of a line does not match.
    bool log_has(const std::string& message) const {
        return eventually([&] {
            const auto lines = log();
            return std::find(lines.begin(), lines.end(), message) != lines.end();
        });
    }

    // Initialised before the runtime and the scope, so the capture is in place before a client can
    // log. It lasts for the whole test, and tests that loop over cases clear it at the start of a
    // case.
    std::shared_ptr<log::CapturedLines> captured_ = log::capture_for_testing();
    // Declared before the scope that refers to it, so it is destroyed after that scope, and a
    // scope rebuilt during the test can use it again.
    std::unique_ptr<Runtime> runtime_ = std::move(Runtime::create(2)).value();
    // Optional so that a test can end the client's scope while its server is still alive, and then
    // build another one.
    std::optional<TaskScope> scope_{std::in_place, *runtime_};
    // The collectors are shared between the test and the collecting tasks. They keep their records
    // for good, so a test that starts a second client must replace them if its counts are to begin
    // at zero.
    std::shared_ptr<testing::Collected<DepthUpdate>> depth_ =
        std::make_shared<Collected<DepthUpdate>>();
    std::shared_ptr<Collected<Trade>> trades_ = std::make_shared<Collected<Trade>>();
    std::shared_ptr<Collected<RtVolume>> volumes_ = std::make_shared<Collected<RtVolume>>();
    std::shared_ptr<Collected<ContractInfo>> contracts_ =
        std::make_shared<Collected<ContractInfo>>();
    std::shared_ptr<const std::atomic<bool>> connected_;
    // Declared after the scope: the channel ends go before the scope's context.
    std::optional<L2Feed> feed_;
    // Sees the client's messages, when a test sets one.
    std::shared_ptr<FeedTap> tap_;

    // The feed goes first so that channel ends left in it are destroyed while the scope's context
    // still exists. A second call does nothing, because resetting an empty optional has no effect,
    // so a test may call this itself and TearDown may follow.
    void end_scope() {
        feed_.reset();
        scope_.reset();
    }
    // A server that is local to the test body is already destroyed when this runs. Tests that
    // check how the server sees the client leave must therefore call end_scope themselves.
    void TearDown() override { end_scope(); }
};

// The order matters to the tests: the lower-case "ping" is sent last and is logged as an unknown
// type, unlike "Ping", so its log line marks the point where everything before it has been
// handled.
asio::awaitable<void> send_all_kinds(ServerConnection& connection) {
    co_await connection.send_text(DEPTH_BID);
    co_await connection.send_text(TRADE);
    co_await connection.send_text(VOLUME);
    co_await connection.send_text(CONTRACT);
    co_await connection.send_text(SNAPSHOT);
    co_await connection.send_text("not json at all");
    co_await connection.send_binary("binary is ignored");
    co_await connection.send_text(R"({"type":"Status","text":"hello"})");
    co_await connection.send_text(R"({"type":"ping"})");
}

TEST_F(L2Client, SubscribesFirstAndForwardsRecordsInOrder) {
    WsTestServer server(send_all_kinds);
    start(server);
    // The server's text 0 is the first one received on a connection, so this also shows that
    // nothing is sent ahead of the subscription.
    ASSERT_TRUE(server.wait_for_text(0, 1));
    EXPECT_EQ(server.texts(0).front(), R"({"action":"subscribe","symbol":"ABAT"})");
    EXPECT_EQ(server.connection_log(0)->target, "/api/ws/l2");

    // Four records: one from the depth message and three from the snapshot. Each kind has its own
    // channel, so the order is checked within depth and not between kinds.
    ASSERT_TRUE(depth_->wait_for_count(4));
    ASSERT_TRUE(trades_->wait_for_count(1));
    ASSERT_TRUE(volumes_->wait_for_count(1));
    ASSERT_TRUE(contracts_->wait_for_count(1));
    const auto depth = depth_->records();
    ASSERT_EQ(depth.size(), 4u);
    EXPECT_EQ(depth[0], (DepthUpdate{0, DepthOperation::Insert, Side::Bid, 10.5, 100, "ARCA"}));
    EXPECT_EQ(depth[1], (DepthUpdate{0, DepthOperation::Insert, Side::Bid, 10.4, 5, ""}));
    EXPECT_EQ(depth[2], (DepthUpdate{1, DepthOperation::Insert, Side::Bid, 10.3, 6, ""}));
    EXPECT_EQ(depth[3], (DepthUpdate{0, DepthOperation::Insert, Side::Ask, 10.6, 7, ""}));
    EXPECT_EQ(trades_->records()[0], (Trade{"09:30:01", 10.52, 300, "NSDQ"}));
    EXPECT_EQ(volumes_->records()[0], (RtVolume{12345.0, 10.49}));
    EXPECT_EQ(contracts_->records()[0], (ContractInfo{"ABAT INC", "Tech", "Batteries"}));
    EXPECT_TRUE(connected_->load());

    // Waiting for the line of the last message makes the exact comparison below meaningful: the
    // malformed text and the binary message came earlier and have left no line.
    ASSERT_TRUE(
        log_has(R"(DEBUG bookwatch::ws_client: L2 WS unknown message type: {"type":"ping"})"));
    EXPECT_THAT(
        log(),
        ElementsAre(
            " INFO bookwatch::ws_client: L2 WS connected, subscribed to ABAT",
            R"(DEBUG bookwatch::ws_client: L2 WS status message: {"type":"Status","text":"hello"})",
            R"(DEBUG bookwatch::ws_client: L2 WS unknown message type: {"type":"ping"})"));
}

// Two different kinds of ping: a JSON text, which is answered with a JSON text, and a WebSocket
// ping frame, which is answered with a pong frame carrying the same payload.
asio::awaitable<void> ping_both_ways(ServerConnection& connection) {
    co_await connection.send_text(R"({"type":"Ping"})");
    co_await connection.send_ping("heartbeat-7");
}

TEST_F(L2Client, AnswersPingTextsAndPingFrames) {
    WsTestServer server(ping_both_ways);
    start(server);
    // Text 0 is the subscription and text 1 the answer to the JSON ping.
    ASSERT_TRUE(server.wait_for_text(0, 2));
    EXPECT_EQ(server.texts(0)[1], R"({"action":"pong"})");
    // The pong frame is recorded apart from the texts and may arrive later, so it is polled for.
    // The log pointer is tested first because it can be null.
    ASSERT_TRUE(server.wait_for([&] {
        const auto log = server.connection_log(0);
        return log &&
               std::find(log->pongs.begin(), log->pongs.end(), "heartbeat-7") != log->pongs.end();
    }));
    EXPECT_TRUE(connected_->load());
    // Still the first connection, so neither ping was handled by dropping the link and coming
    // back.
    EXPECT_EQ(server.websocket_connections(), 1u);
}

// Connections are numbered from zero. The second one is left open, so the client settles after one
// reconnect and its log stops growing.
asio::awaitable<void> close_first_connection(ServerConnection& connection) {
    if (connection.index() == 0) {
        co_await connection.close();
    }
}

TEST_F(L2Client, ReconnectsAndResubscribesAfterTheServerCloses) {
    WsTestServer server(close_first_connection);
    start(server);
    ASSERT_TRUE(server.wait_for_websockets(2));
    // Connection 1 starts with an empty list of texts, so finding the subscription there proves it
    // was sent again and not left over from connection 0.
    ASSERT_TRUE(server.wait_for_text(1, 1));
    EXPECT_EQ(server.texts(1).front(), R"({"action":"subscribe","symbol":"ABAT"})");
    ASSERT_TRUE(eventually([&] { return log().size() >= 3; }));
    EXPECT_THAT(log(), ::testing::ElementsAreArray(
                           {" INFO bookwatch::ws_client: L2 WS connected, subscribed to ABAT",
                            " INFO bookwatch::ws_client: L2 WS disconnected, reconnecting in 5s...",
                            " INFO bookwatch::ws_client: L2 WS connected, subscribed to ABAT"}));
    EXPECT_TRUE(connected_->load());
}

TEST_F(L2Client, ConnectedGoesFalseBeforeTheDisconnectedLine) {
    WsTestServer server(idle_script);
    start(server);
    ASSERT_TRUE(server.wait_for_websockets(1));
    ASSERT_TRUE(eventually([&] { return connected_->load(); }));
    // Listening stops before the connections are dropped. In the other order the client could
    // reconnect at once, and the poll below could miss the short time in which the flag is false.
    server.stop_listening();
    server.drop_all();
    ASSERT_TRUE(eventually([&] { return !connected_->load(); }));
    // Nothing answers now: the client keeps trying, and stays disconnected.
    ASSERT_TRUE(eventually([&] {
        const auto lines = log();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                   return line.find("L2 WS connect failed") != std::string::npos;
               }) >= 2;
    }));
    // At least two attempts have failed by now, so the flag has stayed false across a whole retry
    // and not just right after the drop.
    EXPECT_FALSE(connected_->load());
}

TEST_F(L2Client, AnUnreachableRelayIsRetriedWithTheKeyMasked) {
    std::uint16_t port = 0;
    {
        // This server exists only to obtain a port number. It is destroyed at the end of the
        // block, which leaves nothing listening there, so connecting fails.
        WsTestServer closed(idle_script);
        port = closed.port();
    }
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/api/ws/l2";
    start_url(url, "top-secret-key");
    // Each failed attempt writes two lines, the failure and the reconnect notice, so four lines
    // cover two attempts. The notice appears even though no connection was ever made.
    ASSERT_TRUE(eventually([&] { return log().size() >= 4; }));
    const auto lines = log();
    const std::string failed =
        " WARN bookwatch::ws_client: L2 WS connect failed (" + url + "?api_key=***): ";
    // Only the prefix is compared, because the reason after it depends on the system's error text.
    EXPECT_THAT(lines[0], ::testing::StartsWith(failed));
    EXPECT_EQ(lines[1], " INFO bookwatch::ws_client: L2 WS disconnected, reconnecting in 5s...");
    EXPECT_THAT(lines[2], ::testing::StartsWith(failed));
    EXPECT_EQ(lines[3], lines[1]);
    for (const auto& line : captured_->lines()) {
        EXPECT_THAT(line, Not(HasSubstr("top-secret-key")));
    }
    EXPECT_FALSE(connected_->load());
}

TEST_F(L2Client, TheKeyIsSentToTheServerButNeverLogged) {
    WsTestServer server(idle_script);
    // The URL already has a query, so the key must be appended with "&" and not "?". The key
    // contains "#", "&" and "=", which have to arrive as %23, %26 and %3D.
    start_url(server.url("/api/ws/l2?x=1"), "k3y#t&symbol=Q");
    ASSERT_TRUE(server.wait_for_websockets(1));
    // Encoded, the key stays one parameter: the "#" no longer cuts the URL
    // and the "&" adds no parameter of its own.
    EXPECT_EQ(server.connection_log(0)->target, "/api/ws/l2?x=1&api_key=k3y%23t%26symbol%3DQ");
    // Waits until something has been logged; otherwise the loop below could pass on an empty log.
    ASSERT_TRUE(log_has(" INFO bookwatch::ws_client: L2 WS connected, subscribed to ABAT"));
    for (const auto& line : captured_->lines()) {
        EXPECT_THAT(line, Not(HasSubstr("k3y")));
        // "symbol" is part of this key, so the check catches a leaked tail as well as a leaked
        // start. It also means that the client cannot log its subscription text here, because that
        // contains the same word.
        EXPECT_THAT(line, Not(HasSubstr("symbol")));
    }
}

// Sends 50 records more than the channel's 1000 and then a Ping. The answer to the Ping tells
// whether the client has read past all the depth messages.
asio::awaitable<void> flood_then_ping(ServerConnection& connection) {
    for (int i = 0; i < 1050; ++i) {
        co_await connection.send_text(depth_at(i));
    }
    co_await connection.send_text(R"({"type":"Ping"})");
}

TEST_F(L2Client, AFullChannelStopsTheReadingWithoutLosingARecord) {
    WsTestServer server(flood_then_ping);
    // The depth receiver stays in `feed_` unread. The channel remains open, so the client has to
    // wait for room and does not take the receiver for dropped.
    start(server, std::nullopt, testing::fast_timing(), /*collect_depth=*/false);
    ASSERT_TRUE(server.wait_for_text(0, 1));
    // 1000 records fill the channel; the client waits and reads no further,
    // so the Ping behind the rest stays unanswered.
    std::this_thread::sleep_for(300ms);
    // The one text is the subscription; a second would be the pong, which must not have been sent
    // yet.
    EXPECT_EQ(server.texts(0).size(), 1u);

    // Draining begins here, which makes room in the channel and lets the client continue from the
    // record it was holding.
    scope_->spawn(testing::collect(std::move(feed_->depth), depth_));
    ASSERT_TRUE(depth_->wait_for_count(1050));
    const auto depth = depth_->records();
    // With position i expected at index i, a single lost, repeated or swapped record fails at the
    // first place it shows.
    for (int i = 0; i < 1050; ++i) {
        ASSERT_EQ(depth[static_cast<std::size_t>(i)].position, i);
    }
    ASSERT_TRUE(server.wait_for_text(0, 2));
    EXPECT_EQ(server.texts(0)[1], R"({"action":"pong"})");
}

TEST_F(L2Client, ASnapshotLongerThanTheChannelArrivesWholeAndInOrder) {
    // 1500 bids and 1500 asks against a channel of 1000: the client waits with the rest of the
    // snapshot still to be built, then a trade that came behind it.
    std::string snapshot = R"({"type":"snapshot","bids":[)";
    std::string asks;
    for (int i = 0; i < 1500; ++i) {
        // The size is one more than the position, so an entry whose fields were mixed up would be
        // noticed: position 1499 carries size 1500.
        const std::string entry = R"({"position":)" + std::to_string(i) + R"(,"price":1,"size":)" +
                                  std::to_string(i + 1) + "}";
        snapshot += (i ? "," : "") + entry;
        asks += (i ? "," : "") + entry;
    }
    snapshot += R"(],"asks":[)" + asks + "]}";
    // The script refers to `snapshot`, which is declared before the server and so outlives it.
    WsTestServer server([&snapshot](ServerConnection& connection) -> asio::awaitable<void> {
        co_await connection.send_text(snapshot);
        co_await connection.send_text(TRADE);
    });
    start(server, std::nullopt, testing::fast_timing(), /*collect_depth=*/false);
    ASSERT_TRUE(server.wait_for_text(0, 1));
    scope_->spawn(testing::collect(std::move(feed_->depth), depth_));
    ASSERT_TRUE(depth_->wait_for_count(3000));
    // The trade was sent behind the snapshot, so its arrival shows that reading resumed once the
    // 3000 depth records had found room.
    ASSERT_TRUE(trades_->wait_for_count(1));
    const auto depth = depth_->records();
    ASSERT_EQ(depth.size(), 3000u);
    for (std::size_t i = 0; i < depth.size(); ++i) {
        // Bids and asks use the same 1500 entries, so the index wraps: record 1499 is the last
        // bid, at position 1499, and record 1500 is the first ask, at position 0 with size 1.
        const int position = static_cast<int>(i % 1500);
        ASSERT_EQ(depth[i], (DepthUpdate{position, DepthOperation::Insert,
                                         i < 1500 ? Side::Bid : Side::Ask, 1.0, position + 1, ""}))
            << i;
    }
}

// The texts are taken by value because the coroutine is still running after the caller's temporary
// list has gone; a reference would dangle across the first pause.
asio::awaitable<void> send_after_go(ServerConnection& connection, std::vector<std::string> texts) {
    // A fixed wait, not a signal: it gives the test time to destroy a receiver before the first
    // message arrives.
    co_await connection.pause(300ms);
    for (auto& text : texts) {
        co_await connection.send_text(std::move(text));
    }
}

TEST_F(L2Client, ADroppedDepthReceiverEndsTheClientAtTheNextDepthMessage) {
    WsTestServer server([](ServerConnection& c) {
        // The first trade is delivered, the snapshot meets the dropped receiver and is given up,
        // the second trade is delivered, and the single depth message ends the client. The third
        // trade must not come through, which leaves two.
        return send_after_go(c, {TRADE, SNAPSHOT, TRADE, DEPTH_BID, TRADE});
    });
    start(server, std::nullopt, testing::fast_timing(), /*collect_depth=*/false);
    { auto dropped = std::move(feed_->depth); }  // before anything arrives
    ASSERT_TRUE(log_has("DEBUG bookwatch::ws_client: Depth receiver dropped"));
    // The snapshot was abandoned silently; the trade after it still arrived,
    // the one after the depth message never did.
    ASSERT_TRUE(trades_->wait_for_closed());
    // The count is final because the channel has been closed; checked any earlier, it could pass
    // before a third trade arrived.
    EXPECT_EQ(trades_->records().size(), 2u);
    EXPECT_TRUE(volumes_->wait_for_closed());
    EXPECT_TRUE(contracts_->wait_for_closed());
    // The client has also closed its connection: the server is left with zero open ones.
    EXPECT_TRUE(server.wait_for_open(0));
    // The client ended for good, so the notice that goes with a reconnect must not appear.
    EXPECT_THAT(log(), Not(Contains(HasSubstr("disconnected"))));
}

TEST_F(L2Client, ADroppedContractReceiverOnlyLosesContracts) {
    WsTestServer server([](ServerConnection& c) {
        // Contracts are sent before the other kinds, so a client that stopped or stuck on the
        // dropped channel would deliver none of the three records awaited below.
        return send_after_go(c, {CONTRACT, CONTRACT, CONTRACT, CONTRACT, CONTRACT, CONTRACT, TRADE,
                                 VOLUME, DEPTH_BID});
    });
    start(server, std::nullopt, testing::fast_timing(), true, /*collect_contract=*/false);
    { auto dropped = std::move(feed_->contract_info); }
    ASSERT_TRUE(trades_->wait_for_count(1));
    ASSERT_TRUE(volumes_->wait_for_count(1));
    ASSERT_TRUE(depth_->wait_for_count(1));
    EXPECT_TRUE(contracts_->records().empty());
    // The exact match shows that the dropped contract receiver leaves no log line, unlike the
    // dropped depth receiver.
    EXPECT_THAT(log(),
                ElementsAre(" INFO bookwatch::ws_client: L2 WS connected, subscribed to ABAT"));
}

TEST_F(L2Client, EndingTheScopeClosesTheConnection) {
    WsTestServer server(idle_script);
    start(server);
    ASSERT_TRUE(server.wait_for_websockets(1));
    // Called while the server is still alive, so that the server can see the connection go.
    end_scope();
    EXPECT_TRUE(server.wait_for_open(0));
}

TEST_F(L2Client, AServerThatNeverAnswersTheHandshakeIsGivenUp) {
    testing::WsTestServerOptions options;
    options.answer_handshakes = false;
    WsTestServer server(idle_script, options);
    FeedTiming timing = testing::fast_timing();
    timing.limits.handshake_timeout = 300ms;
    start(server, std::nullopt, timing);
    // Counts accepted connections rather than WebSockets, since no handshake completes here. The
    // second one shows that the first attempt was abandoned and retried.
    ASSERT_TRUE(server.wait_for_connections(2));
    EXPECT_THAT(log().front(), HasSubstr(" WARN bookwatch::ws_client: L2 WS connect failed ("));
}

asio::awaitable<void> hold_first_connection(ServerConnection& connection) {
    if (connection.index() == 0) {
        co_await connection.pause(10s);
    }
}

TEST_F(L2Client, ASilentDeadPeerBecomesAReadError) {
    // The first connection stays open but never reads: the client's pings go
    // unanswered, as with a peer whose network has gone.
    testing::WsTestServerOptions options;
    // Only the first connection is left unread. The second behaves normally, so the client can
    // recover and the wait for two WebSockets can succeed.
    options.never_read = [](std::size_t index) { return index == 0; };
    WsTestServer server(hold_first_connection, options);
    FeedTiming timing = testing::fast_timing();
    // Shortened so that the missing answers end the connection soon, within the time the test is
    // willing to wait.
    timing.limits.idle_timeout = 600ms;
    start(server, std::nullopt, timing);
    ASSERT_TRUE(server.wait_for_websockets(2));
    EXPECT_THAT(log(), Contains(::testing::StartsWith("ERROR bookwatch::ws_client: L2 WS error: ")))
        << ::testing::PrintToString(log());
}

// 4096 bytes against the limit of 1024 set in the test. Later connections send nothing, so the
// client meets the limit once and then stays connected.
asio::awaitable<void> send_huge(ServerConnection& connection) {
    if (connection.index() == 0) {
        co_await connection.send_text(std::string(4096, 'x'));
    }
}

TEST_F(L2Client, AnOversizedMessageEndsTheConnectionNotTheProgram) {
    WsTestServer server(send_huge);
    FeedTiming timing = testing::fast_timing();
    timing.limits.max_message_size = 1024;
    start(server, std::nullopt, timing);
    // A second WebSocket means the client treated the oversized message as the end of one
    // connection and went on to reconnect.
    ASSERT_TRUE(server.wait_for_websockets(2));
    EXPECT_THAT(log(),
                Contains(::testing::StartsWith("ERROR bookwatch::ws_client: L2 WS error: ")));
}

TEST_F(L2Client, WssIsRefusedUntilTheCertificateAuthorityIsTrusted) {
    testing::WsTestServerOptions options;
    options.tls = testing::shared_test_certificates();
    WsTestServer server(idle_script, options);
    {
        // Removes the variable for the length of this block, so a setting in the developer's own
        // environment cannot make the first half of the test pass or fail.
        testing::ScopedEnv no_extra_store("SSL_CERT_FILE", std::nullopt);
        start(server);
        ASSERT_TRUE(eventually([&] { return !log().empty(); }));
        EXPECT_THAT(log().front(), HasSubstr(" WARN bookwatch::ws_client: L2 WS connect failed (" +
                                             server.url("/api/ws/l2") + "): "));
        // The refusal comes before the WebSocket handshake, so the server has counted no WebSocket
        // at all.
        EXPECT_EQ(server.websocket_connections(), 0u);
        // The first client must be gone before the variable changes; otherwise one of its retries
        // could connect under the new setting and be mistaken for the second client.
        end_scope();
    }
    // Set before the second client starts. The server is the same one as before, so the trusted
    // authority is what makes the difference.
    testing::ScopedEnv trusted("SSL_CERT_FILE", options.tls->ca_pem().string());
    scope_.emplace(*runtime_);
    start(server);
    ASSERT_TRUE(server.wait_for_websockets(1));
    ASSERT_TRUE(server.wait_for_text(0, 1));
    EXPECT_EQ(server.texts(0).front(), R"({"action":"subscribe","symbol":"ABAT"})");
}

// Lets the scripts wait for the test's go ahead.
struct Gate {
    // Atomic because the test sets it while a server script is reading it.
    std::atomic<bool> open{false};
    // Polls with short pauses on the connection, so the script gives way to other work while it
    // waits. The coroutine reads this object throughout, so the gate must be declared before the
    // server and outlive it.
    asio::awaitable<void> wait(ServerConnection& connection) const {
        while (!open.load()) {
            co_await connection.pause(10ms);
        }
    }
};

TEST_F(L2Client, AFailureWhileHandlingAMessageEndsTheConnectionNotTheClient) {
    struct Case {
        std::string name;
        std::function<void()> fail;
        std::string logged;
    };
    // One case for each way a failure can be caught: two standard exceptions, logged by their
    // what() text, and a thrown int, which has no text and is logged as unknown.
    const Case cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, "L2 WS error: std::bad_alloc"},
        {"a standard exception", [] { throw std::runtime_error("boom"); }, "L2 WS error: boom"},
        {"anything else", [] { throw 7; }, "L2 WS error: unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture spans all the cases, and the checks below address lines by index, so the log
        // has to start empty.
        captured_->clear();
        Gate gate;
        // Connection 0 waits for the gate and then gets the message that makes the tap throw.
        // Later connections skip both and receive the depth record straight away, which is how the
        // recovery is seen.
        WsTestServer server([&gate](ServerConnection& connection) -> asio::awaitable<void> {
            if (connection.index() == 0) {
                co_await gate.wait(connection);
                co_await connection.send_text(R"({"type":"Status","fail":true})");
            }
            co_await connection.send_text(DEPTH_BID);
        });
        // The marker occurs in the Status message and not in the depth record, so the failure
        // falls on the first connection and the second one is handled normally. It must be set
        // before start, which passes the tap on.
        tap_ = std::make_shared<testing::ThrowingTap>(R"("fail":true)", c.fail);
        start(server);
        ASSERT_TRUE(server.wait_for_websockets(1));
        ASSERT_TRUE(eventually([&] { return connected_->load(); }));
        // Nothing to reconnect to yet: the flag must be seen false.
        server.stop_listening();
        // Opened only after listening has stopped, so the failure cannot be followed by an instant
        // reconnect.
        gate.open = true;
        ASSERT_TRUE(eventually([&] { return !connected_->load(); }));
        ASSERT_TRUE(
            log_has(" INFO bookwatch::ws_client: L2 WS disconnected, reconnecting in 5s..."));
        const auto lines = log();
        // At least three, not exactly: with nothing listening, further failed attempts may already
        // have added their own lines.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], " INFO bookwatch::ws_client: L2 WS connected, subscribed to ABAT");
        EXPECT_EQ(lines[1], "ERROR bookwatch::ws_client: " + c.logged);
        EXPECT_EQ(lines[2],
                  " INFO bookwatch::ws_client: L2 WS disconnected, reconnecting in 5s...");
        // The exception must be dealt with inside the connection and not escape to end the
        // client's task.
        EXPECT_THAT(lines, Not(Contains(HasSubstr("A task ended"))));

        // The client carries on: it reconnects and forwards again.
        server.start_listening();
        ASSERT_TRUE(server.wait_for_websockets(2));
        ASSERT_TRUE(depth_->wait_for_count(1));
        EXPECT_EQ(depth_->records().front(),
                  (DepthUpdate{0, DepthOperation::Insert, Side::Bid, 10.5, 100, "ARCA"}));
        ASSERT_TRUE(eventually([&] { return connected_->load(); }));
        // Ends the client while the gate and the server of this case still exist.
        end_scope();
        scope_.emplace(*runtime_);
        // The old collector already holds a record, so keeping it would satisfy the next case's
        // wait for one record before anything had been forwarded.
        depth_ = std::make_shared<Collected<DepthUpdate>>();
    }
}

TEST_F(L2Client, LongStatusAndUnknownMessagesAreLoggedByTheirFirst4KiB) {
    // The JSON around the filler takes 27 bytes, so 4069 filler characters make exactly 4096, the
    // longest message still logged whole. The assertion below guards this sum.
    const std::string status_4k =
        R"({"type":"Status","text":")" + std::string(4096 - 27, 's') + R"("})";
    const std::string status_long =
        R"({"type":"Status","text":")" + std::string(200000, 's') + R"("})";
    // "news" is two characters shorter than "Status", so the frame is 25 bytes and the whole
    // message 70025, the number expected in its log line.
    const std::string unknown_long =
        R"({"type":"news","text":")" + std::string(70000, 'u') + R"("})";
    ASSERT_EQ(status_4k.size(), 4096u);
    WsTestServer server([&](ServerConnection& connection) -> asio::awaitable<void> {
        co_await connection.send_text(status_4k);
        co_await connection.send_text(status_long);
        co_await connection.send_text(unknown_long);
    });
    start(server);
    ASSERT_TRUE(eventually([&] { return log().size() >= 4; }));
    // The message of exactly 4096 bytes has no suffix. The longer ones are cut after 4096 bytes
    // and followed by their full length, here 200000 + 27 = 200027.
    const std::vector<std::string> expected = {
        " INFO bookwatch::ws_client: L2 WS connected, subscribed to ABAT",
        "DEBUG bookwatch::ws_client: L2 WS status message: " + status_4k,
        "DEBUG bookwatch::ws_client: L2 WS status message: " + status_long.substr(0, 4096) +
            "... (200027 bytes)",
        "DEBUG bookwatch::ws_client: L2 WS unknown message type: " + unknown_long.substr(0, 4096) +
            "... (70025 bytes)"};
    const auto lines = log();
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        // The length first, so that a whole message in the log does not fill the report.
        ASSERT_EQ(lines[i].size(), expected[i].size());
        EXPECT_EQ(lines[i], expected[i]);
    }
}

// A snapshot of one bid padded with blanks to `size` bytes.
std::string snapshot_of_size(std::size_t size) {
    std::string text = R"({"type":"snapshot","bids":[{"position":3,"price":9.5,"size":4}]})";
    // The blanks go before the final brace, where JSON allows white space, so the text still
    // parses. The base text is 64 bytes, so a size of 100 adds 36 blanks. The size must not be
    // smaller than the base, or the unsigned subtraction would wrap around.
    text.insert(text.size() - 1, size - text.size(), ' ');
    return text;
}

TEST_F(L2Client, AMessageLargerThanTheMessageLimitEndsTheConnection) {
    struct Case {
        std::size_t size;
        bool accepted;
    };
    // The two sides of the boundary: a message of exactly the limit is accepted, and one byte more
    // is refused.
    const Case cases[] = {{MAX_MESSAGE_BYTES, true}, {MAX_MESSAGE_BYTES + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        captured_->clear();
        WsTestServer server([&c](ServerConnection& connection) -> asio::awaitable<void> {
            if (connection.index() == 0) {
                co_await connection.send_text(snapshot_of_size(c.size));
            }
            // Sent on every connection, so the trade arrives in both cases: over the first
            // connection when the snapshot is accepted, and over the second when it has ended the
            // first.
            co_await connection.send_text(TRADE);
        });
        start(server);  // the product's message limit
        ASSERT_TRUE(trades_->wait_for_count(1));
        if (c.accepted) {
            EXPECT_EQ(server.websocket_connections(), 1u);
            ASSERT_TRUE(depth_->wait_for_count(1));
            const std::vector<DepthUpdate> expected{
                {3, DepthOperation::Insert, Side::Bid, 9.5, 4, ""}};
            EXPECT_EQ(depth_->records(), expected);
            EXPECT_THAT(log(), Not(Contains(HasSubstr("L2 WS error"))));
        } else {
            EXPECT_EQ(server.websocket_connections(), 2u);
            EXPECT_TRUE(depth_->records().empty());
            EXPECT_THAT(
                log(),
                Contains(::testing::StartsWith("ERROR bookwatch::ws_client: L2 WS error: ")));
        }
        end_scope();
        scope_.emplace(*runtime_);
        depth_ = std::make_shared<Collected<DepthUpdate>>();
        // Both collectors are replaced, since records left from the accepted case would satisfy
        // the next wait and break the check that no depth arrived.
        trades_ = std::make_shared<Collected<Trade>>();
    }
}

TEST_F(L2Client, TheWholeOpeningHasOneTimeLimit) {
    using Clock = std::chrono::steady_clock;
    // One limit for TCP, TLS and the WebSocket handshake together, not one for each stage.
    const auto bound = 1500ms;
    struct Case {
        std::string name;
        bool tls;
        std::chrono::milliseconds opening_delay;
    };
    const Case cases[] = {
        {"ws: the handshake is never answered", false, 0ms},
        {"wss: the TLS handshake is never answered", true, 1h},
        // TCP and TLS take most of the time; the WebSocket handshake must not get it all again.
        {"wss: a slow TLS handshake, then no answer", true, 1200ms},
    };
    testing::WsTestServerOptions tls_options;
    tls_options.tls = testing::shared_test_certificates();
    // The authority is trusted for all cases, so the slow TLS handshake can succeed and its case
    // can go on to wait at the WebSocket stage.
    testing::ScopedEnv trusted("SSL_CERT_FILE", tls_options.tls->ca_pem().string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured_->clear();
        testing::WsTestServerOptions options = c.tls ? tls_options : testing::WsTestServerOptions{};
        options.answer_handshakes = false;
        options.opening_delay = c.opening_delay;
        WsTestServer server(idle_script, options);
        FeedTiming timing = testing::fast_timing();
        timing.limits.handshake_timeout = bound;
        // Taken before the client starts, so the measured time cannot come out shorter than the
        // client's own wait.
        const auto started = Clock::now();
        start(server, std::nullopt, timing);
        // No handshake is answered, so the first line logged can only be about the failed attempt,
        // and its arrival marks the end of the opening.
        ASSERT_TRUE(eventually([&] { return !log().empty(); }));
        const auto took = Clock::now() - started;
        EXPECT_THAT(log().front(), HasSubstr(" WARN bookwatch::ws_client: L2 WS connect failed ("));
        EXPECT_GE(took, bound);
        // The upper limit is 2250 ms. If the WebSocket stage were given a fresh 1500 ms after the
        // 1200 ms TLS delay, the attempt would take about 2700 ms and fail here.
        EXPECT_LT(took, bound * 3 / 2);
        end_scope();
        scope_.emplace(*runtime_);
    }
}

}  // namespace
}  // namespace bookwatch

namespace bookwatch {
namespace {

// The health badge's record of the link.

TEST_F(L2Client, CountsDataMessagesButNotPingsStatusOrUnknownMessages) {
    WsTestServer server(send_all_kinds);
    start(server);
    ASSERT_TRUE(contracts_->wait_for_count(1));
    // The last message sent has been handled.
    ASSERT_TRUE(
        log_has(R"(DEBUG bookwatch::ws_client: L2 WS unknown message type: {"type":"ping"})"));
    // Read after the last message has been handled, so the count can no longer change.
    const LinkHealth reading = feed_->status->activity.read();
    // depth, trade, rt_volume, contract_info and one snapshot.
    EXPECT_EQ(reading.data_messages, 5u);
    EXPECT_TRUE(reading.last_data.has_value());
    // While the link is up there is neither a failure nor a time for the next attempt.
    EXPECT_EQ(reading.failure, "");
    EXPECT_FALSE(reading.retry_at.has_value());
}

TEST_F(L2Client, PingsAloneLeaveTheDataCountAtZero) {
    WsTestServer server(ping_both_ways);
    start(server);
    // The second text is the pong, so the JSON ping has certainly been handled before the count is
    // read.
    ASSERT_TRUE(server.wait_for_text(0, 2));
    ASSERT_TRUE(eventually([&] { return connected_->load(); }));
    const LinkHealth reading = feed_->status->activity.read();
    EXPECT_EQ(reading.data_messages, 0u);
    // The connection's start stands for the last data until data comes.
    EXPECT_TRUE(reading.last_data.has_value());
}

TEST_F(L2Client, ARefusedAttemptSaysSoAndWhenTheNextOneStarts) {
    std::uint16_t port = 0;
    {
        WsTestServer closed(idle_script);
        port = closed.port();
    }
    FeedTiming timing = testing::fast_timing();
    // Long enough that no second attempt starts during the test, so the reading describes the
    // first one.
    timing.reconnect_pause = 30s;
    // The attempt ends somewhere between `before` and `after`, so the next start must lie between
    // those two times plus the 30 s pause.
    const auto before = std::chrono::steady_clock::now();
    start_url("ws://127.0.0.1:" + std::to_string(port) + "/api/ws/l2", std::nullopt, timing);
    ASSERT_TRUE(eventually([&] { return feed_->status->activity.read().retry_at.has_value(); }));
    const auto after = std::chrono::steady_clock::now();
    const LinkHealth reading = feed_->status->activity.read();
    EXPECT_EQ(reading.failure, "refused");
    EXPECT_GE(*reading.retry_at, before + 30s);
    EXPECT_LE(*reading.retry_at, after + 30s);
    // No connection was made, so there is no start to stand for the last data, unlike the
    // connected case above.
    EXPECT_FALSE(reading.last_data.has_value());
}

asio::awaitable<void> close_first_and_hold(ServerConnection& connection) {
    if (connection.index() == 0) {
        // Sends the close frame without ending the TCP connection, and the pause that follows
        // keeps the script from finishing in the meantime.
        co_await connection.send_close_frame();
        co_await connection.pause(60s);
    }
}

// A relay that sends its close frame and keeps the TCP connection open: the
// connection ends as any close does, within about a second, and not when the
// idle rule would end it (60 s here, as in the product).
TEST_F(L2Client, ACloseFrameEndsTheConnectionWhenTheRelayKeepsItOpen) {
    testing::WsTestServerOptions options;
    // Applies to the first connection alone; the second is an ordinary one, on which the client
    // can settle.
    options.ignore_close = [](std::size_t index) { return index == 0; };
    WsTestServer server(close_first_and_hold, options);
    start(server);
    ASSERT_TRUE(server.wait_for_websockets(2));
    ASSERT_TRUE(server.wait_for_text(1, 1));
    ASSERT_TRUE(eventually([&] { return log().size() >= 3; }));
    EXPECT_THAT(log(), ::testing::ElementsAreArray(
                           {" INFO bookwatch::ws_client: L2 WS connected, subscribed to ABAT",
                            " INFO bookwatch::ws_client: L2 WS disconnected, reconnecting in 5s...",
                            " INFO bookwatch::ws_client: L2 WS connected, subscribed to ABAT"}));
    // The client answered the close frame, then ended the connection itself.
    const auto first = server.connection_log(0);
    EXPECT_TRUE(first->close_code.has_value());
    // Polled, because the server may notice the end of the first connection later than the
    // client's new one.
    EXPECT_TRUE(server.wait_for([&] { return !server.connection_log(0)->open; }));
}

boost::asio::awaitable<void> close_cleanly(ServerConnection& connection) {
    co_await connection.send_text(DEPTH_BID);
    co_await connection.close();
}

TEST_F(L2Client, AnEndedConnectionSaysHowItEnded) {
    struct Case {
        const char* name;
        bool drop;  // the server drops the TCP connection instead of closing
        std::vector<std::string> failures;  // a dropped socket ends with a FIN or a reset
    };
    const Case cases[] = {{"close frame", false, {"closed"}},
                          {"dropped", true, {"dropped", "reset"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the fixture's unused scope in the first case and fills the place emptied by
        // end_scope in the second.
        scope_.emplace(*runtime_);
        depth_ = std::make_shared<Collected<DepthUpdate>>();
        WsTestServer server(c.drop ? idle_script : close_cleanly);
        FeedTiming timing = testing::fast_timing();
        // Keeps the client waiting after the first connection ends, so the failure and the retry
        // time are not overwritten by a new attempt while they are read.
        timing.reconnect_pause = 30s;
        start(server, std::nullopt, timing);
        ASSERT_TRUE(server.wait_for_websockets(1));
        if (c.drop) {
            // The server may count the WebSocket before the client has finished connecting.
            // Dropping it that early could be recorded as a failed attempt instead of an ended
            // connection.
            ASSERT_TRUE(eventually([&] { return connected_->load(); }));
            server.drop_all();
        }
        ASSERT_TRUE(
            eventually([&] { return feed_->status->activity.read().retry_at.has_value(); }));
        // The reading has to be one of the allowed words, because a dropped socket may be seen in
        // either of two ways.
        EXPECT_THAT(c.failures, Contains(feed_->status->activity.read().failure));
        EXPECT_FALSE(connected_->load());
        end_scope();
    }
}

}  // namespace
}  // namespace bookwatch
