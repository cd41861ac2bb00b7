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

// Why `path` cannot be the log, from what lies there. Only a regular file of
// the user's own is taken, since the default path lies in the shared /tmp:
// not a link of either kind, which could point at another file of the
// user's, and not one that someone else could write lines into.
std::optional<Error> refusal(const std::string& path, const struct stat& info) {
    if (S_ISLNK(info.st_mode)) {
        return Error{path + " is a symbolic link, not a regular file"};
    }
    if (!S_ISREG(info.st_mode)) {
        return Error{path + " is not a regular file"};
    }
    if (info.st_uid != ::geteuid()) {
        return Error{path + " belongs to another user"};
    }
    if (info.st_nlink > 1) {
        return Error{path + " has another name (a hard link)"};
    }
    if ((info.st_mode & S_IWOTH) != 0) {
        return Error{path + " can be written by every user"};
    }
    return std::nullopt;
}

}  // namespace

Expected<UniqueFd> open_log_file(const std::string& path) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a reader, for ever.
    // No O_TRUNC yet: the file must pass the checks below before it is emptied.
    // O_APPEND keeps every line at the end of the file even if someone empties it meanwhile.
    UniqueFd fd(::open(path.c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat info {};
    if (fd.get() < 0) {
        const int error = errno;
        // ELOOP for a link, ENXIO for a FIFO without a reader, EISDIR for a
        // folder, EACCES for another user's file in /tmp: saying what lies
        // there is clearer than the bare code.
        if (::lstat(path.c_str(), &info) == 0) {
            if (auto refused = refusal(path, info)) {
                return *std::move(refused);
            }
        }
        return Error{path + ": " + system_message(error)};
    }
    if (::fstat(fd.get(), &info) != 0) {
        return Error{path + ": " + system_message(errno)};
    }
    if (auto refused = refusal(path, info)) {
        return *std::move(refused);
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::ftruncate(fd.get(), 0) != 0) {
        return Error{path + ": " + system_message(errno)};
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
