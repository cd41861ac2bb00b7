#include "log/log_file.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace bookwatch::log {

Expected<UniqueFd> open_log_file(const std::string& path) {
    // O_APPEND keeps every line at the end of the file even if someone empties it meanwhile.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Error{std::generic_category().message(errno), {}};
    }
    return UniqueFd(fd);
}

void write_line(int fd, std::string_view line) noexcept {
    ssize_t written = 0;
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
}

}  // namespace bookwatch::log
