#include "base/io/log.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>

#include "base/io/log_sink_registry.hpp"
#include "base/posix_io.hpp"

namespace bookwatch::log {

std::string_view target_name(Target target) {
    switch (target) {
        case Target::App:
            return "bookwatch_tui";
        case Target::WsClient:
            return "bookwatch::ws_client";
        case Target::Luld:
            return "bookwatch::luld";
    }
    return "bookwatch";
}

namespace {

using detail::LineLimit;
using detail::Loggers;
using detail::TemplateCount;

std::int64_t current_second() {
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

// The counts of one target and level, a run of TEMPLATES_PER_LEVEL.
std::size_t first_count(std::size_t target, std::size_t level) {
    return (target * detail::LIMITED_LEVELS + level) * detail::TEMPLATES_PER_LEVEL;
}

// The count of `format`, claimed when it has none yet; null when the run is
// full. Template texts are literals, so the address names the template.
TemplateCount* count_for(LineLimit& limit, std::size_t first, fmt::string_view format) {
    const char* key = format.data();
    const std::size_t start =
        (reinterpret_cast<std::uintptr_t>(key) >> 3) % detail::TEMPLATES_PER_LEVEL;
    for (std::size_t probe = 0; probe < detail::TEMPLATES_PER_LEVEL; ++probe) {
        TemplateCount& count = limit.counts[first + (start + probe) % detail::TEMPLATES_PER_LEVEL];
        const char* held = count.format.load(std::memory_order_acquire);
        if (held == nullptr &&
            count.format.compare_exchange_strong(held, key, std::memory_order_acq_rel)) {
            count.format_size.store(format.size(), std::memory_order_release);
            return &count;
        }
        if (held == key) {
            return &count;
        }
    }
    return nullptr;
}

// The line that says how many lines of `count`'s template were left out
// since its last note, if any were.
void note_left_out(const Loggers& loggers, std::size_t target, std::size_t level,
                   TemplateCount& count) {
    const std::uint64_t left_out = count.left_out.exchange(0, std::memory_order_acq_rel);
    if (left_out == 0) {
        return;
    }
    const std::string_view format(count.format.load(std::memory_order_acquire),
                                  count.format_size.load(std::memory_order_acquire));
    detail::write_event(loggers, target_name(ALL_TARGETS[target]), detail::slot_level(level),
                        fmt::format("{} similar lines left out: {}", left_out, format));
}

// Notes every template whose lines were left out before `second`; true when
// lines of `second` itself are still to be noted.
bool note_floods_before(const Loggers& loggers, std::int64_t second) {
    bool still_left_out = false;
    for (std::size_t target = 0; target < ALL_TARGETS.size(); ++target) {
        for (std::size_t level = 0; level < detail::LIMITED_LEVELS; ++level) {
            const std::size_t first = first_count(target, level);
            for (std::size_t i = first; i < first + detail::TEMPLATES_PER_LEVEL; ++i) {
                TemplateCount& count = loggers.limit->counts[i];
                if (count.second.load(std::memory_order_acquire) < second) {
                    note_left_out(loggers, target, level, count);
                } else if (count.left_out.load(std::memory_order_acquire) > 0) {
                    still_left_out = true;
                }
            }
        }
    }
    return still_left_out;
}

// Once a second at most, while some lines are left out uncounted: a flood
// that has ended gets its note with the next line of any kind.
void note_ended_floods(const Loggers& loggers, std::int64_t second) {
    LineLimit& limit = *loggers.limit;
    if (!limit.uncounted.load(std::memory_order_acquire)) {
        return;
    }
    std::int64_t last = limit.last_sweep.load(std::memory_order_relaxed);
    if (last >= second || !limit.last_sweep.compare_exchange_strong(last, second)) {
        return;
    }
    limit.uncounted.store(false, std::memory_order_release);
    if (note_floods_before(loggers, second)) {
        limit.uncounted.store(true, std::memory_order_release);
    }
}

void note_every_left_out_line() {
    const Loggers* loggers = detail::current_loggers();
    if (loggers != nullptr && loggers->limit) {
        note_floods_before(*loggers, std::numeric_limits<std::int64_t>::max());
    }
}

}  // namespace

bool detail::enabled(Target target, Level level) noexcept {
    const Loggers* loggers = current_loggers();
    return loggers != nullptr && level != Level::Off &&
           level <= loggers->levels[static_cast<std::size_t>(target)];
}

bool detail::admit(Target target, Level level, fmt::string_view format) noexcept {
    const Loggers* loggers = current_loggers();
    if (loggers == nullptr || !loggers->limit) {
        return true;
    }
    try {
        LineLimit& limit = *loggers->limit;
        const auto target_index = static_cast<std::size_t>(target);
        const std::size_t level_index = detail::limit_slot(level);
        const std::int64_t second = current_second();
        note_ended_floods(*loggers, second);
        TemplateCount* count = count_for(limit, first_count(target_index, level_index), format);
        if (count == nullptr) {
            return true;
        }
        // Forwards only: a thread that read the clock before a long pause
        // counts in the current second rather than starting an old one again.
        std::int64_t counted = count->second.load(std::memory_order_acquire);
        if (counted < second && count->second.compare_exchange_strong(counted, second)) {
            count->written.store(0, std::memory_order_release);
            note_left_out(*loggers, target_index, level_index, *count);
        }
        if (count->written.fetch_add(1, std::memory_order_acq_rel) < limit.lines_per_second) {
            return true;
        }
        count->left_out.fetch_add(1, std::memory_order_acq_rel);
        limit.uncounted.store(true, std::memory_order_release);
        return false;
    } catch (...) {
        // A note that cannot be written is lost, like any line.
        return true;
    }
}

void detail::write(Target target, Level level, fmt::string_view format,
                   fmt::format_args args) noexcept {
    const Loggers* loggers = current_loggers();
    if (loggers == nullptr) {
        return;
    }
    try {
        fmt::memory_buffer message;
        fmt::vformat_to(std::back_inserter(message), format, args);
        write_event(*loggers, target_name(target), level,
                    std::string_view(message.data(), message.size()));
    } catch (...) {
        // A line that cannot be formatted or written is lost.
    }
}

void error_before_ending(Target target, std::string_view message) noexcept {
    const detail::Loggers* loggers = detail::current_loggers();
    if (loggers == nullptr || !detail::enabled(target, Level::Error)) {
        return;
    }
    try {
        detail::write_event(*loggers, target_name(target), Level::Error, message);
    } catch (...) {
        // Best effort: the process is ending anyway.
    }
}

void install(const Filter& filter, UniqueFd file, std::uint64_t lines_per_template_per_second) {
    auto fd = std::make_shared<UniqueFd>(std::move(file));
    const bool installed = detail::install_loggers(
        // Each line is handed over whole to a file opened for appending, so
        // lines of concurrent writers never interleave; one that cannot be
        // written is lost.
        filter, [fd](std::string_view line) { static_cast<void>(write_all(fd->get(), line)); },
        lines_per_template_per_second);
    if (!installed) {
        std::fputs("Unable to install global subscriber\n", stderr);
        std::abort();
    }
    // The loggers and the file outlive every exit handler.
    static const int registered = std::atexit([] { note_every_left_out_line(); });
    (void)registered;
}

}  // namespace bookwatch::log
