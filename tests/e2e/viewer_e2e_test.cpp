// The real viewer in a real terminal (tmux) against the real simulator on
// loopback (or, for a feed that must do something the market never does, a
// scripted server in the test): what a trader sees and does, end to end.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <array>
#include <boost/asio/awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"
#include "support/sim_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux_session.hpp"
#include "support/ws_test_server.hpp"

namespace bookwatch {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_file;
using testing::ServerConnection;
using testing::SimProcess;
using testing::TempDir;
using testing::TmuxSession;
using testing::WsTestServer;

// What the shell prints after the viewer ends: its status and the terminal's
// modes, so a test sees that echo and line mode are back.
constexpr const char* AFTER_EXIT =
    "; echo EXIT=$?; stty -a | tr ' ' '\\n' | grep -x -e echo -e icanon; exec sleep 600";

bool has_line_matching(const std::string& screen, const std::string& pattern) {
    const std::regex re(pattern);
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, re)) {
            return true;
        }
    }
    return false;
}

// Open L2 connections according to the simulator's lines.
int open_connections(const SimProcess& sim, const std::string& path) {
    std::set<std::string> open;
    for (const std::string& line : sim.lines()) {
        std::istringstream words(line);
        std::string event, id, rest;
        words >> event >> id >> rest;
        if (event == "connect" && rest == path) {
            open.insert(id);
        } else if (event == "close") {
            open.erase(id);
        }
    }
    return static_cast<int>(open.size());
}

class ViewerEndToEnd : public ::testing::Test {
protected:
    // 40 depth messages a second, unless `extra` gives another --rate.
    std::unique_ptr<SimProcess> start_sim(std::vector<std::string> extra = {},
                                          std::uint16_t port = 0) {
        std::vector<std::string> args = {"--port", std::to_string(port), "--seed", "7"};
        if (std::find(extra.begin(), extra.end(), "--rate") == extra.end()) {
            args.insert(args.end(), {"--rate", "40"});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<SimProcess>(args);
    }

    std::string log_path() const { return (home_ / "viewer.log").string(); }

    // Starts the viewer against both endpoints on 127.0.0.1:`port` in a
    // 120 × 40 terminal, or one of the size given.
    std::unique_ptr<TmuxSession> start_viewer(std::uint16_t port, const std::string& options = "",
                                              int width = 120, int height = 40) {
        return start_in_tmux(viewer_command(port, options), width, height);
    }

    // The viewer's command line, and what the shell prints after it.
    std::string viewer_command(std::uint16_t port, const std::string& options) const {
        const std::string server = "ws://127.0.0.1:" + std::to_string(port);
        return std::string(BOOKWATCH_BINARY) + " ABAT --remote " + server +
               "/api/ws/l2 --luld-ws-url " + server + "/api/ws/luld --log-file " + log_path() +
               " " + options + AFTER_EXIT;
    }

    std::unique_ptr<TmuxSession> start_in_tmux(const std::string& command, int width = 120,
                                               int height = 40) {
        testing::TmuxOptions tmux;
        tmux.width = width;
        tmux.height = height;
        tmux.env = {
            {"HOME", home_.path().string()}, {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}};
        return std::make_unique<TmuxSession>(command, tmux);
    }

    std::unique_ptr<TmuxSession> start_viewer(const SimProcess& sim,
                                              const std::string& options = "", int width = 120,
                                              int height = 40) {
        return start_viewer(sim.port(), options, width, height);
    }

    // The viewer's process: the pane's shell runs it as its child.
    static int viewer_pid(const TmuxSession& viewer) {
        const std::string pane = std::to_string(viewer.pane_pid());
        const std::string children = read_file("/proc/" + pane + "/task/" + pane + "/children");
        const std::string first = children.substr(0, children.find(' '));
        return first.empty() ? -1 : std::stoi(first);
    }

    // Waits for the screen to show `text`; on failure the message shows the screen.
    void expect_screen_shows(const TmuxSession& viewer, const std::string& text,
                             std::chrono::milliseconds timeout = 10s) {
        EXPECT_TRUE(viewer.wait_for_text(text, timeout))
            << "waiting for \"" << text << "\"; the screen:\n"
            << viewer.screen();
    }

    // The shell prints the status and then the terminal's modes after the
    // viewer ends: echo and line mode must be back, the alternate screen left.
    void expect_restored_after_exit(const TmuxSession& viewer) {
        const bool printed = viewer.wait_for([](const std::string& s) {
            return s.find("EXIT=") != std::string::npos && has_line_matching(s, "^echo$") &&
                   has_line_matching(s, "^icanon$");
        });
        const std::string screen = viewer.screen();
        EXPECT_TRUE(printed) << screen;
        EXPECT_THAT(screen, HasSubstr("EXIT=0"));
        EXPECT_FALSE(viewer.alternate_screen());
    }

    TempDir home_;
};

TEST_F(ViewerEndToEnd, TheLiveBookTapeAndChartAppearAndMove) {
    auto sim = start_sim();
    auto viewer = start_viewer(*sim);
    expect_screen_shows(*viewer, "ABAT L2 | Depth: 15 | Spread: $");
    // Level rows: size, bar, price │ price, bar, size.
    ASSERT_TRUE(viewer->wait_for([](const std::string& s) {
        return has_line_matching(s, R"(^│ +\d+ +█* +\d+\.\d{2} │ \d+\.\d{2} +█+ +\d+)");
    })) << viewer->screen();
    // Venue rows and time-and-sales rows.
    ASSERT_TRUE(viewer->wait_for([](const std::string& s) {
        return has_line_matching(s, R"(\[[A-Z0-9 ]{4}\])") &&
               has_line_matching(s, R"(│ \d\d:\d\d:\d\d +\d+\.\d{2} +\d+  \S+)");
    })) << viewer->screen();
    expect_screen_shows(*viewer, " Pressure: ");
    expect_screen_shows(*viewer, " Vol: ");

    const std::string before = viewer->screen();
    EXPECT_TRUE(viewer->wait_for([&](const std::string& s) { return s != before; }, 5s));

    viewer->send_keys({"c"});
    expect_screen_shows(*viewer, "┌ Price ");
    viewer->send_keys({"c"});
    EXPECT_TRUE(viewer->wait_for([](const std::string& s) {
        return s.find("┌ Price ") == std::string::npos;
    })) << viewer->screen();

    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
}

TEST_F(ViewerEndToEnd, SwitchingSymbolsLeavesOneRelayConnection) {
    auto sim = start_sim();
    auto viewer = start_viewer(*sim);
    ASSERT_TRUE(sim->wait_for_line([](const std::string& l) { return l.ends_with(" ABAT"); }));
    const std::vector<std::string> symbols = {"MSFT", "IBM", "brk.b", "TSLA"};
    for (const std::string& symbol : symbols) {
        viewer->send_keys({"/"});
        expect_screen_shows(*viewer, " Symbol: _");
        viewer->type(symbol);
        viewer->send_keys({"Enter"});
        std::string upper = symbol;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        expect_screen_shows(*viewer, upper + " L2 | ");
        EXPECT_TRUE(sim->wait_for_line([&](const std::string& l) {
            return l.starts_with("subscribe ") && l.ends_with(" " + upper);
        })) << "the simulator saw no subscription to "
            << upper;
    }
    expect_screen_shows(*viewer, "TSLA L2 | Depth: ");
    // The earlier iterations' clients are gone: their connections closed.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (open_connections(*sim, "/api/ws/l2") != 1 &&
           std::chrono::steady_clock::now() < deadline) {
        sim->wait_for_line([](const std::string&) { return false; }, 100ms);
    }
    EXPECT_EQ(open_connections(*sim, "/api/ws/l2"), 1);
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
}

