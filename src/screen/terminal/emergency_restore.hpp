// Giving the terminal back where its owner cannot (a signal handler, the
// terminate handler), and the signals the terminal's wait for input hears
// of: a quit request, a size change, a stop and a continue, and the
// self-pipe that wakes the wait.
// One terminal is open at a time, so this state is one for the process.
#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <string_view>

namespace bookwatch {

// What gives the terminal back: its modes from before it was taken over and
// the terminal's own strings, written as they are with write(2).
struct RestorePlan {
    int out_fd = -1;
    int in_fd = -1;
    std::optional<termios> out_modes;
    std::optional<termios> in_modes;
    // Attributes off, keypad off, leave the alternate screen; without padding.
    std::string leave_screen;
    std::string show_cursor;
};

// Call before the terminal is taken over: remembers the signal actions in place, to put them back
// when disarmed, and readies the self-pipe (created at the first call, kept for the process,
// drained of stale wake-ups). False when the pipe cannot be created; errno says why.
bool prepare_emergency_restore();

// From here on: SIGHUP and std::terminate give the terminal back and end the
// process (std::terminate logs the fault first); the first SIGINT or SIGTERM
// is a quit request, a second one before it was taken ends the process like
// SIGHUP; SIGWINCH marks a size change; SIGTSTP asks for a stop and SIGCONT
// tells that the process was continued. Each of these wakes the wait on
// wake_fd(). A signal ignored when this is called stays ignored, SIGWINCH and
// SIGCONT excepted.
void arm_emergency_restore(const RestorePlan& plan);

// Puts back the signal actions remembered by prepare_emergency_restore() and
// the terminate handler in place before arming; the handlers no longer
// restore anything or wake the wait.
void disarm_emergency_restore();

// A terminfo string without its padding ("$<5>"), which only the terminfo
// output routines understand.
std::string without_padding(std::string_view capability);

// Whether a quit was requested since the last call.
bool take_quit_request();
// Forgets a quit request left from an earlier terminal.
void clear_quit_request();
// Whether the size changed since the last call.
bool take_size_change();

// Whether SIGTSTP asked for a stop since the last call.
bool take_stop_request();
// Whether the process was continued (SIGCONT) since the last call.
bool take_continued();
// Stops the process as SIGTSTP's own action does and returns once it is
// continued, or at once where the system does not stop it (a process group
// that no shell watches) or SIGTSTP was ignored when armed. The continue that
// ends this stop is not told by take_continued().
void stop_until_continued();

// The self-pipe's read end, for the wait for input; -1 before it exists.
int wake_fd();
// Reads the self-pipe empty.
void drain_wake_pipe();

}  // namespace bookwatch
