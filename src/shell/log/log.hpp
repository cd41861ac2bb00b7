// The program's logging calls and the process-wide logger behind them.
//
//     log::info(log::Target::ws_client, "L2 WS connected, subscribed to {}", symbol);
//
// Every line goes to the log file installed at start-up, never to the console.
// An event the filter rejects costs one check: its arguments are not
// formatted. Before a logger is installed the calls do nothing.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "shell/log/log_file.hpp"
#include "shell/log/log_filter.hpp"

namespace bookwatch::log {

// The part of the program that emits an event.
enum class Target { app, ws_client, luld };

inline constexpr std::array<Target, 3> ALL_TARGETS{Target::app, Target::ws_client, Target::luld};

// Every target name begins with this, so that a "bookwatch" directive covers
// them all.
inline constexpr std::string_view LOG_TARGET_PREFIX = "bookwatch";

// The target of lines that libraries write through spdlog's default logger.
inline constexpr std::string_view LIBRARY_TARGET = "spdlog";

// "bookwatch_tui", "bookwatch::ws_client", "bookwatch::luld".
std::string_view target_name(Target target);

namespace detail {

// The installed logger of `target`, or null before anything is installed.
// Safe to call from any thread.
spdlog::logger* logger_for(Target target) noexcept;

template <class... A>
void emit(Target target, spdlog::level::level_enum level, fmt::format_string<A...> format,
          A&&... args) {
    spdlog::logger* logger = logger_for(target);
    if (logger != nullptr && logger->should_log(level)) {
        logger->log(level, format, std::forward<A>(args)...);
    }
}

}  // namespace detail

template <class... A>
void trace(Target target, fmt::format_string<A...> format, A&&... args) {
    detail::emit(target, spdlog::level::trace, format, std::forward<A>(args)...);
}

template <class... A>
void debug(Target target, fmt::format_string<A...> format, A&&... args) {
    detail::emit(target, spdlog::level::debug, format, std::forward<A>(args)...);
}

template <class... A>
void info(Target target, fmt::format_string<A...> format, A&&... args) {
    detail::emit(target, spdlog::level::info, format, std::forward<A>(args)...);
}

template <class... A>
void warn(Target target, fmt::format_string<A...> format, A&&... args) {
    detail::emit(target, spdlog::level::warn, format, std::forward<A>(args)...);
}

template <class... A>
void error(Target target, fmt::format_string<A...> format, A&&... args) {
    detail::emit(target, spdlog::level::err, format, std::forward<A>(args)...);
}

// One ERROR line for `target`, for a process that is about to end on an
// internal fault (a terminate handler): formatted on the stack and handed to
// the log file with a single write(2), taking no lock, so that it cannot wait
// for a logger that the fault interrupted. Best effort: nothing happens
// without a logger or when the filter turns the line away, and a line that
// cannot be written is lost.
void error_before_ending(Target target, std::string_view message) noexcept;

// Installs the process-wide logger: each line `filter` lets through is written
// to `file` with a single write(2). spdlog's default logger is routed into it
// as well, under LIBRARY_TARGET. If a logger is already installed, the program
// stops with "Unable to install global subscriber" on standard error.
void install(const Filter& filter, UniqueFd file);

}  // namespace bookwatch::log
