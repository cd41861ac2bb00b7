#include "base/io/log_file.hpp"

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/posix_io.hpp"

namespace bookwatch::log {
namespace {

// Why `path` cannot be the log, from what lies there. Only a regular file of
// the user's own (or, where `kinds` says so, a pipe) is taken, since the
// default path lies in the shared /tmp: not a link of either kind, which
// could point at another file of the user's, and not one that someone else
// could write lines into.
std::optional<Error> refusal(const std::string& path, const struct stat& info, OutputKinds kinds) {
    if (S_ISLNK(info.st_mode)) {
        return Error{path + " is a symbolic link, not a regular file"};
    }
    const bool pipes = kinds == OutputKinds::RegularFileOrPipe;
    if (!S_ISREG(info.st_mode) && !(pipes && S_ISFIFO(info.st_mode))) {
        return Error{path +
                     (pipes ? " is neither a regular file nor a pipe" : " is not a regular file")};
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

// N, for a path "/dev/fd/N".
std::optional<int> descriptor_named(const std::string& path) {
    constexpr std::string_view PREFIX = "/dev/fd/";
    if (!path.starts_with(PREFIX) || path.size() == PREFIX.size()) {
        return std::nullopt;
    }
    const char* last = path.data() + path.size();
    int fd = -1;
    const auto [end, error] = std::from_chars(path.data() + PREFIX.size(), last, fd);
    if (error != std::errc{} || end != last) {
        return std::nullopt;
    }
    return fd;
}

Expected<UniqueFd> duplicate(const std::string& path, int fd) {
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (copy.get() < 0) {
        return Error{path + ": " + errno_text(errno)};
    }
    return copy;
}

// Opens without waiting for a FIFO's reader and without following a link.
Expected<UniqueFd> open_path(const std::string& path, OutputKinds kinds) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a reader, for ever.
    // No O_TRUNC: the file must pass the caller's checks before it is emptied.
    // O_APPEND keeps every line at the end of the file even if someone empties it meanwhile.
    UniqueFd fd(::open(path.c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() >= 0) {
        return fd;
    }
    const int error = errno;
    // ELOOP for a link, ENXIO for a FIFO without a reader, EISDIR for a
    // folder, EACCES for another user's file in /tmp: saying what lies
    // there is clearer than the bare code.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (auto refused = refusal(path, info, kinds)) {
            return *std::move(refused);
        }
        if (error == ENXIO && S_ISFIFO(info.st_mode)) {
            return Error{path + " is a FIFO without a reader"};
        }
    }
    return Error{path + ": " + errno_text(error)};
}

}  // namespace

Expected<UniqueFd> open_output_file(const std::string& path, OutputKinds kinds) {
    const std::optional<int> named =
        kinds == OutputKinds::RegularFileOrPipe ? descriptor_named(path) : std::nullopt;
    auto opened = named ? duplicate(path, *named) : open_path(path, kinds);
    if (!opened) {
        return opened;
    }
    const UniqueFd& fd = *opened;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return Error{path + ": " + errno_text(errno)};
    }
    if (auto refused = refusal(path, info, kinds)) {
        return *std::move(refused);
    }
    // A file is written as any is; a pipe is left non-blocking, so that its
    // writer chooses how long to wait for the reader.
    const bool regular = S_ISREG(info.st_mode);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 ||
        ::fcntl(fd.get(), F_SETFL, regular ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) != 0 ||
        (regular && ::ftruncate(fd.get(), 0) != 0)) {
        return Error{path + ": " + errno_text(errno)};
    }
    return opened;
}

Expected<UniqueFd> open_log_file(const std::string& path) {
    return open_output_file(path, OutputKinds::RegularFile);
}

}  // namespace bookwatch::log
