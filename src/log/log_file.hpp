// The log file: opening it safely and writing whole lines to it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace bookwatch::log {

// Owns a file descriptor and closes it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// Opens `path` for writing, creating it (mode 0600) or emptying it. The path
// is used as given: no folder is created, and a symbolic link at the path is
// refused rather than followed, since the default path lies in the shared
// /tmp. The error message is the operating system's, e.g. "No such file or
// directory".
Expected<UniqueFd> open_log_file(const std::string& path);

// Writes `line` with one write(2) call so that lines of concurrent writers
// never interleave. A line that cannot be written is dropped.
void write_line(int fd, std::string_view line) noexcept;

}  // namespace bookwatch::log
