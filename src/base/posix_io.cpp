/*
 * Wraps read(2) and write(2) in loops that retry after EINTR and hand failures back as errno
 * values. read_all repeats read_some, which grows the string before the read and trims it to what
 * arrived.
 */
#include "base/posix_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace bookwatch {
namespace {

// A read's size: small files (settings) are read in pieces of this much.
constexpr std::size_t READ_PIECE = 4096;

}  // namespace

WriteOutcome write_all(int fd, std::string_view bytes) noexcept {
    WriteOutcome outcome;
    while (outcome.written < bytes.size()) {
        const ssize_t count =
            ::write(fd, bytes.data() + outcome.written, bytes.size() - outcome.written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // A write that returns 0 sets no errno, so EIO stands for it; retrying instead could
            // loop forever.
            outcome.error = count < 0 ? errno : EIO;
            break;
        }
        outcome.written += static_cast<std::size_t>(count);
    }
    return outcome;
}

int read_some(int fd, std::string& out, std::size_t limit) {
    const std::size_t size = out.size();
    out.resize(size + limit);
    for (;;) {
        const ssize_t count = ::read(fd, out.data() + size, limit);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            // Saved first, as later calls may change errno.
            const int error = errno;
            out.resize(size);
            return error;
        }
        out.resize(size + static_cast<std::size_t>(count));
        return 0;
    }
}

ReadOutcome read_all(int fd, std::size_t limit) {
    ReadOutcome outcome;
    for (;;) {
        const std::size_t size = outcome.bytes.size();
        outcome.error = read_some(fd, outcome.bytes, READ_PIECE);
        // An unchanged size means the end of the file. The limit is checked after each piece: with
        // full reads, a limit of 5000 stops at 8192 bytes.
        if (outcome.error != 0 || outcome.bytes.size() == size || outcome.bytes.size() > limit) {
            return outcome;
        }
    }
}

std::string errno_text(int error_number) {
    return std::generic_category().message(error_number);
}

}  // namespace bookwatch
