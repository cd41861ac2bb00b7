// The loggers behind the logging facade and which of them are current: what
// `install` and the in-memory capture for tests have in common. Only the log
// library includes this.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <spdlog/logger.h>

#include "shell/log/log.hpp"
#include "shell/log/log_filter.hpp"

namespace bookwatch::log::detail {

// Receives each complete line, line feed included, on the emitting thread.
using LineWriter = std::function<void(std::string_view line)>;

// What a flood of one template has cost so far: one slot per template, for
// one target at one level. Lock-free, since events come from every thread.
struct TemplateCount {
    std::atomic<const char*> format{nullptr};  // the template's text, its identity
    std::atomic<std::size_t> format_size{0};
    std::atomic<std::int64_t> second{0};  // the steady clock's second counted in
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> left_out{0};
};

// Levels trace to error, in spdlog's numbering.
inline constexpr std::size_t LIMITED_LEVELS = 5;
// Templates per target and level: far more than the program has. A template
// beyond them is never limited.
inline constexpr std::size_t TEMPLATES_PER_LEVEL = 16;

// The per-template limit of `LINES_PER_TEMPLATE_PER_SECOND`'s kind.
struct LineLimit {
    explicit LineLimit(std::uint64_t per_second) : lines_per_second(per_second) {}

    std::uint64_t lines_per_second;
    std::array<TemplateCount, ALL_TARGETS.size() * LIMITED_LEVELS * TEMPLATES_PER_LEVEL> counts{};
    // Some lines are left out that no note has counted yet, and the second
    // in which the counts were last looked through for them.
    std::atomic<bool> uncounted{false};
    std::atomic<std::int64_t> last_sweep{0};
};

// One logger per target and one for libraries, all laying out their lines
// alike and handing them to `write_line`.
struct Loggers {
    std::array<std::shared_ptr<spdlog::logger>, ALL_TARGETS.size()> by_target;
    std::shared_ptr<spdlog::logger> library;
    LineWriter write_line;             // also for error_before_ending, which bypasses spdlog
    std::unique_ptr<LineLimit> limit;  // none: every line is written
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
// `lines_per_second`, when given, limits each template as LineLimit says.
bool install_loggers(const Filter& filter, LineWriter write_line, IfInstalled if_installed,
                     std::optional<std::uint64_t> lines_per_second = std::nullopt);

// Leaves no loggers current, so that logging does nothing and installing may
// happen again.
void remove_loggers();

}  // namespace bookwatch::log::detail
