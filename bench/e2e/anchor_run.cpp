/*
 * Runs the anchor program as a child process and turns its one line of output into rates. The
 * child writes into a pipe, which the parent drains before reaping it, so a full pipe cannot hold
 * up the child's exit. Failures come back as the string alternative of the result.
 */
#include "anchor_run.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cpu_list.hpp"

namespace bookwatch::e2e {

std::variant<AnchorFigures, std::string> run_anchor(const std::string& anchor, std::uint16_t port,
                                                    const std::string& symbol,
                                                    double warmup_seconds, double window_seconds,
                                                    const std::optional<cpu_set_t>& cpus) {
    int out[2];
    // The dup2 copy in the child does not inherit close-on-exec, so the anchor keeps its stdout
    // while both original ends close at exec.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return std::string("pipe: ") + std::strerror(errno);
    }
    std::vector<std::string> args{anchor, std::to_string(port), symbol,
                                  std::to_string(warmup_seconds), std::to_string(window_seconds)};
    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::string("fork: ") + std::strerror(errno);
    }
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        pin_to(cpus);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        ::execv(anchor.c_str(), argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", anchor.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char chunk[256];
    // End of file comes only once no write end is open, hence the parent's close above.
    for (;;) {
        const ssize_t count = ::read(out[0], chunk, sizeof chunk);
        if (count > 0) {
            text.append(chunk, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    unsigned long long messages = 0;
    double seconds = 0.0;
    double cpu = 0.0;
    // A failed exec, status 127, lands here too; the zero checks guard the divisions below.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "messages %llu seconds %lf cpu_seconds %lf", &messages, &seconds,
                    &cpu) != 3 ||
        messages == 0 || seconds <= 0.0) {
        return "the anchor failed: " + text;
    }
    // 200000 messages in 2 s for 0.5 s of CPU give 100000 per second, 2.5 us each and 25 percent.
    return AnchorFigures{static_cast<double>(messages) / seconds,
                         cpu * 1e6 / static_cast<double>(messages), cpu * 100.0 / seconds};
}

}  // namespace bookwatch::e2e
