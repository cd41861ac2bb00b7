// Reading and writing a file descriptor whole, and the operating system's
// words for an errno.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bookwatch {

// How far a write_all got.
struct WriteOutcome {
    // The bytes written, from the front.
    std::size_t written = 0;
    // 0 when every byte was written; otherwise the errno of the write that
    // stopped it: EAGAIN for a full non-blocking pipe, EIO for a write that
    // took nothing.
    int error = 0;
};

// Writes `bytes` to `fd`, again after EINTR and after a partial write, until
// all of them are written or a write fails. Async-signal-safe: it allocates
// nothing and calls nothing but write(2).
WriteOutcome write_all(int fd, std::string_view bytes) noexcept;

// Appends what one read(2) of at most `limit` bytes gives to `out` (nothing at
// the end of the file), again after EINTR. 0, or the errno of the failed read
// with `out` as it was.
int read_some(int fd, std::string& out, std::size_t limit);

// What a read_all got.
struct ReadOutcome {
    std::string bytes;
    // 0 when the end was reached or `limit` passed; otherwise the errno of the
    // failed read.
    int error = 0;
};

// Reads `fd` to its end, again after EINTR. Stops once more than `limit` bytes
// came, so that `bytes.size() > limit` tells a file that is too large.
ReadOutcome read_all(int fd, std::size_t limit);

// The operating system's words for `error_number` ("No such file or
// directory"), as strerror(3) gives them but safe from any thread.
std::string errno_text(int error_number);

}  // namespace bookwatch
