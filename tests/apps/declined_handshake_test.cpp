// A feed that refuses the viewer says why in the log: the real viewer in a
// real terminal (tmux) against the real simulator on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux_session.hpp"

namespace bookwatch {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_file;
using testing::SimProcess;
using testing::TempDir;
using testing::TmuxSession;
using testing::wait_for_file;

// Each case starts its own simulator and viewer, waits until the log holds the expected refusal
// lines, then quits the viewer with a key press.
TEST(DeclinedHandshake, TheLogNamesTheServersStatusAndReason) {
    struct Case {
        const char* name;
        std::string l2_path;
        std::string options;
        // "{port}" stands for the simulator's port.
        std::vector<std::string> lines;
    };
    // The first case is refused for its key on both feeds, the second for its path although the
    // key is right. The second leaves out --luld-enabled and expects only the L2 line. The
    // expected lines show the key as ***, so an unmasked key would fail the match.
    const Case cases[] = {
        {"wrong key",
         "/api/ws/l2",
         "--api-key wrong-key --luld-enabled",
         {"L2 WS connect failed (ws://127.0.0.1:{port}/api/ws/l2?api_key=***): "
          "declined: 403 Forbidden",
          "LULD WS connect failed (ws://127.0.0.1:{port}/api/ws/luld?api_key=***): "
          "declined: 403 Forbidden"}},
        {"wrong path",
         "/api/ws/nowhere",
         "--api-key right-key",
         {"L2 WS connect failed (ws://127.0.0.1:{port}/api/ws/nowhere?api_key=***): "
          "declined: 404 Not Found"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir home;
        const std::string log_path = (home / "viewer.log").string();
        // Port 0 has the system pick a free port; sim.port() tells which.
        SimProcess sim({"--port", "0", "--seed", "7", "--api-key", "right-key"});
        std::vector<std::string> lines;
        for (std::string line : c.lines) {
            // Every expected line must contain the placeholder: without it find gives npos and
            // replace throws. The 6 is the length of "{port}".
            line.replace(line.find("{port}"), 6, std::to_string(sim.port()));
            lines.push_back(line);
        }
        // The echo puts the viewer's exit status on the screen, and the sleep keeps the terminal
        // session open so that it can still be read.
        const std::string command = std::string(BOOKWATCH_BINARY) + " ABAT --remote " +
                                    sim.url(c.l2_path) + " --luld-ws-url " +
                                    sim.url("/api/ws/luld") + " --log-file " + log_path + " " +
                                    c.options + "; echo EXIT=$?; exec sleep 600";
        testing::TmuxOptions tmux;
        tmux.env = {
            {"HOME", home.path().string()}, {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}};
        TmuxSession viewer(command, tmux);

        // The result is checked only after the viewer has quit, so a timeout still reports the
        // complete log.
        const bool logged = wait_for_file(
            log_path,
            [&](const std::string& log) {
                for (const auto& line : lines) {
                    if (log.find(line) == std::string::npos) {
                        return false;
                    }
                }
                return true;
            },
            15s);
        viewer.send_keys({"q"});
        EXPECT_TRUE(viewer.wait_for_text("EXIT=0")) << viewer.screen();
        const std::string log = read_file(log_path);
        EXPECT_TRUE(logged) << log;
        // This is Beast's general text for a refusal; the log must carry the server's status and
        // phrase instead.
        EXPECT_THAT(log, Not(HasSubstr("The WebSocket handshake was declined")));
    }
}

}  // namespace
}  // namespace bookwatch
