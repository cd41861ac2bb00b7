// bookwatch-sim --replay as users meet it: the real binary serving a
// recording on loopback, read by the viewer's own WebSocket connection.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/steady_time.hpp"
#include "feed/link/ws_connection.hpp"
#include "feed/wire/relay_wire.hpp"
#include "session/io/record_sink.hpp"
#include "session/recording_format.hpp"
#include "support/sim_process.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace bookwatch {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::SimProcess;
using testing::TempDir;

constexpr std::int64_t SECOND = 1'000'000'000;

// What one client connection saw.
struct Seen {
    std::string connect_error;  // set when the connection was not made
    std::vector<std::string> texts;
    std::vector<SteadyTime> arrivals;    // of each text
    SteadyTime subscribed;               // when the subscription was sent
    std::optional<WsMessage::Kind> end;  // when the connection ended
};

// Reads `count` texts, and on after them with `beyond`.
asio::awaitable<void> read_replay(std::string url, std::string symbol, std::size_t count,
                                  bool beyond, Seen& seen) {
    WsLimits limits;
    limits.handshake_timeout = 5s;
    auto connected = co_await WsConnection::connect(url, limits);
    if (!connected) {
        seen.connect_error = connected.error().message;
        co_return;
    }
    auto connection = std::move(*connected);
    seen.subscribed = Clock::now();
    EXPECT_TRUE(co_await connection->send_text(subscribe_text(symbol)));
    while (beyond || seen.texts.size() < count) {
        WsMessage message = co_await connection->read();
        if (message.kind != WsMessage::Kind::Text) {
            seen.end = message.kind;
            co_return;
        }
        seen.texts.push_back(std::move(message.data));
        seen.arrivals.push_back(Clock::now());
    }
}

// Connects to `path`, subscribes to `symbol` and reads until `count` texts
// came (or 15 s passed, or the connection ended), then `linger` longer, so
// that whatever is sent beyond them shows too.
Seen replay_to(const SimProcess& sim, const std::string& path, const std::string& symbol,
               std::size_t count, std::chrono::milliseconds linger = 0ms) {
    asio::io_context io;
    Seen seen;
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io, read_replay(sim.url(path), symbol, count, linger > 0ms, seen),
                   [&](std::exception_ptr error) {
                       failure = error;
                       done = true;
                   });
    const auto deadline = Clock::now() + 15s;
    while (!done && seen.texts.size() < count && Clock::now() < deadline) {
        io.run_one_for(100ms);
    }
    if (linger > 0ms && !done) {
        io.run_for(linger);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return seen;
}

std::vector<std::string> repeated(const std::vector<std::string>& texts, int times) {
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i) {
        out.insert(out.end(), texts.begin(), texts.end());
    }
    return out;
}

// Messages as the feeds send them, a ping and status notes among them, and
// one whose text needs escaping in the file.
const std::string ABAT_SNAPSHOT =
    R"({"type":"snapshot","symbol":"ABAT","data":[{"side":1,"position":0,"price":4.1,"size":300}]})";
const std::string ABAT_PING = R"({"type":"Ping"})";
const std::string ABAT_STATUS =
    R"({"type":"status","symbol":"ABAT","message":"réouverture \"bientôt\" \\ ok"})";
const std::string ABAT_LAST =
    R"({"type":"Update","symbol":"ABAT","side":0,"position":0,"operation":1,"price":4.05,"size":100})";
const std::string ABAT_BANDS =
    R"({"type":"Luld","data":{"symbol":"ABAT","upper":4.3,"lower":3.9}})";
const std::string MSFT_STATUS = R"({"type":"status","symbol":"MSFT","message":"streaming"})";
const std::string MSFT_BANDS =
    R"({"type":"Luld","data":{"symbol":"MSFT","upper":420.5,"lower":380.45}})";