TEST_F(ViewerEndToEnd, LuldKeyOpensAndClosesTheBandsConnection) {
    auto sim = start_sim();
    auto viewer = start_viewer(*sim);
    expect_screen_shows(*viewer, "ABAT L2 | Depth: ");
    EXPECT_EQ(open_connections(*sim, "/api/ws/luld"), 0);

    viewer->send_keys({"l"});
    ASSERT_TRUE(
        sim->wait_for_line([](const std::string& l) { return l.ends_with(" /api/ws/luld"); }));
    ASSERT_TRUE(viewer->wait_for([](const std::string& s) {
        return has_line_matching(s, R"(^│ LULD: ▲\d+\.\d{2} / ▼\d+\.\d{2})");
    })) << viewer->screen();

    viewer->send_keys({"l"});
    const auto switched_off = std::chrono::steady_clock::now();
    const auto deadline = switched_off + 3s;
    while (open_connections(*sim, "/api/ws/luld") != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        sim->wait_for_line([](const std::string&) { return false; }, 50ms);
    }
    EXPECT_EQ(open_connections(*sim, "/api/ws/luld"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - switched_off, 2s);  // "about a second"
    EXPECT_TRUE(viewer->wait_for(
        [](const std::string& s) { return s.find(" LULD: ") == std::string::npos; }));
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
}

TEST_F(ViewerEndToEnd, SettingsEditorSavesAnOwnerOnlyFileAndMasksTheKey) {
    auto sim = start_sim();
    auto viewer = start_viewer(*sim);
    expect_screen_shows(*viewer, "ABAT L2 | ");
    viewer->send_keys({"o"});
    expect_screen_shows(*viewer, "┌ Settings ");
    for (int i = 0; i < 9; ++i) {
        viewer->send_keys({"BSpace"});
    }
    viewer->type("gw.local");
    viewer->send_keys({"Tab"});
    for (int i = 0; i < 5; ++i) {
        viewer->send_keys({"BSpace"});
    }
    viewer->type("4002");
    viewer->send_keys({"Tab"});
    viewer->type("s3cr3t");
    expect_screen_shows(*viewer, "API Key    ******_");
    EXPECT_THAT(viewer->screen(), Not(HasSubstr("s3cr3t")));
    viewer->send_keys({"Enter"});

    const auto settings = home_ / ".config/kestrane/bookwatch-tui.json";
    ASSERT_TRUE(viewer->wait_for([&](const std::string&) {
        return std::filesystem::exists(settings);
    })) << viewer->screen();
    EXPECT_EQ(read_file(settings),
              "{\n  \"host\": \"gw.local\",\n  \"port\": 4002,\n  \"api_key\": \"s3cr3t\"\n}");
    struct stat info {};
    ASSERT_EQ(::stat(settings.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    // The viewer starts again with the saved settings in force.
    expect_screen_shows(*viewer, "ABAT L2 | ");
    viewer->send_keys({"o"});
    expect_screen_shows(*viewer, "IBKR Host  gw.local_");
    viewer->send_keys({"Escape"});
    EXPECT_TRUE(viewer->wait_for(
        [](const std::string& s) { return s.find("┌ Settings") == std::string::npos; }));
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
    EXPECT_THAT(read_file(log_path()), Not(HasSubstr("s3cr3t")));
}

TEST_F(ViewerEndToEnd, LosingTheServerShowsDisconnectedAndTheBookComesBack) {
    auto sim = start_sim();
    const std::uint16_t port = sim->port();
    auto viewer = start_viewer(*sim);
    expect_screen_shows(*viewer, "ABAT L2 | Depth: ");

    sim.reset();  // killed
    expect_screen_shows(*viewer, "ABAT L2 | DISCONNECTED", 1500ms);

    sim = start_sim({}, port);
    expect_screen_shows(*viewer, "ABAT L2 | Depth: ", 8s);
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
}

TEST_F(ViewerEndToEnd, WithAnApiKeyOnBothSidesTheViewerConnectsAndNeverLogsTheKey) {
    auto sim = start_sim({"--api-key", "k3y-0f-test"});
    auto viewer = start_viewer(*sim, "--api-key k3y-0f-test --luld-enabled");
    expect_screen_shows(*viewer, "ABAT L2 | Depth: ");
    expect_screen_shows(*viewer, " LULD: ▲");
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
    const std::string log = read_file(log_path());
    EXPECT_THAT(log, HasSubstr("L2 WS connected, subscribed to ABAT"));
    EXPECT_THAT(log, Not(HasSubstr("k3y-0f-test")));
}

TEST_F(ViewerEndToEnd, AWrongKeyIsRefusedAndTheViewerKeepsTrying) {
    auto sim = start_sim({"--api-key", "right"});
    auto viewer = start_viewer(*sim, "--api-key wrong");
    expect_screen_shows(*viewer, "ABAT L2 | DISCONNECTED");
    EXPECT_TRUE(sim->wait_for_line([](const std::string& l) { return l.starts_with("refuse "); }));
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
}

TEST_F(ViewerEndToEnd, SigtermEndsTheViewerAndRestoresTheTerminal) {
    auto sim = start_sim();
    auto viewer = start_viewer(*sim);
    expect_screen_shows(*viewer, "ABAT L2 | ");
    viewer->send_keys({"?"});
    expect_screen_shows(*viewer, "┌ Keybindings ");
    const int pid = viewer_pid(*viewer);
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    expect_restored_after_exit(*viewer);
}

TEST_F(ViewerEndToEnd, EveryPopupOpensAndClosesOverTheMainScreen) {
    auto sim = start_sim();
    auto viewer = start_viewer(*sim);
    expect_screen_shows(*viewer, "ABAT L2 | ");
    viewer->send_keys({"h"});
    expect_screen_shows(*viewer, "Press any key to close");
    viewer->send_keys({"x"});
    EXPECT_TRUE(viewer->wait_for(
        [](const std::string& s) { return s.find("┌ Keybindings") == std::string::npos; }));
    viewer->send_keys({"s"});
    expect_screen_shows(*viewer, "┌ Change Symbol ");
    viewer->send_keys({"Escape"});
    EXPECT_TRUE(viewer->wait_for(
        [](const std::string& s) { return s.find("┌ Change Symbol") == std::string::npos; }));
    viewer->send_keys({"o"});
    expect_screen_shows(*viewer, "┌ Settings ");
    viewer->send_keys({"Escape"});
    EXPECT_TRUE(viewer->wait_for(
        [](const std::string& s) { return s.find("┌ Settings") == std::string::npos; }));
    viewer->send_keys({"-", "-"});
    expect_screen_shows(*viewer, "ABAT L2 | Depth: 13 | ");
    viewer->send_keys({"C-c"});
    expect_restored_after_exit(*viewer);
}

// At 80 × 24 the help's last keys lie below its box: the arrow and page keys
// bring them into view and leave it open; any other key closes it.
TEST_F(ViewerEndToEnd, TheHelpScrollsOnASmallScreen) {
    auto sim = start_sim();
    auto viewer = start_viewer(*sim, "", 80, 24);
    expect_screen_shows(*viewer, "ABAT L2 | ");
    viewer->send_keys({"?"});
    expect_screen_shows(*viewer, "─ ↓ more ─┘");
    EXPECT_THAT(viewer->screen(), Not(HasSubstr("Trade detail")));
    viewer->send_keys({"Down"});
    expect_screen_shows(*viewer, "─ ↑↓ more ─┘");
    viewer->send_keys({"PageDown"});
    expect_screen_shows(*viewer, "─ ↑ more ─┘");
    expect_screen_shows(*viewer, "│  t       Trade detail            │");
    viewer->send_keys({"Up"});
    expect_screen_shows(*viewer, "─ ↑↓ more ─┘");
    viewer->send_keys({"q"});
    EXPECT_TRUE(viewer->wait_for(
        [](const std::string& s) { return s.find("┌ Keybindings") == std::string::npos; }));
    expect_screen_shows(*viewer, "ABAT L2 | ");
    viewer->send_keys({"C-c"});
    expect_restored_after_exit(*viewer);
}

// The screen without the live feed's rate on the top border, which goes on
// counting while the content is paused, nor the border's dashes before it,
// which are as many as the rate's digits leave room for.
std::string without_feed_rate(const std::string& screen) {
    static const std::regex rate(R"((?:─)* ● LIVE [0-9.]+[kM]?/s)");
    return std::regex_replace(screen, rate, "● LIVE");
}

// The trader's views: a pause freezes the screen's content while the market
// goes on behind it, through a resize and a popup, and the live screen is
// back at once; the ladder's views change its header and rows.
TEST_F(ViewerEndToEnd, PauseFreezesTheScreenAndTheViewsReshapeTheLadder) {
    auto sim = start_sim();
    auto viewer = start_viewer(*sim);
    expect_screen_shows(*viewer, "ABAT L2 | Depth: 15 | Spread: $");
    expect_screen_shows(*viewer, " mid ");

    viewer->send_keys({"Space"});
    expect_screen_shows(*viewer, " PAUSED ");
    const std::string paused = without_feed_rate(viewer->screen());
    // The simulator changes the book many times a second; nothing moves but
    // the feed's rate.
    EXPECT_FALSE(viewer->wait_for(
        [&](const std::string& s) { return without_feed_rate(s) != paused; }, 1500ms))
        << viewer->screen();
    viewer->resize(100, 30);
    // Redrawn at the new size from the frozen frame: its last row is the
    // box's bottom border (tmux shows the old screen cut to size first), and
    // the same at two looks in a row.
    std::string resized;
    EXPECT_TRUE(viewer->wait_for([&](const std::string& s) {
        const bool settled = without_feed_rate(s) == resized;
        resized = without_feed_rate(s);
        const auto last_row = s.find_last_of('\n', s.size() - 2);
        const bool bottom_border = s.compare(last_row + 1, std::string("└").size(), "└") == 0;
        return settled && bottom_border && s.find(" PAUSED ") != std::string::npos;
    })) << viewer->screen();
    // At 100 columns the views' keys follow the help's own lines, scrolled to.
    viewer->send_keys({"?"});
    expect_screen_shows(*viewer, "─ ↓ more ─┘");
    viewer->send_keys({"PageDown"});
    expect_screen_shows(*viewer, "Pause the screen");
    viewer->send_keys({"x"});
    EXPECT_TRUE(viewer->wait_for([&](const std::string& s) {
        return without_feed_rate(s) == resized;
    })) << viewer->screen();

    viewer->send_keys({"Space"});
    EXPECT_TRUE(viewer->wait_for([](const std::string& s) {
        return s.find(" PAUSED ") == std::string::npos;
    })) << viewer->screen();
    const std::string live = viewer->screen();
    EXPECT_TRUE(viewer->wait_for([&](const std::string& s) { return s != live; }, 5s));

    viewer->send_keys({"a"});
    expect_screen_shows(*viewer, "Cum  Bar");
    viewer->send_keys({"g"});
    expect_screen_shows(*viewer, "Price ×5");
    viewer->send_keys({"v"});
    EXPECT_TRUE(viewer->wait_for([](const std::string& s) {
        return !has_line_matching(s, R"(\[[A-Z0-9 ]{4}\])");
    })) << viewer->screen();
    // A new symbol starts with the plain view.
    viewer->send_keys({"/"});
    viewer->type("ABAT");
    viewer->send_keys({"Enter"});
    expect_screen_shows(*viewer, "     Size  Bar          Price");
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
}

// A pause freezes the content, not the border: the feed's health and the
// LULD mark go on telling how things are now.
TEST_F(ViewerEndToEnd, APausedScreenKeepsItsBordersBadgesLive) {
    auto sim = start_sim();
    auto viewer = start_viewer(*sim);
    ASSERT_TRUE(viewer->wait_for([](const std::string& s) {
        return has_line_matching(s, R"(● LIVE \d+(\.\d)?k?/s ─┐)") &&
               s.find("ABAT L2 | Depth: ") != std::string::npos;
    })) << viewer->screen();
    viewer->send_keys({"Space"});
    expect_screen_shows(*viewer, " PAUSED ");

    sim.reset();  // killed
    ASSERT_TRUE(viewer->wait_for([](const std::string& s) {
        return has_line_matching(
            s, R"(● DISCONNECTED · [a-z ]+ · (retry [1-5]s|connecting) ─ PAUSED ─┐)");
    })) << viewer->screen();
    // The content is the frame the pause kept.
    EXPECT_THAT(viewer->screen(), HasSubstr("ABAT L2 | Depth: "));
    EXPECT_THAT(viewer->screen(), Not(HasSubstr("ABAT L2 | DISCONNECTED")));
    viewer->send_keys({"l"});
    ASSERT_TRUE(viewer->wait_for([](const std::string& s) {
        return has_line_matching(s, R"( ─ PAUSED ─ LULD ● ─┐)");
    })) << viewer->screen();

    viewer->send_keys({"Space"});
    expect_screen_shows(*viewer, "ABAT L2 | DISCONNECTED");
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
}

// --record writes the session as it is received: the first line names the
// format and the symbol, then the connection and every message, each a line;
// the mark on the border says it is recording.
TEST_F(ViewerEndToEnd, RecordingWritesEveryMessageAndShowsTheMark) {
    auto sim = start_sim();
    const auto recording = home_.path() / "session.jsonl";
    auto viewer = start_viewer(*sim, "--record " + recording.string());
    expect_screen_shows(*viewer, "ABAT L2 | Depth: 15 | Spread: $");
    expect_screen_shows(*viewer, "● REC");
    // A second symbol, so the switch is recorded too.
    viewer->send_keys({"/"});
    viewer->type("MSFT");
    viewer->send_keys({"Enter"});
    expect_screen_shows(*viewer, "MSFT L2 | Depth: 15 | Spread: $");
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);

    std::istringstream lines(read_file(recording));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_THAT(line, ::testing::StartsWith(R"({"bookwatch_recording":1,"symbol":"ABAT",)"));
    int l2_messages = 0;
    bool connected = false;
    bool switched = false;
    while (std::getline(lines, line)) {
        EXPECT_THAT(line, ::testing::StartsWith(R"({"t":)"));
        connected =
            connected || line.find(R"("feed":"l2","event":"connected")") != std::string::npos;
        switched =
            switched || line.find(R"("event":"symbol","symbol":"MSFT")") != std::string::npos;
        if (line.find(R"("feed":"l2","text":)") != std::string::npos) {
            ++l2_messages;
        }
    }
    EXPECT_TRUE(connected);
    EXPECT_TRUE(switched);
    EXPECT_GT(l2_messages, 3);
}

// The viewer on a recording, in a 120 × 40 terminal whose clock is UTC.
std::unique_ptr<TmuxSession> start_replay(const std::filesystem::path& recording,
                                          const std::filesystem::path& home) {
    const std::string command = std::string(BOOKWATCH_BINARY) + " --replay " + recording.string() +
                                " --log-file " + (home / "replay.log").string() + AFTER_EXIT;
    testing::TmuxOptions tmux;
    tmux.width = 120;
    tmux.height = 40;
    tmux.env = {
        {"HOME", home.string()}, {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"TZ", "UTC"}};
    return std::make_unique<TmuxSession>(command, tmux);
}

// What a replay must show as the live session did: every line below the top
// border (whose badges differ), but for the statistics' line (Z, Delta and
// Ticks are sampled at the frames' times, not the data's) and the key hints
// (a replay's differ), of whose line the right column is kept.
std::vector<std::string> market_lines(const std::string& screen) {
    std::vector<std::string> lines;
    std::istringstream in(screen);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.find("Pressure:") != std::string::npos) {
            continue;
        }
        if (line.find(" q quit") != std::string::npos) {
            line.erase(0, line.find("││"));
        }
        lines.push_back(line);
    }
    return lines;
}

