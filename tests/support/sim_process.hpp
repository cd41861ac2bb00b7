// bookwatch-sim running as a subprocess: its event lines as they come, its
// port, signals and its exit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bookwatch::testing {

class SimProcess {
public:
    // Starts the binary with `args` and reads the first line, which must be
    // "listening HOST:PORT"; throws when it does not come.
    explicit SimProcess(std::vector<std::string> args);
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    // Kills and reaps it when it still runs.
    ~SimProcess();

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string url(const std::string& path) const;

    // Reads lines until one satisfies `match` (lines read earlier count too);
    // nullopt after `timeout` or when the output ended.
    std::optional<std::string> wait_for_line(
        const std::function<bool(const std::string&)>& match,
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::optional<std::string> wait_for(
        const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every line read so far.
    const std::vector<std::string>& lines() const { return lines_; }

    void signal(int number) const;
    // The exit status, or nullopt when it has not exited in time (or died by
    // a signal). Reads the rest of the output first.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    // Reads what is there within `timeout`; false when the output ended.
    bool read_more(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    std::uint16_t port_ = 0;
    bool reaped_ = false;
};

}  // namespace bookwatch::testing
