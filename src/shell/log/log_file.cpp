#include "shell/log/log_file.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bookwatch::log {
namespace {

std::string system_message(int error) {
    return std::generic_category().message(error);
}

// Why `path` cannot be the log, when what lies there is not a regular file;
// nothing when it is one or cannot be looked at.
std::optional<Error> refusal(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    if (S_ISLNK(info.st_mode)) {
        return Error{path + " is a symbolic link, not a regular file"};
    }
    return Error{path + " is not a regular file"};
}

}  // namespace

Expected<UniqueFd> open_log_file(const std::string& path) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a reader, for ever.
    // No O_TRUNC yet: it must not reach a device before the check below.
    // O_APPEND keeps every line at the end of the file even if someone empties it meanwhile.
    UniqueFd fd(::open(path.c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        const int error = errno;
        // ELOOP for a link, ENXIO for a FIFO without a reader, EISDIR for a
        // folder: saying what lies there is clearer than the bare code.
        if (auto refused = refusal(path)) {
            return *std::move(refused);
        }
        return Error{system_message(error)};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return Error{system_message(errno)};
    }
    if (!S_ISREG(info.st_mode)) {
        return Error{path + " is not a regular file"};
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::ftruncate(fd.get(), 0) != 0) {
        return Error{system_message(errno)};
    }
    return fd;
}

void write_line(int fd, std::string_view line) noexcept {
    ssize_t written = 0;
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
}

}  // namespace bookwatch::log