// The recorded updates' count on the screen.
int shown_updates(const std::string& screen) {
    std::smatch updates;
    if (!std::regex_search(screen, updates, std::regex(R"(Updates: (\d+))"))) {
        return -1;
    }
    return std::stoi(updates[1]);
}

// The screen once its market lines have stayed the same for several idle
// redraws (one each 100 ms), so that no change on its way is missed.
std::string settled_screen(const TmuxSession& viewer) {
    constexpr auto HOLD = 500ms;
    std::string last = viewer.screen();
    auto since = std::chrono::steady_clock::now();
    const bool settled = viewer.wait_for([&](const std::string& s) {
        const auto now = std::chrono::steady_clock::now();
        if (market_lines(std::exchange(last, s)) != market_lines(s)) {
            since = now;
        }
        return now - since >= HOLD;
    });
    EXPECT_TRUE(settled) << last;
    return last;
}

// A session recorded from the simulator through the viewer, then replayed:
// the replay ends on the screen the live session ended on (book, venues,
// tape, volume, the symbol switch, the link's loss).
TEST_F(ViewerEndToEnd, AReplayEndsOnTheScreenTheLiveSessionEndedOn) {
    auto sim = start_sim();
    const auto recording = home_.path() / "session.jsonl";
    auto viewer = start_viewer(*sim, "--luld-enabled --record " + recording.string());
    // Each symbol for a couple of seconds, so that the replay, whose clock
    // runs from its start, still shows the first when its screen is up.
    const auto a_while = [](const std::string& s) { return shown_updates(s) > 120; };
    expect_screen_shows(*viewer, "ABAT L2 | Depth: 15 | Spread: $");
    expect_screen_shows(*viewer, "LULD: ▲");
    ASSERT_TRUE(viewer->wait_for(a_while)) << viewer->screen();
    viewer->send_keys({"/"});
    viewer->type("MSFT");
    viewer->send_keys({"Enter"});
    expect_screen_shows(*viewer, "MSFT L2 | Depth: 15 | Spread: $");
    ASSERT_TRUE(viewer->wait_for(a_while)) << viewer->screen();
    // The feeds end with the simulator: each link's loss reaches the screen
    // on its own frame, up to an idle redraw apart, and then the screen
    // stays as it is.
    sim.reset();
    expect_screen_shows(*viewer, "MSFT L2 | DISCONNECTED");
    expect_screen_shows(*viewer, "LULD: connecting...");
    const std::string live = settled_screen(*viewer);
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);

    auto replay = start_replay(recording, home_.path());
    expect_screen_shows(*replay, "ABAT L2 | Depth: 15 | Spread: $");
    expect_screen_shows(*replay, "REPLAY END", 60s);
    // The last frame may still be on its way when the badge first shows.
    EXPECT_TRUE(replay->wait_for([&live](const std::string& s) {
        return market_lines(s) == market_lines(live);
    })) << "live:\n"
        << live << "replay:\n"
        << replay->screen();
    replay->send_keys({"q"});
    expect_restored_after_exit(*replay);
    const std::string log = read_file(home_ / "replay.log");
    EXPECT_THAT(log, HasSubstr("Switching symbol: ABAT -> MSFT"));
    EXPECT_THAT(log, HasSubstr("Replay of " + recording.string() + " ended"));
}

