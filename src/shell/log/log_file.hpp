// The log file: opening it safely and writing whole lines to it.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace bookwatch::log {

using bookwatch::UniqueFd;

// Opens `path` for writing, creating it (mode 0600) or emptying it. The path
// is used as given: no folder is created. Only a regular file is taken, since
// the default path lies in the shared /tmp: a symbolic link is refused rather
// than followed, and a FIFO, device or folder is refused without waiting and
// without being emptied; the message names the path and says what lies there
// ("<path> is not a regular file"). Other errors are the operating system's
// message, e.g. "No such file or directory".
Expected<UniqueFd> open_log_file(const std::string& path);

// Writes `line` with one write(2) call so that lines of concurrent writers
// never interleave. A line that cannot be written is dropped.
void write_line(int fd, std::string_view line) noexcept;

}  // namespace bookwatch::log
