// The program's logging calls and the process-wide logger behind them.
//
//     log::info(log::Target::WsClient, "L2 WS connected, subscribed to {}", symbol);
//
// Every line goes to the log file installed at start-up, never to the console.
// An event the filter rejects costs one check: its arguments are not
// formatted. Before a logger is installed the calls do nothing.
//
// A flood is cut short by its template, not by its text, so that a stream of
// differing messages of one kind is bounded as well: of each template, for
// each target and level, at most LINES_PER_TEMPLATE_PER_SECOND lines go to the
// file in each second. The lines left out are not formatted; they are
// counted, and one line of the same target and level says how many, with the
// template: "1234 similar lines left out: L2 WS status message: {}". It comes
// with the template's first line of a later second, or, when the flood has
// ended, with the next line of any kind, or when the program ends.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/io/log_file.hpp"
#include "base/io/log_filter.hpp"

namespace bookwatch::log {

// The part of the program that emits an event.
enum class Target { App, WsClient, Luld };

inline constexpr std::array<Target, 3> ALL_TARGETS{Target::App, Target::WsClient, Target::Luld};

// Every target name begins with this, so that a "bookwatch" directive covers
// them all.
inline constexpr std::string_view LOG_TARGET_PREFIX = "bookwatch";

// The target of lines that libraries write through spdlog's default logger,
// the one logging facade a library could share with the program.
inline constexpr std::string_view LIBRARY_TARGET = "spdlog";

// "bookwatch_tui", "bookwatch::ws_client", "bookwatch::luld".
std::string_view target_name(Target target);

// Far above what any line of the program needs in normal use (a feed client
// reconnects once every five seconds), far below a flood.
inline constexpr std::uint64_t LINES_PER_TEMPLATE_PER_SECOND = 20;

namespace detail {

// Whether the installed logger writes an event of `target` at `level`; false
// before anything is installed. Safe to call from any thread.
bool enabled(Target target, Level level) noexcept;

// Whether a line of `format` that the filter lets through may be written
// now, under the installed logger's limit; counts it when it may not, and
// writes the notes that are due. Safe to call from any thread.
bool admit(Target target, Level level, fmt::string_view format) noexcept;

// Formats the event and hands its line to the installed logger. A line that
// cannot be formatted or written is lost.
void write(Target target, Level level, fmt::string_view format, fmt::format_args args) noexcept;

template <class... A>
void emit(Target target, Level level, fmt::format_string<A...> format, A&&... args) {
    if (enabled(target, level) && admit(target, level, fmt::string_view(format))) {
        write(target, level, fmt::string_view(format), fmt::make_format_args(args...));
    }
}

}  // namespace detail

template <class... A>
void trace(Target target, fmt::format_string<A...> format, A&&... args) {
    detail::emit(target, Level::Trace, format, std::forward<A>(args)...);
}

template <class... A>
void debug(Target target, fmt::format_string<A...> format, A&&... args) {
    detail::emit(target, Level::Debug, format, std::forward<A>(args)...);
}

template <class... A>
void info(Target target, fmt::format_string<A...> format, A&&... args) {
    detail::emit(target, Level::Info, format, std::forward<A>(args)...);
}

template <class... A>
void warn(Target target, fmt::format_string<A...> format, A&&... args) {
    detail::emit(target, Level::Warn, format, std::forward<A>(args)...);
}

template <class... A>
void error(Target target, fmt::format_string<A...> format, A&&... args) {
    detail::emit(target, Level::Error, format, std::forward<A>(args)...);
}

// One ERROR line for `target`, for a process that is about to end on an
// internal fault (a terminate handler): formatted on the stack and handed to
// the log file with a single write(2), taking no lock, so that it cannot wait
// for a logger that the fault interrupted. Best effort: nothing happens
// without a logger or when the filter turns the line away, and a line that
// cannot be written is lost.
void error_before_ending(Target target, std::string_view message) noexcept;

// Installs the process-wide logger: each line `filter` lets through is written
// to `file` with a single write(2), at most `lines_per_template_per_second`
// of each template (see above); the lines left out that no note has counted
// yet are counted when the process exits. spdlog's default logger is routed
// into it as well, under LIBRARY_TARGET, without a limit. If a logger is
// already installed, the program stops with "Unable to install global
// subscriber" on standard error.
void install(const Filter& filter, UniqueFd file, std::uint64_t lines_per_template_per_second);

}  // namespace bookwatch::log