// A recording into a pipe whose reader ends (here bash's process
// substitution, as in `--record >(zstd > FILE)`): the recording stops with
// one ERROR line and its mark says so, while the feeds and the screen go on
// and the viewer ends as always.
TEST_F(ViewerEndToEnd, ARecordingPipeWhoseReaderEndsStopsTheRecordingAlone) {
    auto sim = start_sim();
    const auto first_line = home_ / "first-line";
    const auto script = home_ / "record-into-a-pipe.sh";
    testing::write_file(script, viewer_command(sim->port(), "--record >(exec head -n 1 > " +
                                                                first_line.string() + ")") +
                                    "\n");
    auto viewer = start_in_tmux("bash " + script.string());
    expect_screen_shows(*viewer, "ABAT L2 | Depth: 15 | Spread: $");
    expect_screen_shows(*viewer, "REC ✗");
    const int stopped_at = shown_updates(viewer->screen());
    EXPECT_TRUE(viewer->wait_for([stopped_at](const std::string& s) {
        return shown_updates(s) > stopped_at + 10;
    })) << viewer->screen();
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
    EXPECT_THAT(read_file(first_line), ::testing::StartsWith(R"({"bookwatch_recording":1,)"));
    std::vector<std::string> errors;
    std::istringstream log(read_file(home_ / "viewer.log"));
    for (std::string line; std::getline(log, line);) {
        if (line.find(" ERROR ") != std::string::npos) {
            errors.push_back(line);
        }
    }
    EXPECT_THAT(errors, ::testing::ElementsAre(::testing::MatchesRegex(
                            ".* ERROR bookwatch_tui: Recording to /dev/fd/[0-9]+ stopped: "
                            "cannot write the recording: Broken pipe")));
}