// A session of ABAT, then MSFT, then ABAT again (typed in lower case), both
// feeds, with the connection events the recorder writes. Seconds apart: at
// max speed that makes no difference.
std::string session_lines() {
    std::string file = recording_header("ABAT", std::chrono::system_clock::now());
    append_event_record(file, 1 * SECOND, "l2", RecordKind::Connected);
    append_event_record(file, 1 * SECOND, "luld", RecordKind::Connected);
    append_text_record(file, 2 * SECOND, "l2", ABAT_SNAPSHOT);
    append_text_record(file, 3 * SECOND, "l2", ABAT_PING);
    append_text_record(file, 4 * SECOND, "luld", ABAT_BANDS);
    append_text_record(file, 5 * SECOND, "l2", ABAT_STATUS);
    append_event_record(file, 6 * SECOND, "l2", RecordKind::Disconnected);
    append_event_record(file, 6 * SECOND, "luld", RecordKind::Disconnected);
    append_symbol_record(file, 7 * SECOND, "MSFT");
    append_event_record(file, 8 * SECOND, "l2", RecordKind::Connected);
    append_text_record(file, 9 * SECOND, "l2", MSFT_STATUS);
    append_text_record(file, 10 * SECOND, "luld", MSFT_BANDS);
    append_symbol_record(file, 11 * SECOND, "abat");
    append_text_record(file, 12 * SECOND, "l2", ABAT_LAST);
    append_event_record(file, 13 * SECOND, "l2", RecordKind::Disconnected);
    return file;
}

const std::vector<std::string> ABAT_L2 = {ABAT_SNAPSHOT, ABAT_PING, ABAT_STATUS, ABAT_LAST};

class SimReplay : public ::testing::Test {
protected:
    std::string write_plain(const std::string& name, const std::string& text) const {
        const std::string path = (dir_ / name).string();
        testing::write_file(path, text);
        return path;
    }

    // Written as the recorder writes it: zstd, for a name ending in ".zst".
    std::string write_zstd(const std::string& name, const std::string& text) const {
        const std::string path = (dir_ / name).string();
        auto sink = open_record_file(path);
        if (!sink || !(*sink)->write(text) || !(*sink)->close()) {
            throw std::runtime_error("cannot write " + path);
        }
        return path;
    }

    TempDir dir_;
};

TEST_F(SimReplay, EachConnectionGetsItsSymbolsMessagesExactlyAndInOrder) {
    struct Row {
        std::string path;
        std::string symbol;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"/api/ws/l2", "ABAT", ABAT_L2},        {"/api/ws/l2", "abat", ABAT_L2},
        {"/api/ws/l2", "MSFT", {MSFT_STATUS}},  {"/api/ws/luld", "ABAT", {ABAT_BANDS}},
        {"/api/ws/luld", "msft", {MSFT_BANDS}},
    };
    const std::string lines = session_lines();
    for (const std::string& file :
         {write_plain("session.jsonl", lines), write_zstd("session.jsonl.zst", lines)}) {
        SimProcess sim({"--port", "0", "--replay", file, "--speed", "max"});
        EXPECT_TRUE(sim.wait_for("replay " + file));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            SCOPED_TRACE(file + " " + row.path + " " + row.symbol);
            // Lingering shows any message sent beyond them.
            const Seen seen = replay_to(sim, row.path, row.symbol, row.expected.size(), 200ms);
            ASSERT_EQ(seen.connect_error, "");
            EXPECT_EQ(seen.texts, row.expected);
            // Without --loop the connection stays open at the end.
            EXPECT_FALSE(seen.end);
            EXPECT_TRUE(sim.wait_for("replayed " + std::to_string(i + 1)));
        }
    }
}

TEST_F(SimReplay, WithLoopTheRecordingComesAgain) {
    const std::string lines = session_lines();
    for (const std::string& file :
         {write_plain("session.jsonl", lines), write_zstd("session.jsonl.zst", lines)}) {
        SCOPED_TRACE(file);
        SimProcess sim({"--port", "0", "--replay", file, "--speed", "max", "--loop"});
        const Seen seen = replay_to(sim, "/api/ws/l2", "ABAT", 3 * ABAT_L2.size());
        ASSERT_EQ(seen.connect_error, "");
        EXPECT_EQ(seen.texts, repeated(ABAT_L2, 3));
        const Seen bands = replay_to(sim, "/api/ws/luld", "MSFT", 2);
        EXPECT_EQ(bands.texts, repeated({MSFT_BANDS}, 2));
    }
}

