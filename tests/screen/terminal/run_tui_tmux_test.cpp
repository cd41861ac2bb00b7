// The terminal loop of the real program in a real terminal (tmux): keys that
// terminals send as escape sequences, a settings save that fails, and being
// stopped and continued under a shell. No feed is needed for any of them, so
// the program points at a closed port on loopback.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/tmux_session.hpp"

namespace bookwatch {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::read_file;
using testing::TempDir;
using testing::TmuxSession;
using testing::write_file;

constexpr const char* CLOSED_PORT_URL = "ws://127.0.0.1:1";

class RunTuiInTmux : public ::testing::Test {
protected:
    std::string log_path() const { return (folder_.path() / "viewer.log").string(); }

    std::string viewer_command() const {
        return std::string(BOOKWATCH_BINARY) + " ABAT --remote " + CLOSED_PORT_URL +
               "/api/ws/l2 --luld-ws-url " + CLOSED_PORT_URL + "/api/ws/luld --log-file " +
               log_path();
    }

    static testing::TmuxOptions terminal_of(const std::string& home) {
        testing::TmuxOptions tmux;
        tmux.width = 80;
        tmux.height = 24;
        tmux.env = {{"HOME", home}, {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}};
        return tmux;
    }

    // Starts the viewer in an 80 × 24 terminal; `prefix` goes before the
    // command (e.g. "env -u HOME").
    std::unique_ptr<TmuxSession> start_viewer(const std::string& home,
                                              const std::string& prefix = "") {
        const std::string command =
            prefix + " " + viewer_command() + "; echo EXIT=$?; exec sleep 600";
        auto viewer = std::make_unique<TmuxSession>(command, terminal_of(home));
        EXPECT_TRUE(viewer->wait_for_text("ABAT L2 | ")) << viewer->screen();
        return viewer;
    }

    // An interactive shell with job control, in the same terminal, which
    // starts the viewer as its foreground job; `pid` becomes the viewer's.
    std::unique_ptr<TmuxSession> start_viewer_from_a_shell(int& pid) {
        auto shell =
            std::make_unique<TmuxSession>("exec env PS1='[shell]' bash --norc --noprofile -i",
                                          terminal_of(folder_.path().string()));
        EXPECT_TRUE(shell->wait_for_text("[shell]")) << shell->screen();
        shell->type(viewer_command());
        shell->send_keys({"Enter"});
        EXPECT_TRUE(shell->wait_for_text("ABAT L2 | ")) << shell->screen();
        pid = child_of(shell->pane_pid());
        EXPECT_GT(pid, 0);
        return shell;
    }

    // The viewer is back from a stop: on the alternate screen, drawn whole
    // (nothing of what the shell wrote is left), with grouping as it was.
    void expect_viewer_back_whole(const TmuxSession& shell) {
        EXPECT_TRUE(shell.wait_for([&shell](const std::string& s) {
            return shell.alternate_screen() && s.find("Stopped") == std::string::npos &&
                   s.find(" ABAT L2 | ") != std::string::npos &&
                   s.find("└──────") != std::string::npos;
        })) << shell.screen();
        EXPECT_THAT(shell.screen(), HasSubstr("     Size  Bar          Price │ Price "));
        EXPECT_FALSE(shell.cursor_visible());
        // In raw mode again: one key acts, without Enter.
        shell.send_keys({"g"});
        expect_screen_shows(shell, "Price ×5 │ Price ×5");
    }

    // "q" ends the viewer, and its shell tells its status: 0.
    void quit_to_the_shell(const TmuxSession& shell) {
        shell.send_keys({"q"});
        EXPECT_TRUE(shell.wait_for([&shell](const std::string&) {
            return !shell.alternate_screen();
        })) << shell.screen();
        shell.type("echo EXIT=$?");
        shell.send_keys({"Enter"});
        expect_screen_shows(shell, "EXIT=0");
    }

    // The process that `parent` started (the shell's one job).
    static int child_of(int parent) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::istringstream stat(read_file(entry.path() / "stat"));
            std::string line;
            std::getline(stat, line);
            const auto name_end = line.rfind(')');
            if (name_end == std::string::npos) {
                continue;
            }
            std::istringstream fields(line.substr(name_end + 1));
            char state = 0;
            int parent_pid = 0;
            fields >> state >> parent_pid;
            if (parent_pid == parent) {
                return std::stoi(name);
            }
        }
        return -1;
    }

    // "q" ends the program with status 0 (which the shell prints after it).
    void quit(const TmuxSession& viewer) {
        viewer.send_keys({"q"});
        expect_screen_shows(viewer, "EXIT=0");
    }

    void expect_screen_shows(const TmuxSession& viewer, const std::string& text) {
        EXPECT_TRUE(viewer.wait_for_text(text)) << "waiting for \"" << text << "\"; the screen:\n"
                                                << viewer.screen();
    }

    TempDir folder_;
};