// Whether a pipe has no room left for another page, seen from a writer's end.
bool full(int write_end) {
    pollfd room{write_end, POLLOUT, 0};
    return ::poll(&room, 1, 0) == 0;
}

// A recording into a pipe whose reader lives on but never reads: once the
// pipe is full the recorder's writer waits, and at the quit the viewer waits
// for the reader a second at most, so the shell gets the terminal back
// (expect_restored_after_exit waits 10 s for the prompt's lines) and the log
// says why the recording stopped.
TEST_F(ViewerEndToEnd, QuittingEndsTheViewerThoughTheRecordingsReaderNeverReads) {
    // Ten times the usual rate: the pipe is full within seconds.
    auto sim = start_sim({"--rate", "400"});
    const auto fifo = home_ / "never-read";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // The test's own writer's end, which shows when the FIFO is full.
    UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(reader.get(), 0);
    ASSERT_GE(writer.get(), 0);
    struct Case {
        std::string name;
        std::string record;  // what --record is given
        std::string logged;  // the name the log gives it, as a pattern
        std::function<bool(const std::string& screen)> full;
    };
    const Case cases[] = {
        // Each recorded update takes over 100 bytes: far more than the pipe holds.
        {"a process substitution", ">(exec sleep 1000)", "/dev/fd/[0-9]+",
         [](const std::string& screen) { return shown_updates(screen) > 1000; }},
        {"a FIFO", fifo.string(), fifo.string(),
         [&writer](const std::string&) { return full(writer.get()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto script = home_ / "record-into-a-pipe.sh";
        testing::write_file(script, viewer_command(sim->port(), "--record " + c.record) + "\n");
        auto viewer = start_in_tmux("bash " + script.string());
        expect_screen_shows(*viewer, "ABAT L2 | Depth: 15 | Spread: $");
        EXPECT_TRUE(viewer->wait_for(c.full, 60s)) << viewer->screen();
        viewer->send_keys({"q"});
        expect_restored_after_exit(*viewer);
        std::vector<std::string> errors;
        std::istringstream log(read_file(home_ / "viewer.log"));
        for (std::string line; std::getline(log, line);) {
            if (line.find(" ERROR ") != std::string::npos) {
                errors.push_back(line);
            }
        }
        EXPECT_THAT(errors, ::testing::ElementsAre(::testing::MatchesRegex(
                                ".* ERROR bookwatch_tui: Recording to " + c.logged +
                                " stopped: its reader did not take what was written")));
    }
    // The FIFO's reader has what the pipe took, from the first line on.
    writer.close();
    ASSERT_EQ(::fcntl(reader.get(), F_SETFL, 0), 0);  // reads wait for the viewer's end
    std::string taken;
    std::array<char, 4096> chunk{};
    for (ssize_t got = 0; (got = ::read(reader.get(), chunk.data(), chunk.size())) > 0;) {
        taken.append(chunk.data(), static_cast<std::size_t>(got));
    }
    EXPECT_THAT(taken, ::testing::StartsWith(R"({"bookwatch_recording":1,"symbol":"ABAT",)"));
}

// The replay's keys: pause, jump and step move through the records one
// known step at a time; the speed shows on the badge with the recorded
// clock; the symbol, settings and LULD keys do nothing.
TEST_F(ViewerEndToEnd, TheReplayKeysPauseStepJumpAndChangeTheSpeed) {
    // One depth update a second for a minute, from 09:31:00 UTC on.
    std::string text =
        R"({"bookwatch_recording":1,"symbol":"ABAT","started":"2026-12-17T09:31:00.000Z"})"
        "\n"
        R"({"t":0,"feed":"l2","event":"connected"})"
        "\n";
    for (int second = 0; second <= 60; ++second) {
        text +=
            R"({"t":)" + std::to_string(second * 1'000'000'000LL) + R"(,"feed":"l2","text":)" +
            R"("{\"type\":\"depth\",\"position\":0,\"operation\":0,\"side\":\"bid\",\"price\":10,\"size\":)" +
            std::to_string(second + 1) + R"(}"})" + "\n";
    }
    const auto recording = home_.path() / "minute.jsonl";
    testing::write_file(recording, text);
    auto replay = start_replay(recording, home_.path());
    expect_screen_shows(*replay, "REPLAY 1× 09:31:0");
    expect_screen_shows(*replay, "Space pause │ . step │ > < speed │ ] +10 s │");
    replay->send_keys({"Space"});
    expect_screen_shows(*replay, "─ PAUSED ─ REPLAY 1× 09:31:0");
    int before = -1;
    ASSERT_TRUE(replay->wait_for([&before](const std::string& s) {
        return std::exchange(before, shown_updates(s)) == shown_updates(s);
    }));
    replay->send_keys({"]"});
    EXPECT_TRUE(replay->wait_for([&](const std::string& s) {
        return shown_updates(s) == before + 10;
    })) << replay->screen();
    replay->send_keys({"."});
    EXPECT_TRUE(replay->wait_for([&](const std::string& s) {
        return shown_updates(s) == before + 11;
    })) << replay->screen();
    replay->send_keys({">"});
    expect_screen_shows(*replay, "PAUSED ─ REPLAY 2× 09:31:");
    replay->send_keys({"<", "<", "<", "<"});
    expect_screen_shows(*replay, "PAUSED ─ REPLAY 0.25× 09:31:");
    replay->send_keys({"/", "o", "l"});
    replay->send_keys({">", ">", ">", ">", ">", ">", ">", ">", ">", ">"});
    expect_screen_shows(*replay, "PAUSED ─ REPLAY max ");
    EXPECT_THAT(replay->screen(), Not(HasSubstr("Change Symbol")));
    EXPECT_THAT(replay->screen(), Not(HasSubstr("Settings")));
    EXPECT_THAT(replay->screen(), Not(HasSubstr("LULD")));
    EXPECT_EQ(shown_updates(replay->screen()), before + 11);
    replay->send_keys({"Space"});
    expect_screen_shows(*replay, "REPLAY END");
    // The end shows once the task has handed on its last message; the
    // frame after the consumers have applied it shows the whole minute.
    EXPECT_TRUE(replay->wait_for([](const std::string& s) { return shown_updates(s) == 61; }))
        << replay->screen();
    replay->send_keys({"q"});
    expect_restored_after_exit(*replay);
}

// With BOOKWATCH_E2E_CAPTURES set to a folder, a screen is kept there as
// <name>.txt, to be looked at by a person.
void keep_capture(const std::string& name, const std::string& screen) {
    if (const char* folder = std::getenv("BOOKWATCH_E2E_CAPTURES"); folder != nullptr && *folder) {
        testing::write_file(std::filesystem::path(folder) / (name + ".txt"), screen);
    }
}

// A whole ladder row: size, bar, price │ price, bar, size; the ask size
// not cut.
constexpr const char* WHOLE_LADDER_ROW = R"(^│ +\d+ +(█)* +\d+\.\d{2} │ \d+\.\d{2} +(█)+ +\d+ +│)";

TEST_F(ViewerEndToEnd, TheHealthBadgeFollowsTheFeedAt80x24) {
    auto sim = start_sim();
    const std::uint16_t port = sim->port();
    auto viewer = start_viewer(*sim, "", 80, 24);
    ASSERT_TRUE(viewer->wait_for([](const std::string& s) {
        return has_line_matching(s, R"(^┌ ABAT L2 Book (─)+ ● LIVE \d+(\.\d)?k?/s ─┐$)") &&
               has_line_matching(s, WHOLE_LADDER_ROW) && has_line_matching(s, "Updates: \\d+");
    })) << viewer->screen();
    keep_capture("80x24-live", viewer->screen());

    sim.reset();  // killed: the attempts are refused from now on
    ASSERT_TRUE(viewer->wait_for([](const std::string& s) {
        return has_line_matching(s, R"(● DISCONNECTED · refused · retry [1-5]s ─┐$)");
    })) << viewer->screen();
    keep_capture("80x24-disconnected", viewer->screen());
    // The countdown runs.
    const std::string before = viewer->screen();
    EXPECT_TRUE(viewer->wait_for([&](const std::string& s) {
        return s != before &&
               has_line_matching(s, R"(● DISCONNECTED · refused · (retry [1-5]s|connecting))");
    })) << viewer->screen();

    sim = start_sim({}, port);
    ASSERT_TRUE(viewer->wait_for(
        [](const std::string& s) { return s.find("● LIVE ") != std::string::npos; }, 10s))
        << viewer->screen();
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
}

// The relay answers the subscription with one snapshot and then says nothing,
// while the connection stays open; the LULD connection is just held open.
boost::asio::awaitable<void> one_snapshot_then_silence(ServerConnection& connection) {
    if (!connection.target().starts_with("/api/ws/l2")) {
        co_return;
    }
    co_await connection.receive();  // the subscription
    co_await connection.send_text(
        R"({"type":"snapshot","bids":[{"position":0,"price":10.5,"size":100}],)"
        R"("asks":[{"position":0,"price":10.6,"size":200}]})");
}

TEST_F(ViewerEndToEnd, AFeedThatGoesQuietTurnsStale) {
    WsTestServer server(one_snapshot_then_silence);
    auto viewer = start_viewer(server.port(), "--luld-enabled");
    expect_screen_shows(*viewer, "ABAT L2 | Depth: ");
    ASSERT_TRUE(viewer->wait_for(
        [](const std::string& s) {
            return has_line_matching(s, R"(● STALE [5-9]s ─ LULD ● ─┐┌ T&S )");
        },
        15s))
        << viewer->screen();
    keep_capture("120x40-stale", viewer->screen());
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
}

// A key holding "#", "&", "=", a space and "%" reaches both endpoints whole,
// as the value of one api_key parameter, and the log shows none of it.
TEST_F(ViewerEndToEnd, AKeyOfAnyCharactersIsSentEncodedAndNeverLogged) {
    WsTestServer server(one_snapshot_then_silence);
    auto viewer =
        start_viewer(server.port(), "--luld-enabled --api-key 'Kq7Zp#Wv3&symbol=Jx8 Yt%'");
    expect_screen_shows(*viewer, "ABAT L2 | Depth: ");
    ASSERT_TRUE(server.wait_for_websockets(2)) << viewer->screen();
    const std::vector<std::string> targets = server.targets();
    const std::string encoded = "?api_key=Kq7Zp%23Wv3%26symbol%3DJx8%20Yt%25";
    EXPECT_THAT(targets, ::testing::Contains("/api/ws/l2" + encoded));
    EXPECT_THAT(targets, ::testing::Contains("/api/ws/luld" + encoded));
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
    const std::string log = read_file(log_path());
    EXPECT_THAT(log, HasSubstr("L2 WS connected, subscribed to ABAT"));
    EXPECT_THAT(log, HasSubstr("LULD WS connected, subscribed to ABAT"));
    for (const std::string part : {"Kq7Zp", "Wv3", "Jx8", "Yt"}) {
        EXPECT_THAT(log, Not(HasSubstr(part))) << log;
    }
}

// The relay names venues and the company with characters that the
// terminal counts as wide (U+4DC0, U+3248) or as one column (U+0600, a
// mark that other tables count as none).
boost::asio::awaitable<void> names_of_every_width(ServerConnection& connection) {
    if (!connection.target().starts_with("/api/ws/l2")) {
        co_return;
    }
    co_await connection.receive();  // the subscription
    co_await connection.send_text(
        R"({"type":"contract_info","long_name":"\u4dc0\u4dc1 Hexagram \u3248 Holdings",)"
        R"("industry":"\u0600Ind","category":"Cat\u4dff"})");
    co_await connection.send_text(
        R"({"type":"snapshot","bids":[)"
        R"({"position":0,"price":10.5,"size":100,"exchange":"\u4dc0\u4dc1X"},)"
        R"({"position":1,"price":10.5,"size":100,"exchange":"\u0600\u0601AB"}],)"
        R"("asks":[{"position":0,"price":10.6,"size":200,"exchange":"\u324f\u06ddYZ"},)"
        R"({"position":1,"price":10.6,"size":200,"exchange":"\u08e2\u4dffW"}]})");
    for (int size = 1;; ++size) {
        co_await connection.send_text(R"({"type":"trade","time":"09:30:01","price":10.55,"size":)" +
                                      std::to_string(size) + R"(,"exchange":"\u4dc2\u08e2Q"})");
        co_await connection.pause(200ms);
    }
}

// The columns of the vertical borders in `line`, counted as the terminal
// counts them (wcwidth() in C.UTF-8).
std::vector<int> border_columns(const std::string& line) {
    static const locale_t utf8 = ::newlocale(LC_ALL_MASK, "C.UTF-8", locale_t{});
    const locale_t before = ::uselocale(utf8);
    std::vector<int> columns;
    std::mbstate_t state{};
    int column = 0;
    std::string_view rest = line;
    while (!rest.empty()) {
        wchar_t wc = 0;
        const std::size_t n = std::mbrtowc(&wc, rest.data(), rest.size(), &state);
        if (n == 0 || n > rest.size()) {
            break;
        }
        if (wc == L'│') {
            columns.push_back(column);
        }
        column += std::max(::wcwidth(wc), 0);
        rest.remove_prefix(n);
    }
    ::uselocale(before);
    return columns;
}

// Glyphs that the terminal draws wider or narrower than the screen code
// counted them shift the rest of their row: the ladder's divider moves and a
// box's border is overwritten.
TEST_F(ViewerEndToEnd, NamesOfEveryWidthLeaveTheBordersInPlace) {
    WsTestServer server(names_of_every_width);
    auto viewer = start_viewer(server.port());
    // The venue rows, and the tape after it has scrolled a few times.
    const std::regex fifth_print(R"(10\.55 +5 )");
    ASSERT_TRUE(viewer->wait_for([&](const std::string& s) {
        return s.find("Hexagram") != std::string::npos && s.find("YZ") != std::string::npos &&
               std::regex_search(s, fifth_print);
    })) << viewer->screen();
    const std::string screen = viewer->screen();
    std::istringstream in(screen);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 3U) << screen;
    const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Size  Bar") != std::string::npos;
    });
    ASSERT_NE(header, lines.end()) << screen;
    const std::vector<int> with_divider = border_columns(*header);
    const std::vector<int> boxes_only = border_columns(lines[1]);
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        SCOPED_TRACE(line);
        const std::string ladder = line.substr(0, line.find("││"));  // the left box
        const bool ladder_row = ladder.find(" Price ") != std::string::npos ||
                                ladder.find(" 10.") != std::string::npos ||
                                ladder.find(" [") != std::string::npos;
        if (ladder_row) {
            EXPECT_EQ(border_columns(line), with_divider);
        } else if (line.find("+/- depth") == std::string::npos) {
            EXPECT_EQ(border_columns(line), boxes_only);
        }
    }
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
}

