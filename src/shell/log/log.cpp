/*
 * Finds the logger of a target in the process-wide set and puts that set in place. `install` hands
 * the registry a sink that writes to the log file, and later log calls reach the set through
 * `logger_for`. `error_before_ending` goes to the same set but builds its line itself. While no
 * set is installed, both paths do nothing.
 */
#include "shell/log/log.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shell/log/log_line.hpp"
#include "shell/log/log_sink_registry.hpp"

namespace bookwatch::log {

std::string_view target_name(Target target) {
    switch (target) {
        case Target::app:
            return "bookwatch_tui";
        case Target::ws_client:
            return "bookwatch::ws_client";
        case Target::luld:
            return "bookwatch::luld";
    }
    return "bookwatch";
}

// The enum value is the index into `by_target`, so `Target::luld` reads entry 2; the entries must
// keep the order of the enum.
spdlog::logger* detail::logger_for(Target target) noexcept {
    const Loggers* loggers = current_loggers();
    return loggers == nullptr ? nullptr
                              : loggers->by_target[static_cast<std::size_t>(target)].get();
}

void error_before_ending(Target target, std::string_view message) noexcept {
    const detail::Loggers* loggers = detail::current_loggers();
    if (loggers == nullptr ||
        !loggers->by_target[static_cast<std::size_t>(target)]->should_log(spdlog::level::err)) {
        return;
    }
    try {
        // Inline storage: a line of a few hundred bytes allocates nothing.
        fmt::memory_buffer line;
        append_line(line, std::chrono::system_clock::now(), Level::error, target_name(target),
                    message);
        loggers->write_line(std::string_view(line.data(), line.size()));
    } catch (...) {
        // Best effort: the process is ending anyway.
    }
}

void install(const Filter& filter, UniqueFd file) {
    // Copies of the sink share this one descriptor, which stays open as long as one of them lives.
    auto fd = std::make_shared<UniqueFd>(std::move(file));
    const bool installed = detail::install_loggers(
        filter, [fd](std::string_view line) { write_line(fd->get(), line); },
        detail::IfInstalled::keep);
    if (!installed) {
        std::fputs("Unable to install global subscriber\n", stderr);
        std::abort();
    }
}

}  // namespace bookwatch::log