TEST_F(SimReplay, TheKeyStillGuardsTheEndpoints) {
    SimProcess sim({"--port", "0", "--replay", write_plain("session.jsonl", session_lines()),
                    "--speed", "max", "--api-key", "k"});
    EXPECT_NE(replay_to(sim, "/api/ws/l2", "ABAT", 1).connect_error, "");
    EXPECT_EQ(replay_to(sim, "/api/ws/l2?api_key=k", "ABAT", 4).texts, ABAT_L2);
    EXPECT_TRUE(sim.wait_for("refuse 1 401 /api/ws/l2"));
}

// A recording cut short (its program ended in the middle of a line) is
// served up to its last whole record, with one warning.
TEST_F(SimReplay, ACutLastLineIsWarnedOfAndTheWholeRecordsServed) {
    std::string lines = recording_header("ABAT", std::chrono::system_clock::now());
    append_text_record(lines, 1 * SECOND, "l2", ABAT_SNAPSHOT);
    append_text_record(lines, 2 * SECOND, "l2", ABAT_PING);
    std::string cut;
    append_text_record(cut, 3 * SECOND, "l2", ABAT_STATUS);
    lines += cut.substr(0, cut.size() / 2);
    const std::string file = write_plain("cut.jsonl", lines);
    SimProcess sim({"--port", "0", "--replay", file, "--speed", "max"});
    EXPECT_TRUE(sim.wait_for("replay " + file));
    EXPECT_TRUE(sim.wait_for("warning Recording " + file +
                             " is cut short at line 4: replayed up to the record before it"));
    const Seen seen = replay_to(sim, "/api/ws/l2", "ABAT", 2, 200ms);
    EXPECT_EQ(seen.texts, (std::vector<std::string>{ABAT_SNAPSHOT, ABAT_PING}));
    EXPECT_TRUE(sim.wait_for("replayed 1"));
}

TEST_F(SimReplay, ARecordingThatCannotBeReplayedEndsItBeforeItListens) {
    const std::string header = recording_header("ABAT", std::chrono::system_clock::now());
    std::string good;
    append_text_record(good, 1, "l2", ABAT_PING);
    struct Row {
        std::string path;
        std::string said;  // after "Error: Cannot replay PATH: "
    };
    const std::vector<Row> rows = {
        {write_plain("not-a-recording.jsonl", "{\"type\":\"Ping\"}\n"),
         "line 1: not a session recording"},
        {write_plain(
             "version-2.jsonl",
             R"({"bookwatch_recording":2,"symbol":"ABAT","started":"2026-12-17T09:31:05.214Z"})"
             "\n"),
         "line 1: recording version 2"},
        {write_plain("corrupt.jsonl", header + good + "{\"t\":2,\"feed\":\"l2\",\"te\n" + good),
         "line 3: "},
        {write_zstd("corrupt.jsonl.zst", header + good + good + "[1,2]\n" + good), "line 4: "},
        {write_plain("empty.jsonl", ""), "the file is empty"},
        {(dir_ / "missing.jsonl").string(), "No such file or directory"},
        {dir_.path().string(), "not a regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const auto result =
            testing::run_process({BOOKWATCH_SIM_BINARY, "--port", "0", "--replay", row.path});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_TRUE(result.err.starts_with("Error: Cannot replay " + row.path + ": " + row.said))
            << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// The recorded pace: messages 200 ms apart come no sooner than that after the
// subscription. Lower bounds only: a busy machine may make them later.
TEST_F(SimReplay, AtSpeedOneTheMessagesKeepTheirRecordedPace) {
    std::string lines = recording_header("ABAT", std::chrono::system_clock::now());
    const std::vector<std::string> texts = {ABAT_SNAPSHOT, ABAT_PING, ABAT_LAST};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        append_text_record(lines, static_cast<std::int64_t>(i + 1) * SECOND / 5, "l2", texts[i]);
    }
    SimProcess sim({"--port", "0", "--replay", write_plain("paced.jsonl", lines)});
    const Seen seen = replay_to(sim, "/api/ws/l2", "ABAT", texts.size());
    ASSERT_EQ(seen.texts, texts);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(seen.arrivals[i] - seen.subscribed, 200ms * static_cast<int>(i + 1));
    }
}

}  // namespace
}  // namespace bookwatch
