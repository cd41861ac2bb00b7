/*
 * Starts a child with posix_spawn, its standard streams on pipes or partly on a pseudo-terminal,
 * polls both outputs until they end or the deadline passes, and then reaps it. Each Pipe owns two
 * descriptors and closes what is left when it goes, also when an exception unwinds. The order
 * matters: the parent drops its copies of the child's ends after the spawn and before it reads, or
 * it would not see the outputs end.
 */
#include "support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace bookwatch::testing {
namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        // Close-on-exec keeps the child from inheriting the parent's ends: holding the write end
        // of its own input, it would never see that input end.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        }
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    // -1 marks a closed end, so closing twice is harmless and cannot hit a descriptor number
    // reused since.
    void close_read() {
        if (fds[0] >= 0)
            ::close(fds[0]), fds[0] = -1;
    }
    void close_write() {
        if (fds[1] >= 0)
            ::close(fds[1]), fds[1] = -1;
    }
};

std::vector<std::string> build_environment(const ProcessOptions& options) {
    std::map<std::string, std::string> vars;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        const auto equals = text.find('=');
        // Split at the first '=', so a value may hold more of them: A=b=c gives the name A and the
        // value b=c.
        if (equals != std::string::npos) {
            vars[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    // Applied after the inherited variables, so the options win; the map keeps one entry per name.
    for (const auto& [name, value] : options.env) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> env;
    for (const auto& [name, value] : vars) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// A pseudo-terminal in place of the pipes of standard input and output: the
// child gets the terminal side as both, the parent writes and reads the
// screen side through the pipes' other ends.
void use_terminal(Pipe& in, Pipe& out) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    int screen = -1;
    int terminal = -1;
    if (::openpty(&screen, &terminal, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    }
    ::fcntl(screen, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
    in.close_read();
    in.close_write();
    out.close_read();
    out.close_write();
    in.fds[0] = terminal;
    // Duplicates, so that each Pipe closes descriptors of its own: closing the input's write end
    // leaves the screen side open for reading the output.
    in.fds[1] = ::dup(screen);
    ::fcntl(in.fds[1], F_SETFD, FD_CLOEXEC);
    out.fds[0] = screen;
    out.fds[1] = ::dup(terminal);
    ::fcntl(out.fds[1], F_SETFD, FD_CLOEXEC);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    Pipe in, out, err;
    if (options.on_terminal) {
        use_terminal(in, out);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies dup2 makes are not close-on-exec, so descriptors 0, 1 and 2 survive the exec.
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);

    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The pointers in args and env point into argv and env_strings, which must stay unchanged
    // until the spawn.
    const auto env_strings = build_environment(options);
    std::vector<char*> env;
    for (const auto& entry : env_strings)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);

    pid_t pid = 0;
    // argv[0] must be a path, as posix_spawn does not search PATH. Failure comes back as the error
    // number, not in errno.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(spawned));
    }
    in.close_read();
    out.close_write();
    err.close_write();
    if (!options.stdin_text.empty()) {
        (void)!::write(in.fds[1], options.stdin_text.data(), options.stdin_text.size());
    }
    in.close_write();

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool killed = false;
    while (out.fds[0] >= 0 || err.fds[0] >= 0) {
        // poll ignores a negative descriptor and leaves its revents 0, so a stream already closed
        // takes no further part.
        pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (!killed)
                ::kill(pid, SIGKILL), killed = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // On Linux, reading a pseudo-terminal whose terminal side is closed fails with EIO
            // instead of returning 0, so an error other than EINTR ends the stream just as end of
            // file does.
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? out : err).close_read();
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace bookwatch::testing