// The relay moves the best bid's size in pairs of updates 30 ms apart, then
// rests: 300, then 600 and 900, then 300 again, and so on.
boost::asio::awaitable<void> bid_size_in_pairs(ServerConnection& connection) {
    if (!connection.target().starts_with("/api/ws/l2")) {
        co_return;
    }
    co_await connection.receive();  // the subscription
    co_await connection.send_text(
        R"({"type":"snapshot","bids":[{"position":0,"price":10.0,"size":300}],)"
        R"("asks":[{"position":0,"price":10.02,"size":200}]})");
    const auto bid_size = [](int size) {
        return R"({"type":"depth","position":0,"operation":1,"side":"bid","price":10.0,"size":)" +
               std::to_string(size) + "}";
    };
    for (;;) {
        co_await connection.pause(170ms);
        co_await connection.send_text(bid_size(600));
        co_await connection.pause(30ms);
        co_await connection.send_text(bid_size(900));
        co_await connection.pause(170ms);
        co_await connection.send_text(bid_size(300));
    }
}

// Every screen shows the pressure of the ladder drawn beside it (bid size
// over the ask's 200), however soon one update follows another.
TEST_F(ViewerEndToEnd, ThePressureIsNeverOlderThanTheLadderBesideIt) {
    WsTestServer server(bid_size_in_pairs);
    auto viewer = start_viewer(server.port());
    expect_screen_shows(*viewer, "ABAT L2 | Depth: ");
    const std::regex bid_row(R"(│ +(\d+) (?:█| )+ 10\.00 │ 10\.02 )");
    const std::regex pressure(R"(Pressure: (\d+\.\d\d))");
    int looked = 0;
    std::vector<std::string> stale;
    viewer->wait_for(
        [&](const std::string& s) {
            std::smatch row, shown;
            if (!std::regex_search(s, row, bid_row) || !std::regex_search(s, shown, pressure)) {
                return false;
            }
            ++looked;
            const std::map<std::string, std::string> pressure_of = {
                {"300", "1.50"}, {"600", "3.00"}, {"900", "4.50"}};
            const auto expected = pressure_of.find(row[1].str());
            if (expected == pressure_of.end() || shown[1] != expected->second) {
                stale.push_back("bid " + row[1].str() + ", pressure " + shown[1].str());
            }
            return false;
        },
        4s);
    EXPECT_GT(looked, 10) << viewer->screen();
    EXPECT_THAT(stale, ::testing::IsEmpty());
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
}

