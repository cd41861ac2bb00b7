/*
 * Drives a program in a private tmux server by running one short tmux command per operation
 * through run_process. The constructor starts the server on a socket in the session's own folder,
 * and the destructor kills it before that folder is removed. State is not cached: the screen, the
 * exit status and the flags are asked from tmux each time, and the waits simply poll those
 * queries. A failing query throws, also out of a wait.
 */
#include "support/tmux_session.hpp"

#include <stdexcept>
#include <thread>

#include "support/subprocess.hpp"

namespace bookwatch::testing {
namespace {

std::string trim_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

// socket_dir_ is declared before socket_, so the folder exists when the path is formed, and it is
// removed after the destructor's body has ended the server.
TmuxSession::TmuxSession(const std::string& command, const TmuxOptions& options)
    : socket_(socket_dir_ / "tmux") {
    // /dev/null as the configuration keeps the user's tmux settings out of the tests.
    std::vector<std::string> args = {"-f",          "/dev/null",
                                     "new-session", "-d",
                                     "-x",          std::to_string(options.width),
                                     "-y",          std::to_string(options.height)};
    for (const auto& [name, value] : options.env) {
        args.insert(args.end(), {"-e", name + "=" + value});
    }
    // The pane must outlive its command; the short sleep covers the moment
    // before the option is set.
    args.insert(args.end(), {"/bin/sh", "-c", "sleep 0.2; " + command, ";", "set-option", "-g",
                             "remain-on-exit", "on"});
    // The lone ";" argument separates two tmux commands, so the session and the option are set up
    // in one call.
    tmux(args);
}

TmuxSession::~TmuxSession() {
    // An exception leaving a destructor would end the test process.
    try {
        tmux({"kill-server"});
    } catch (...) {
    }
}

// Expects at least one argument: the first is the tmux command, which the error message names.
std::string TmuxSession::tmux(const std::vector<std::string>& args) const {
    // -u: the screens are UTF-8 whatever the tests' locale says.
    std::vector<std::string> argv = {"/usr/bin/tmux", "-u", "-S", socket_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.timeout = std::chrono::seconds(10);
    // The sessions' own TERM; the tests' environment is not a terminal.
    options.env.emplace("TERM", "xterm-256color");
    // Within a tmux session of the developer's own, TMUX would make the new one look nested.
    options.env.emplace("TMUX", std::nullopt);
    options.env.emplace("LC_ALL", "C.UTF-8");
    const ProcessResult result = run_process(argv, options);
    // kill-server may fail because the server has already gone, which is the state it is meant to
    // reach.
    if (result.exit_status != 0 && args.front() != "kill-server") {
        throw std::runtime_error("tmux " + args.front() + ": " + result.err);
    }
    return result.out;
}

// Expands a tmux format for the pane. The trailing newline is trimmed so that callers can compare
// the answer with "1" or convert it.
std::string TmuxSession::format(const std::string& what) const {
    return trim_end(tmux({"display-message", "-p", "-t", "0", what}));
}

std::string TmuxSession::screen() const {
    return tmux({"capture-pane", "-p", "-t", "0"});
}

std::string TmuxSession::screen_with_colours() const {
    return tmux({"capture-pane", "-p", "-e", "-t", "0"});
}

void TmuxSession::send_keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"send-keys", "-t", "0"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
}

void TmuxSession::resize(int width, int height) const {
    tmux({"resize-window", "-t", "0", "-x", std::to_string(width), "-y", std::to_string(height)});
}

void TmuxSession::type(const std::string& text) const {
    // -l sends the text literally: "Enter" arrives as five letters, not as the key.
    tmux({"send-keys", "-t", "0", "-l", text});
}

bool TmuxSession::wait_for(const std::function<bool(const std::string&)>& done,
                           std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked at before the clock, so even a zero timeout gets one look.
        if (done(screen())) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool TmuxSession::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const {
    // Searches the captured rows joined by newlines, so a text that wraps to the next row is not
    // found.
    return wait_for([&](const std::string& s) { return s.find(text) != std::string::npos; },
                    timeout);
}

std::optional<int> TmuxSession::exit_status() const {
    if (format("#{pane_dead}") != "1") {
        return std::nullopt;
    }
    // Asked before the status, so that an end by signal gives -1.
    const std::string signal = format("#{pane_dead_signal}");
    if (!signal.empty() && signal != "0") {
        return -1;
    }
    // tmux marks the pane dead a moment before it knows the status.
    const std::string status = format("#{pane_dead_status}");
    // No value means not known yet, so wait_for_exit keeps polling.
    if (status.empty()) {
        return std::nullopt;
    }
    return std::stoi(status);
}

bool TmuxSession::wait_for_exit(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Tests whether there is a status, not its value, so 0 and -1 both end the wait.
    while (!exit_status()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool TmuxSession::alternate_screen() const {
    return format("#{alternate_on}") == "1";
}

bool TmuxSession::cursor_visible() const {
    return format("#{cursor_flag}") == "1";
}

// The pane's process is started as the /bin/sh that the constructor names.
int TmuxSession::pane_pid() const {
    return std::stoi(format("#{pane_pid}"));
}

}  // namespace bookwatch::testing