// Terminals send Home, End and the function keys as escape sequences (tmux,
// screen, rxvt and PuTTY use the "ESC [ n ~" forms) and answer queries with
// control strings; none of them may type its tail into the popup, and no key
// held with Control or Alt types its letter.
TEST_F(RunTuiInTmux, KeysThatAreNotTextTypeNothingIntoTheSymbolPopup) {
    struct Case {
        const char* name;
        std::function<void(const TmuxSession&)> press;
    };
    const Case cases[] = {
        {"Home as tmux sends it (ESC [ 1 ~)", [](const TmuxSession& t) { t.send_keys({"Home"}); }},
        {"End as tmux sends it (ESC [ 4 ~)", [](const TmuxSession& t) { t.send_keys({"End"}); }},
        {"F1 as tmux sends it (ESC O P)", [](const TmuxSession& t) { t.send_keys({"F1"}); }},
        {"Control-F5 as tmux sends it (ESC [ 15 ; 5 ~)",
         [](const TmuxSession& t) { t.send_keys({"C-F5"}); }},
        {"ESC [ 1 ~", [](const TmuxSession& t) { t.type("\x1b[1~"); }},
        {"ESC [ 4 ~", [](const TmuxSession& t) { t.type("\x1b[4~"); }},
        {"ESC [ 11 ~ (F1 of rxvt and PuTTY)", [](const TmuxSession& t) { t.type("\x1b[11~"); }},
        {"ESC [ 15 ; 5 ~", [](const TmuxSession& t) { t.type("\x1b[15;5~"); }},
        {"ESC O P", [](const TmuxSession& t) { t.type("\x1bOP"); }},
        {"an arrow", [](const TmuxSession& t) { t.send_keys({"Up"}); }},
        {"Control-A, B, E, K and L",
         [](const TmuxSession& t) {
             t.send_keys({"C-a", "C-b", "C-e", "C-k", "C-l"});
         }},
        {"Alt-Q", [](const TmuxSession& t) { t.send_keys({"M-q"}); }},
        {"a colour reply ended by BEL",
         [](const TmuxSession& t) { t.type("\x1b]11;rgb:0000/0000/0000\x07"); }},
        {"a colour reply ended by ST",
         [](const TmuxSession& t) { t.type("\x1b]11;rgb:0000/0000/0000\x1b\\"); }},
        {"a DCS reply", [](const TmuxSession& t) { t.type("\x1bP1$r0m\x1b\\"); }},
        {"a colour reply in 8-bit controls written as UTF-8",
         [](const TmuxSession& t) {
             t.type(
                 "\xC2\x9D"
                 "11;rgb:0/0/0\xC2\x9C");
         }},
    };
    auto viewer = start_viewer(folder_.path().string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewer->send_keys({"/"});
        expect_screen_shows(*viewer, "┌ Change Symbol ");
        viewer->type("x");
        c.press(*viewer);
        viewer->type("y");
        // The keys are handled in order: once "y" shows, the sequence has
        // been handled too.
        expect_screen_shows(*viewer, " Symbol: XY_ ");
        viewer->send_keys({"Escape"});
        EXPECT_TRUE(viewer->wait_for([](const std::string& s) {
            return s.find("┌ Change Symbol") == std::string::npos;
        })) << viewer->screen();
    }
    quit(*viewer);
}

// Control-U empties a field and Control-W deletes its last word, as on a
// shell's line; the other Control keys leave nothing behind, not even in the
// masked key where it could not be seen.
TEST_F(RunTuiInTmux, ControlUAndControlWEditTheSettingsAndSaveWhatIsShown) {
    const auto folder = folder_.path() / "config";
    std::filesystem::create_directories(folder / ".config/kestrane");
    const auto settings = folder / ".config/kestrane/bookwatch-tui.json";
    write_file(settings, R"({"host": "gw one", "port": 4002, "api_key": "OLDKEY"})");
    auto viewer = start_viewer(folder.string());
    viewer->send_keys({"o"});
    expect_screen_shows(*viewer, "IBKR Host  gw one_");
    viewer->send_keys({"C-w"});
    expect_screen_shows(*viewer, "IBKR Host  gw _");
    viewer->type("two");
    viewer->send_keys({"Tab", "Tab", "C-u", "C-a", "C-e", "C-k", "M-x"});
    viewer->type("NEWKEY");
    viewer->send_keys({"C-w"});
    viewer->type("KEY2");
    viewer->send_keys({"C-l"});
    expect_screen_shows(*viewer, "API Key    ****_");
    viewer->send_keys({"Enter"});
    EXPECT_TRUE(viewer->wait_for([&](const std::string&) {
        return read_file(settings).find("KEY2") != std::string::npos;
    })) << read_file(settings);
    EXPECT_EQ(read_file(settings),
              "{\n  \"host\": \"gw two\",\n  \"port\": 4002,\n  \"api_key\": \"KEY2\"\n}");
    expect_screen_shows(*viewer, "ABAT L2 | ");
    quit(*viewer);
}

