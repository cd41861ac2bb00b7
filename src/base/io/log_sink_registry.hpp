// The logger behind the logging calls and whether one is current: what
// `install` and a test's own capture of the lines have in common.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/io/log.hpp"
#include "base/io/log_filter.hpp"

namespace spdlog {
class logger;
}  // namespace spdlog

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

// Levels trace to error, counted from trace (see `limit_slot`).
inline constexpr std::size_t LIMITED_LEVELS = 5;

// 0 for trace up to 4 for error; `level` is never `off`.
constexpr std::size_t limit_slot(Level level) {
    return static_cast<std::size_t>(Level::Trace) - static_cast<std::size_t>(level);
}

constexpr Level slot_level(std::size_t slot) {
    return static_cast<Level>(static_cast<std::size_t>(Level::Trace) - slot);
}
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

// The most verbose level written for each target, and the lines of every
// target and of libraries, laid out alike and handed to `write_line`.
struct Loggers {
    std::array<Level, ALL_TARGETS.size()> levels{};
    // spdlog's default logger while these are current, kept with them since a
    // library may still be logging through it after a replacement.
    std::shared_ptr<spdlog::logger> library;
    LineWriter write_line;
    std::unique_ptr<LineLimit> limit;  // none: every line is written
};

// Lays out one event of `target` and hands its line to `loggers`.
void write_event(const Loggers& loggers, std::string_view target, Level level,
                 std::string_view message);

// The current loggers, or null when none are installed. Safe to call from any
// thread.
const Loggers* current_loggers() noexcept;

// Builds loggers that hand each line `filter` lets through to `write_line`,
// makes them current and routes spdlog's default logger into them; when
// loggers are current already, they stay and the call returns false.
// `lines_per_second`, when given, limits each template as LineLimit says.
bool install_loggers(const Filter& filter, LineWriter write_line,
                     std::optional<std::uint64_t> lines_per_second);

// Leaves no loggers current, so that logging does nothing and installing may
// happen again. Loggers that were current stay valid until the process ends,
// so threads still logging through them are safe; they simply stop receiving
// lines.
void remove_loggers();

}  // namespace bookwatch::log::detail
