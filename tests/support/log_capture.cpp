/*
 * Gathers log output into a mutex-guarded list that the installed sink appends to and a test reads
 * or clears.
 */
#include "support/log_capture.hpp"

#include "base/io/log_sink_registry.hpp"

namespace bookwatch::log {

Filter everything_filter() {
    return Filter{{Directive{"", Level::Trace}}};
}

std::vector<std::string> CapturedLines::lines() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released, so later adds cannot disturb it.
    return lines_;
}

void CapturedLines::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void CapturedLines::add(std::string_view line) {
    if (line.ends_with('\n')) {
        // Strips one line feed at most: "a\n\n" is stored as "a\n".
        line.remove_suffix(1);
    }
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
}

std::shared_ptr<CapturedLines> capture_for_testing(const Filter& filter) {
    auto captured = std::make_shared<CapturedLines>();
    detail::remove_loggers();
    // The sink shares ownership of the list, so it can still append after the caller drops its
    // pointer.
    detail::install_loggers(
        filter, [captured](std::string_view line) { captured->add(line); }, std::nullopt);
    return captured;
}

void uninstall_for_testing() {
    detail::remove_loggers();
}

}  // namespace bookwatch::log
