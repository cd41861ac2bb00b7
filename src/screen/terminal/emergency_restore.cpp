#include "screen/terminal/emergency_restore.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "base/io/log.hpp"
#include "base/posix_io.hpp"

namespace bookwatch {
namespace {

// What a signal handler or the terminate handler needs to give the terminal
// back, kept in fixed storage: a handler may not allocate, and it can reach
// nothing but globals.
struct EmergencyRestore {
    int out_fd = -1;
    int in_fd = -1;
    termios out_modes{};
    termios in_modes{};
    bool out_saved = false;
    bool in_saved = false;
    std::array<char, 256> leave_screen{};  // attributes off, keypad off, leave alternate screen
    std::size_t leave_screen_length = 0;
    std::array<char, 64> show_cursor{};
    std::size_t show_cursor_length = 0;
};

EmergencyRestore g_emergency;
std::atomic<bool> g_armed{false};

constexpr std::array<int, 3> RESTORING_SIGNALS = {SIGINT, SIGTERM, SIGHUP};
// Set by the first SIGINT or SIGTERM; the loop ends at its next turn, through
// the ordinary restoring path.
std::atomic<bool> g_quit_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
std::array<struct sigaction, RESTORING_SIGNALS.size()> g_previous_actions{};
std::array<bool, RESTORING_SIGNALS.size()> g_handler_installed{};
std::terminate_handler g_previous_terminate = nullptr;

// Set by SIGWINCH; the next wait for input reads the new size.
std::atomic<bool> g_resize_pending{false};
struct sigaction g_previous_resize_action {};

// Set by SIGTSTP (the next wait for input gives the terminal back and stops)
// and by SIGCONT (it takes the terminal again).
std::atomic<bool> g_stop_requested{false};
std::atomic<bool> g_continued{false};
struct sigaction g_previous_stop_action {};
struct sigaction g_previous_continue_action {};
bool g_stop_handler_installed = false;

// The self-pipe that wakes the wait for input when a signal arrives, on
// whichever thread the signal lands. Created once and kept for the process:
// a handler on another thread may still write to it while the terminal is
// being given back.
std::array<int, 2> g_wake_pipe{-1, -1};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_wake_write{-1};

// Async-signal-safe: one write to a non-blocking pipe.
void wake_input_wait() noexcept {
    const int fd = g_wake_write.load();
    if (fd >= 0) {
        const int saved_errno = errno;
        const char byte = 1;
        (void)::write(fd, &byte, 1);  // a full pipe wakes the wait just as well
        errno = saved_errno;
    }
}

// Async-signal-safe: tcsetattr and write only.
void restore_in_emergency() noexcept {
    if (!g_armed.exchange(false)) {
        return;
    }
    const int saved_errno = errno;
    if (g_emergency.out_saved) {
        ::tcsetattr(g_emergency.out_fd, TCSANOW, &g_emergency.out_modes);
    }
    if (g_emergency.in_saved) {
        ::tcsetattr(g_emergency.in_fd, TCSANOW, &g_emergency.in_modes);
    }
    write_all(g_emergency.out_fd,
              std::string_view(g_emergency.leave_screen.data(), g_emergency.leave_screen_length));
    write_all(g_emergency.out_fd,
              std::string_view(g_emergency.show_cursor.data(), g_emergency.show_cursor_length));
    errno = saved_errno;
}

// Installed with SA_RESETHAND: the default action is back in place, and the
// signal raised again is delivered as soon as this handler returns.
void on_fatal_signal(int signal_number) {
    restore_in_emergency();
    ::raise(signal_number);
}

// SIGINT and SIGTERM end the loop in order, so the program exits normally.
// A second one before that happened (a loop that does not turn) gives the
// terminal back and ends the process at once.
void on_quit_signal(int signal_number) {
    if (!g_quit_requested.exchange(true)) {
        wake_input_wait();
        return;
    }
    restore_in_emergency();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void on_resize_signal(int) {
    g_resize_pending.store(true);
    wake_input_wait();
}

// Stopping at once would leave the terminal in raw mode on the alternate
// screen under the shell: the loop gives it back first, then stops.
void on_stop_signal(int) {
    g_stop_requested.store(true);
    wake_input_wait();
}

void on_continue_signal(int) {
    g_continued.store(true);
    wake_input_wait();
}

void install(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

// What ended the process, for its last log line. A terminate handler may look
// at the exception being handled, if there is one.
std::string describe_fault() {
    const std::exception_ptr fault = std::current_exception();
    if (!fault) {
        return "Internal fault: std::terminate was called";
    }
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& error) {
        return std::string("Internal fault: ") + error.what();
    } catch (...) {
        return "Internal fault: an exception of unknown type";
    }
}

// The restored screen hides standard error, so the fault goes into the log
// too; once, even if several threads fail at the same moment.
void log_fault() noexcept {
    static std::atomic<bool> logged{false};
    if (logged.exchange(true)) {
        return;
    }
    try {
        log::error_before_ending(log::Target::App, describe_fault());
    } catch (...) {
        // Best effort: the terminal still has to be given back.
    }
}

void on_terminate() {
    log_fault();
    restore_in_emergency();
    if (g_previous_terminate != nullptr) {
        g_previous_terminate();
    }
    std::abort();
}

// Keeps what fits of `text`, with room left for a terminating NUL.
template <std::size_t N>
std::size_t keep(std::array<char, N>& out, std::string_view text) {
    const std::size_t length = std::min(text.size(), N - 1);
    std::copy_n(text.data(), length, out.data());
    return length;
}

}  // namespace

bool prepare_emergency_restore() {
    for (std::size_t i = 0; i < RESTORING_SIGNALS.size(); ++i) {
        ::sigaction(RESTORING_SIGNALS[i], nullptr, &g_previous_actions[i]);
    }
    ::sigaction(SIGWINCH, nullptr, &g_previous_resize_action);
    ::sigaction(SIGTSTP, nullptr, &g_previous_stop_action);
    ::sigaction(SIGCONT, nullptr, &g_previous_continue_action);
    if (g_wake_pipe[0] < 0 && ::pipe2(g_wake_pipe.data(), O_NONBLOCK | O_CLOEXEC) != 0) {
        g_wake_pipe = {-1, -1};
        return false;
    }
    drain_wake_pipe();
    return true;
}

void arm_emergency_restore(const RestorePlan& plan) {
    g_emergency = EmergencyRestore{};
    g_emergency.out_fd = plan.out_fd;
    g_emergency.in_fd = plan.in_fd;
    if (plan.out_modes) {
        g_emergency.out_modes = *plan.out_modes;
        g_emergency.out_saved = true;
    }
    if (plan.in_modes) {
        g_emergency.in_modes = *plan.in_modes;
        g_emergency.in_saved = true;
    }
    g_emergency.leave_screen_length = keep(g_emergency.leave_screen, plan.leave_screen);
    g_emergency.show_cursor_length = keep(g_emergency.show_cursor, plan.show_cursor);
    g_armed.store(true);

    for (std::size_t i = 0; i < RESTORING_SIGNALS.size(); ++i) {
        struct sigaction current {};
        ::sigaction(RESTORING_SIGNALS[i], nullptr, &current);
        // A signal the user chose to ignore (nohup) stays ignored.
        g_handler_installed[i] = current.sa_handler != SIG_IGN;
        if (!g_handler_installed[i]) {
            continue;
        }
        struct sigaction action {};
        const bool asks_to_quit = RESTORING_SIGNALS[i] != SIGHUP;
        action.sa_handler = asks_to_quit ? on_quit_signal : on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = asks_to_quit ? 0 : SA_RESETHAND;
        ::sigaction(RESTORING_SIGNALS[i], &action, nullptr);
    }
    g_previous_terminate = std::set_terminate(on_terminate);

    // The terminal picks the size change up itself, at its next wait.
    g_resize_pending.store(false);
    install(SIGWINCH, on_resize_signal);

    // A stop is carried out by the wait too, not by the handler, on
    // whichever thread the signal lands. A stop that was ignored (no job
    // control) stays ignored.
    g_stop_requested.store(false);
    g_continued.store(false);
    struct sigaction stop {};
    ::sigaction(SIGTSTP, nullptr, &stop);
    g_stop_handler_installed = stop.sa_handler != SIG_IGN;
    if (g_stop_handler_installed) {
        install(SIGTSTP, on_stop_signal);
    }
    install(SIGCONT, on_continue_signal);

    g_wake_write.store(g_wake_pipe[1]);
}

void disarm_emergency_restore() {
    g_armed.store(false);
    g_wake_write.store(-1);
    ::sigaction(SIGWINCH, &g_previous_resize_action, nullptr);
    ::sigaction(SIGCONT, &g_previous_continue_action, nullptr);
    if (g_stop_handler_installed) {
        ::sigaction(SIGTSTP, &g_previous_stop_action, nullptr);
    }
    for (std::size_t i = 0; i < RESTORING_SIGNALS.size(); ++i) {
        if (g_handler_installed[i]) {
            ::sigaction(RESTORING_SIGNALS[i], &g_previous_actions[i], nullptr);
        }
    }
    std::set_terminate(g_previous_terminate);
    g_previous_terminate = nullptr;
}

std::string without_padding(std::string_view capability) {
    std::string out;
    out.reserve(capability.size());
    while (!capability.empty()) {
        if (capability.starts_with("$<")) {
            const auto end = capability.find('>');
            if (end != std::string_view::npos) {
                capability.remove_prefix(end + 1);
                continue;
            }
        }
        out += capability.front();
        capability.remove_prefix(1);
    }
    return out;
}

bool take_quit_request() {
    return g_quit_requested.exchange(false);
}

void clear_quit_request() {
    g_quit_requested.store(false);
}

bool take_size_change() {
    return g_resize_pending.exchange(false);
}

bool take_stop_request() {
    return g_stop_requested.exchange(false);
}

bool take_continued() {
    return g_continued.exchange(false);
}

void stop_until_continued() {
    if (!g_stop_handler_installed) {
        return;
    }
    // The default action stops every thread; raise() delivers it to this one
    // before it returns, and the SIGCONT that ends the stop lands here too.
    ::signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);
    install(SIGTSTP, on_stop_signal);
    g_continued.store(false);
}

int wake_fd() {
    return g_wake_pipe[0];
}

void drain_wake_pipe() {
    std::array<char, 64> drained{};
    while (::read(g_wake_pipe[0], drained.data(), drained.size()) > 0) {
    }
}

}  // namespace bookwatch