// A relay with a book far larger than any screen: 100 000 rows in three
// price levels a side, every row a venue of its own, sent in snapshots that
// each stay well below the message limit.
constexpr int HUGE_BOOK_ROWS = 100'000;
constexpr int HUGE_BOOK_SIDE = HUGE_BOOK_ROWS / 2;

boost::asio::awaitable<bool> send_a_huge_book(ServerConnection& connection) {
    if (!connection.target().starts_with("/api/ws/l2")) {
        co_return false;
    }
    co_await connection.receive();  // the subscription
    constexpr int PER_MESSAGE = 5'000;
    for (const std::string side : {"bids", "asks"}) {
        for (int first = 0; first < HUGE_BOOK_SIDE; first += PER_MESSAGE) {
            std::string text = R"({"type":"snapshot",")" + side + R"(":[)";
            for (int position = first; position < first + PER_MESSAGE; ++position) {
                const int level = position % 3;
                const std::string price = side == "bids" ? "10.0" + std::to_string(level)
                                                         : "10.1" + std::to_string(level);
                text += (position == first ? "" : ",") + std::string(R"({"position":)") +
                        std::to_string(position) + R"(,"price":)" + price + R"(,"size":)" +
                        std::to_string(100 + position % 7) + R"(,"exchange":"V)" +
                        std::to_string(position) + R"("})";
            }
            co_await connection.send_text(text + "]}");
        }
    }
    co_return true;
}

