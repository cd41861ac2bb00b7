// The parts of the emergency restore that need no terminal: the strings it
// writes, and the signal actions it takes over and gives back. Giving a real
// terminal back is in terminal_test.
#include "screen/terminal/emergency_restore.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <string>

namespace bookwatch {
namespace {

TEST(WithoutPaddingTest, DropsTerminfoPaddingAndKeepsEverythingElse) {
    struct Case {
        const char* name;
        std::string capability;
        std::string expected;
    };
    const Case cases[] = {
        {"no padding", "\x1b[?1049l", "\x1b[?1049l"},
        {"empty", "", ""},
        {"padding at the end", "\x1b[m$<2>", "\x1b[m"},
        {"padding at the start", "$<5>\x1b[?25h", "\x1b[?25h"},
        {"proportional and mandatory padding", "\x1b[H$<5*/>\x1b[2J$<50>", "\x1b[H\x1b[2J"},
        {"padding twice in a row", "a$<1>$<2>b", "ab"},
        {"a dollar alone", "$5", "$5"},
        {"padding never closed", "\x1b[m$<5", "\x1b[m$<5"},
        {"a closing bracket alone", "a>b", "a>b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(without_padding(c.capability), c.expected);
    }
}

void some_handler(int) {}

using Handler = void (*)(int);

Handler handler_of(int signal_number) {
    struct sigaction current {};
    ::sigaction(signal_number, nullptr, &current);
    return current.sa_handler;
}

void set_handler(int signal_number, Handler handler) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

// While armed the restore owns the signals it handles, except one the user
// chose to ignore (nohup); disarmed, every signal has its earlier action
// again, the terminate handler too.
TEST(EmergencyRestoreTest, TakesTheSignalsOverAndGivesThemBack) {
    struct Case {
        const char* name;
        int signal_number;
        Handler before;
    };
    const Case cases[] = {
        {"SIGINT by default", SIGINT, SIG_DFL},
        {"SIGINT with a handler", SIGINT, some_handler},
        {"SIGINT ignored", SIGINT, SIG_IGN},
        {"SIGTERM by default", SIGTERM, SIG_DFL},
        {"SIGTERM ignored", SIGTERM, SIG_IGN},
        {"SIGHUP with a handler", SIGHUP, some_handler},
        {"SIGHUP ignored (nohup)", SIGHUP, SIG_IGN},
        {"SIGWINCH by default", SIGWINCH, SIG_DFL},
        {"SIGWINCH with a handler", SIGWINCH, some_handler},
        {"SIGTSTP by default", SIGTSTP, SIG_DFL},
        {"SIGTSTP ignored (no job control)", SIGTSTP, SIG_IGN},
        {"SIGCONT by default", SIGCONT, SIG_DFL},
        {"SIGCONT ignored", SIGCONT, SIG_IGN},
    };
    const std::terminate_handler terminate_before = std::get_terminate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_handler(c.signal_number, c.before);
        ASSERT_TRUE(prepare_emergency_restore());
        arm_emergency_restore(RestorePlan{});
        const Handler armed = handler_of(c.signal_number);
        const bool stays_ignored =
            c.before == SIG_IGN && c.signal_number != SIGWINCH && c.signal_number != SIGCONT;
        if (stays_ignored) {
            EXPECT_EQ(armed, SIG_IGN);
        } else {
            EXPECT_NE(armed, c.before);
            EXPECT_NE(armed, SIG_DFL);
        }
        EXPECT_NE(std::get_terminate(), terminate_before);
        disarm_emergency_restore();
        EXPECT_EQ(handler_of(c.signal_number), c.before);
        EXPECT_EQ(std::get_terminate(), terminate_before);
        set_handler(c.signal_number, SIG_DFL);
    }
}

// A quit request, a size change, a stop request or a continue wakes the wait
// on the self-pipe and is taken once.
TEST(EmergencyRestoreTest, QuitAndSizeChangeWakeTheWaitAndAreTakenOnce) {
    struct Case {
        const char* name;
        int signal_number;
        bool (*take)();
    };
    const Case cases[] = {
        {"SIGINT", SIGINT, take_quit_request},    {"SIGTERM", SIGTERM, take_quit_request},
        {"SIGWINCH", SIGWINCH, take_size_change}, {"SIGTSTP", SIGTSTP, take_stop_request},
        {"SIGCONT", SIGCONT, take_continued},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(prepare_emergency_restore());
        clear_quit_request();
        arm_emergency_restore(RestorePlan{});
        char byte = 0;
        EXPECT_LT(::read(wake_fd(), &byte, 1), 0) << "nothing to wake for yet";
        EXPECT_FALSE(c.take());

        ::raise(c.signal_number);
        EXPECT_EQ(::read(wake_fd(), &byte, 1), 1);
        EXPECT_TRUE(c.take());
        EXPECT_FALSE(c.take());
        disarm_emergency_restore();
        drain_wake_pipe();
    }
}

}  // namespace
}  // namespace bookwatch
