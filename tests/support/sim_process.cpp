/*
 * Runs the simulator as a child process and follows its standard output through a pipe. The
 * constructor spawns it and takes the port from its first line. All reading goes through one
 * function that splits the bytes into stored lines, which the waits then search. Collecting the
 * exit status marks the child as reaped, which tells the destructor whether it still has a process
 * to end.
 */
#include "support/sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bookwatch::testing {

using Clock = std::chrono::steady_clock;

SimProcess::SimProcess(std::vector<std::string> args) {
    int fds[2];
    // Both ends close on exec; the copy made as descriptor 1 does not inherit that flag, so the
    // child keeps its output.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    args.insert(args.begin(), BOOKWATCH_SIM_BINARY);
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must not change until the spawn is
    // done.
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    // posix_spawn returns its error number, so errno is not consulted.
    if (spawned != 0) {
        ::close(out_);
        throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
    }
    const auto first = wait_for_line([](const std::string&) { return true; });
    const std::string prefix = "listening ";
    if (!first || !first->starts_with(prefix)) {
        throw std::runtime_error("bookwatch-sim did not say where it listens: " +
                                 first.value_or("(nothing)"));
    }
    // Takes what follows the last colon: a line ending in ":8080" gives 8080.
    port_ = static_cast<std::uint16_t>(std::stoi(first->substr(first->rfind(':') + 1)));
}

SimProcess::~SimProcess() {
    // Once reaped, the process id may belong to another process and must not be signalled.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(out_);
}

std::string SimProcess::url(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(port_) + path;
}

// False means the output ended or failed; a timeout returns true, leaving the deadline to the
// caller.
bool SimProcess::read_more(std::chrono::milliseconds timeout) {
    pollfd fd{out_, POLLIN, 0};
    // A negative timeout would make poll wait forever, hence the floor of zero.
    const int ready = ::poll(&fd, 1, static_cast<int>(std::max<long>(timeout.count(), 0)));
    if (ready <= 0) {
        return true;
    }
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) {
        return n < 0 && errno == EINTR;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    // An unfinished line waits for more bytes: "ab\ncd" stores "ab" and keeps "cd".
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
    return true;
}

std::optional<std::string> SimProcess::wait_for_line(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Each call searches from the first line ever read, so a line that arrived earlier, or matched
    // before, is found again.
    std::size_t seen = 0;
    for (;;) {
        for (; seen < lines_.size(); ++seen) {
            if (match(lines_[seen])) {
                return lines_[seen];
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !read_more(left)) {
            return std::nullopt;
        }
    }
}

std::optional<std::string> SimProcess::wait_for(const std::string& line,
                                                std::chrono::milliseconds timeout) {
    return wait_for_line([&line](const std::string& candidate) { return candidate == line; },
                         timeout);
}

void SimProcess::signal(int number) const {
    ::kill(pid_, number);
}

std::optional<int> SimProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Reading on while waiting keeps the child from blocking on a full pipe before it can exit.
    while (Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (!read_more(std::min(left, std::chrono::milliseconds(100)))) {
            break;
        }
    }
    int status = 0;
    for (;;) {
        // Tried before the deadline is checked, so a child that has already ended is collected
        // even with no time left.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            break;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal has no exit code and gives nothing, as a timeout does.
    if (!WIFEXITED(status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

}  // namespace bookwatch::testing