// The huge book, then nothing more.
boost::asio::awaitable<void> a_huge_book(ServerConnection& connection) {
    co_await send_a_huge_book(connection);
}

// The huge book, then this many changes of its bid rows' sizes as fast as
// the viewer takes them.
constexpr int HUGE_BOOK_CHANGES = 20'000;

boost::asio::awaitable<void> a_huge_book_then_changes(ServerConnection& connection) {
    if (!co_await send_a_huge_book(connection)) {
        co_return;
    }
    for (int i = 0; i < HUGE_BOOK_CHANGES; ++i) {
        const int position = i % HUGE_BOOK_SIDE;
        co_await connection.send_text(R"({"type":"depth","position":)" + std::to_string(position) +
                                      R"(,"operation":1,"side":"bid","price":10.0)" +
                                      std::to_string(position % 3) + R"(,"size":)" +
                                      std::to_string(200 + i % 50) + R"(,"exchange":"V)" +
                                      std::to_string(position) + R"("})");
    }
}

// How long the huge book's viewer may take from a key to its end: the frame
// under way when the key comes, then the way out. A sanitized or unoptimised
// build draws that frame some 25 times slower (a quarter of a second, more
// on a busy machine) and spends tens of milliseconds leaving, so it gets the
// bound such a frame needs, still far from a key that is never read.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOOKWATCH_SLOW_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
#define BOOKWATCH_SLOW_BUILD 1
#endif
#ifdef BOOKWATCH_SLOW_BUILD
constexpr std::chrono::milliseconds KEY_TO_END{2000};
#else
constexpr std::chrono::milliseconds KEY_TO_END{200};
#endif

// Keys are read whatever a frame costs, and a frame costs what the screen
// shows, not what the book holds: grouped, every venue of a level merged by
// name, the viewer still ends at once. The window runs from the moment tmux
// has taken the key to the moment the process is gone; getting the book
// there and the screen's answer to "g" take as long as they take.
TEST_F(ViewerEndToEnd, AHugeBookNeverKeepsAKeyWaiting) {
    WsTestServer server(a_huge_book);
    auto session = start_viewer(server.port());
    TmuxSession& viewer = *session;
    expect_screen_shows(viewer, "Updates: " + std::to_string(HUGE_BOOK_ROWS), 60s);
    viewer.send_keys({"g"});
    expect_screen_shows(viewer, "Price ×5", 10s);
    // Every level's first venue rows are on the screen.
    ASSERT_TRUE(viewer.wait_for([](const std::string& s) {
        return has_line_matching(s, R"(^│ +10[0-6] \[V\d+ *\] +│ +\[V\d+ *\] 10[0-6])");
    })) << viewer.screen();

    const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, viewer_pid(viewer), 0)));
    ASSERT_GE(process.get(), 0) << "pidfd_open: " << std::strerror(errno);
    const auto sending = std::chrono::steady_clock::now();
    viewer.send_keys({"q"});
    const auto taken = std::chrono::steady_clock::now();
    pollfd gone{process.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&gone, 1, 10'000), 1) << "the viewer did not end:\n" << viewer.screen();
    const auto ended = std::chrono::steady_clock::now();
    const auto in_ms = [](auto d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    EXPECT_LT(ended - taken, KEY_TO_END)
        << "from the key to the end: " << in_ms(ended - taken) << " ms (" << in_ms(ended - sending)
        << " ms with tmux's own start)";
    expect_restored_after_exit(viewer);
}

// The book's consumer waits while a frame holds the book: a frame that takes
// long is followed by as long a pause, so the changes of a huge book keep
// coming in however slow its frames are, grouped by name or not.
TEST_F(ViewerEndToEnd, AHugeBookKeepsComingInWhileItsFramesAreSlow) {
    WsTestServer server(a_huge_book_then_changes);
    auto viewer = start_viewer(server.port());
    expect_screen_shows(*viewer, "ABAT L2 | ");
    viewer->send_keys({"g"});
    expect_screen_shows(*viewer, "Price ×5", 60s);
    expect_screen_shows(*viewer, "Updates: " + std::to_string(HUGE_BOOK_ROWS + HUGE_BOOK_CHANGES),
                        60s);
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
}

TEST_F(ViewerEndToEnd, AWideTerminalKeepsTheSplitAndShowsTheBadge) {
    auto sim = start_sim();
    auto viewer = start_viewer(*sim, "--chart", 200, 60);
    ASSERT_TRUE(viewer->wait_for([](const std::string& s) {
        return has_line_matching(s, R"(^┌ ABAT L2 Book (─)+ ● LIVE \d+(\.\d)?k?/s ─┐┌ Price )") &&
               has_line_matching(s, R"(│ \d\d:\d\d:\d\d +\d+\.\d{2} +\d+  \S+)");
    })) << viewer->screen();
    keep_capture("200x60-live", viewer->screen());
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
}

// Wherever the time and sales shows, its prints have their time, price and
// size whole (then the exchange, or as much of it as fits); where they
// would not fit, the ladder box takes the whole width.
TEST_F(ViewerEndToEnd, TheTimeAndSalesShowsWholePrintsOrNotAtAll) {
    const std::string whole_print = R"(│ \d\d:\d\d:\d\d +\d+\.\d{2} +\d+(  [A-Z]*)? *│$)";
    auto sim = start_sim();
    auto viewer = start_viewer(*sim, "", 91, 24);
    ASSERT_TRUE(viewer->wait_for([&](const std::string& s) {
        return has_line_matching(s, "┌ T&S ") && has_line_matching(s, whole_print);
    })) << viewer->screen();
    viewer->resize(90, 24);
    ASSERT_TRUE(viewer->wait_for([](const std::string& s) {
        return s.find("T&S") == std::string::npos &&
               has_line_matching(s, R"(^┌ ABAT L2 Book (─)+ ● LIVE \d+(\.\d)?k?/s ─┐$)");
    })) << viewer->screen();
    viewer->resize(96, 24);
    ASSERT_TRUE(viewer->wait_for([&](const std::string& s) {
        return has_line_matching(s, "┌ T&S ") && has_line_matching(s, whole_print);
    })) << viewer->screen();
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
}

TEST_F(ViewerEndToEnd, ATooSmallTerminalSaysSoAndKeysStillWork) {
    auto sim = start_sim();
    auto viewer = start_viewer(*sim, "", 58, 20);
    expect_screen_shows(*viewer, "terminal too small: 58×20 (need 64×12)");
    keep_capture("58x20-too-small", viewer->screen());
    EXPECT_THAT(viewer->screen(), Not(HasSubstr("L2 Book")));
    viewer->send_keys({"q"});
    expect_restored_after_exit(*viewer);
}

}  // namespace
}  // namespace bookwatch
