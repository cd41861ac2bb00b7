// The loggers behind the logging facade and which of them are current: what
// `install` and the in-memory capture for tests have in common. Only the log
// library includes this.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include <spdlog/logger.h>

#include "shell/log/log.hpp"
#include "shell/log/log_filter.hpp"

namespace bookwatch::log::detail {

// Receives each complete line, line feed included, on the emitting thread.
using LineWriter = std::function<void(std::string_view line)>;

// One logger per target and one for libraries, all laying out their lines
// alike and handing them to `write_line`.
struct Loggers {
    std::array<std::shared_ptr<spdlog::logger>, ALL_TARGETS.size()> by_target;
    std::shared_ptr<spdlog::logger> library;
    LineWriter write_line;  // also for error_before_ending, which bypasses spdlog
};

// The current loggers, or null when none are installed. Safe to call from any
// thread.
const Loggers* current_loggers() noexcept;

enum class IfInstalled { keep, replace };

// Builds loggers that hand each line `filter` lets through to `write_line`,
// makes them current and routes spdlog's default logger into them. With
// `keep`, loggers already installed stay and the call returns false. Replaced
// loggers stay valid until the process ends, so threads still logging through
// them are safe; they simply stop receiving lines.
bool install_loggers(const Filter& filter, LineWriter write_line, IfInstalled if_installed);

// Leaves no loggers current, so that logging does nothing and installing may
// happen again.
void remove_loggers();

}  // namespace bookwatch::log::detail
