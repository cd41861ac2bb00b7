// The log file, and other files written as safely: opening them.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace bookwatch::log {

using bookwatch::UniqueFd;

// Opens `path` for writing, creating it (mode 0600) or emptying it. The path
// is used as given: no folder is created. Only a regular file of the user's
// own is taken, since the default path lies in the shared /tmp: a symbolic
// link is refused rather than followed, and a FIFO, device or folder, a file
// of another user, one with a second name (a hard link) or one that every
// user may write is refused without waiting and without being emptied. Every
// message begins with the path: what lies there ("<path> is not a regular
// file", "<path> belongs to another user") or the operating system's message
// ("<path>: No such file or directory").
Expected<UniqueFd> open_log_file(const std::string& path);

// What a file opened for writing may be.
enum class OutputKinds : std::uint8_t {
    RegularFile,
    // Or a pipe or FIFO, whose reader then takes what is written: one
    // without a reader is refused at once ("<path> is a FIFO without a
    // reader") rather than waited for, and "/dev/fd/N", the name a shell
    // gives a process substitution, is the descriptor N the program was
    // given, since reopening it would follow a link. A pipe comes
    // non-blocking (a full one fails a write with EAGAIN), so that its
    // writer can stop waiting for a reader that does not read.
    RegularFileOrPipe,
};

// Opens `path` for writing as open_log_file does, taking what `kinds` says.
Expected<UniqueFd> open_output_file(const std::string& path, OutputKinds kinds);

}  // namespace bookwatch::log
