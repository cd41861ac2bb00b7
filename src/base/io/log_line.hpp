// The layout of one line of the log file.
#pragma once

#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "base/io/log_filter.hpp"

namespace bookwatch::log {

// "2026-02-24T09:15:02.123456Z  INFO bookwatch_tui: message\n": UTC time with
// microseconds, the level right-aligned in five characters, the target, ": ",
// the message with its control characters escaped (see `append_escaped`), and
// a line feed. `level` is never `off`.
void append_line(fmt::memory_buffer& out, std::chrono::system_clock::time_point time, Level level,
                 std::string_view target, std::string_view message);

// Appends `text` so that it stays on one line and cannot drive a terminal
// that shows the file: line feed and carriage return become \n and \r, other
// C0 controls (tab excepted) and DEL become \xNN, as does each UTF-8 byte of
// a C1 control (U+0080 to U+009F) and of a bidi control or another invisible
// format character (`is_invisible_format`: U+202E, U+2066, U+200B...), and a
// backslash becomes \\, so that every escape reads one way only. Everything
// else is kept.
void append_escaped(fmt::memory_buffer& out, std::string_view text);

}  // namespace bookwatch::log