// A save that cannot write is told: one WARN line in the log, and a notice on
// the ladder box's bottom border that the next loop (after the reload) keeps
// showing for a few seconds.
TEST_F(RunTuiInTmux, AFailedSaveIsLoggedAndShownOnScreen) {
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> arrange;  // the HOME to use; empty: none
        std::function<std::string(const std::string& home)> logged;
        std::string shown;
    };
    const Case cases[] = {
        {"no HOME", [](const TempDir&) { return std::string(); },
         [](const std::string&) {
             return std::string(
                 " WARN bookwatch_tui: Settings not saved: no settings folder: HOME is not set\n");
         },
         "└ Settings not saved: HOME is not set ─"},
        {"a folder at the file's path",
         [](const TempDir& folder) {
             const auto home = folder.path() / "home";
             std::filesystem::create_directories(home / ".config/kestrane/bookwatch-tui.json");
             return home.string();
         },
         [](const std::string& home) {
             return " WARN bookwatch_tui: Settings not saved: cannot replace " + home +
                    "/.config/kestrane/bookwatch-tui.json: Is a directory\n";
         },
         "└ Settings not saved: Is a directory ─"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string home = c.arrange(folder);
        auto viewer =
            home.empty() ? start_viewer("/nonexistent", "env -u HOME") : start_viewer(home);
        EXPECT_THAT(viewer->screen(), ::testing::Not(HasSubstr("Settings not saved")));
        viewer->send_keys({"o"});
        expect_screen_shows(*viewer, "┌ Settings ");
        viewer->send_keys({"Enter"});
        expect_screen_shows(*viewer, c.shown);
        // One warning, and the reload after it.
        const std::string log = read_file(log_path());
        const auto warned = log.find(c.logged(home));
        ASSERT_NE(warned, std::string::npos) << log;
        EXPECT_EQ(log.find("Settings not saved", warned + c.logged(home).size()), std::string::npos)
            << log;
        EXPECT_NE(log.find(" INFO bookwatch_tui: Settings reloaded", warned), std::string::npos)
            << log;
        // It goes away by itself, leaving the plain border.
        EXPECT_TRUE(viewer->wait_for(
            [](const std::string& s) { return s.find("Settings not saved") == std::string::npos; },
            15s))
            << viewer->screen();
        quit(*viewer);
    }
}

// Ctrl-Z, or SIGTSTP from elsewhere, gives the terminal back to the shell and
// stops the viewer, as it would stop a program in the terminal's usual mode;
// fg brings it back drawn whole. What is typed at the shell meanwhile (the g
// of fg, which would switch the price grouping) never reaches the viewer.
TEST_F(RunTuiInTmux, CtrlZHandsTheTerminalToTheShellAndFgBringsTheViewerBackWhole) {
    struct Case {
        const char* name;
        std::function<void(const TmuxSession&, int pid)> stop;
    };
    const Case cases[] = {
        {"Ctrl-Z", [](const TmuxSession& t, int) { t.send_keys({"C-z"}); }},
        {"SIGTSTP", [](const TmuxSession&, int pid) { ::kill(pid, SIGTSTP); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pid = -1;
        auto shell = start_viewer_from_a_shell(pid);
        c.stop(*shell, pid);
        expect_screen_shows(*shell, "Stopped");
        EXPECT_FALSE(shell->alternate_screen());
        EXPECT_TRUE(shell->cursor_visible());
        shell->type("fg");
        shell->send_keys({"Enter"});
        expect_viewer_back_whole(*shell);
        quit_to_the_shell(*shell);
    }
}

// SIGSTOP cannot be caught: the shell finds the terminal as the viewer left
// it and writes over its screen. Continued (fg), the viewer takes the
// terminal again, in raw mode, and draws all of it.
TEST_F(RunTuiInTmux, AfterAStopItCouldNotHandleTheViewerTakesTheTerminalAgain) {
    int pid = -1;
    auto shell = start_viewer_from_a_shell(pid);
    ::kill(pid, SIGSTOP);
    expect_screen_shows(*shell, "Stopped");
    shell->type("fg");
    shell->send_keys({"Enter"});
    expect_viewer_back_whole(*shell);
    quit_to_the_shell(*shell);
}

}  // namespace
}  // namespace bookwatch
