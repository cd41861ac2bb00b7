// A relay that floods Status messages while the viewer logs at the debug
// level: the real viewer in a real terminal (tmux) against a scripted server
// on loopback. The log keeps a few of them a second and counts the rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"
#include "support/tmux_session.hpp"
#include "support/ws_test_server.hpp"

namespace bookwatch {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::read_file;
using testing::ServerConnection;
using testing::TempDir;
using testing::TmuxSession;
using testing::WsTestServer;

constexpr int STATUS_MESSAGES = 50000;
// A kind the client does not know: its one line says the flood has been read.
constexpr std::string_view LAST_MESSAGE = R"({"type":"FloodOver"})";

// After the subscription, Status messages as fast as the connection takes
// them, each with text of its own, then one message of another kind.
boost::asio::awaitable<void> status_flood(ServerConnection& connection) {
    if (!connection.target().starts_with("/api/ws/l2")) {
        co_return;
    }
    co_await connection.receive();  // the subscription
    for (int i = 0; i < STATUS_MESSAGES; ++i) {
        co_await connection.send_text(R"({"type":"Status","message":"queue )" + std::to_string(i) +
                                      R"("})");
    }
    co_await connection.send_text(std::string(LAST_MESSAGE));
}

TEST(LogFloodEndToEnd, AStatusFloodWritesAFewLinesASecondAndCountsTheRest) {
    const TempDir home;
    WsTestServer server(status_flood);
    const std::string log_path = (home / "viewer.log").string();
    const std::string command = std::string(BOOKWATCH_BINARY) +
                                " ABAT --log-level debug --remote " + server.url("/api/ws/l2") +
                                " --luld-ws-url " + server.url("/api/ws/luld") + " --log-file " +
                                log_path + "; echo EXIT=$?; exec sleep 600";
    testing::TmuxOptions options;
    options.env = {{"HOME", home.path().string()},
                   {"TERM", "xterm-256color"},
                   {"LANG", "C.UTF-8"},
                   {"SPDLOG_LEVEL", ""}};
    const auto started = std::chrono::steady_clock::now();
    TmuxSession viewer(command, options);
    const bool read_all = testing::wait_for_file(
        log_path,
        [](const std::string& log) {
            return log.find("L2 WS unknown message type: " + std::string(LAST_MESSAGE)) !=
                   std::string::npos;
        },
        120s);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    viewer.send_keys({"q"});
    EXPECT_TRUE(viewer.wait_for_text("EXIT=0")) << viewer.screen();
    ASSERT_TRUE(read_all) << viewer.screen();

    // The lines left out of the last second are counted as the program ends.
    const std::string log = read_file(log_path);
    const std::regex note(R"(DEBUG bookwatch::ws_client: ([0-9]+) similar lines left out: )"
                          R"(L2 WS status message: \{\})");
    std::uint64_t written = 0;
    std::uint64_t counted = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (line.find("DEBUG bookwatch::ws_client: L2 WS status message: ") != std::string::npos) {
            ++written;
        } else if (std::regex_search(line, match, note)) {
            counted += std::stoull(match[1]);
        }
    }
    EXPECT_EQ(written + counted, static_cast<std::uint64_t>(STATUS_MESSAGES));
    EXPECT_GT(counted, 0u);
    EXPECT_THAT(log, HasSubstr(" INFO bookwatch::ws_client: L2 WS connected, subscribed to ABAT"));
    // A few kB a second, where every message would take some 3 MB.
    EXPECT_LE(static_cast<double>(log.size()) / seconds, 16.0 * 1024) << log.size() << " bytes";
}

}  // namespace
}  // namespace bookwatch
