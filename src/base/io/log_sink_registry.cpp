#include "base/io/log_sink_registry.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/io/log_line.hpp"

namespace bookwatch::log::detail {
namespace {

std::unique_ptr<Loggers> build(const Filter& filter, LineWriter write_line,
                               std::optional<std::uint64_t> lines_per_second) {
    auto loggers = std::make_unique<Loggers>();
    for (const Target target : ALL_TARGETS) {
        // Computed once here, so that the check per event is one comparison.
        loggers->levels[static_cast<std::size_t>(target)] =
            level_for(filter, target_name(target)).value_or(Level::Off);
    }
    loggers->write_line = std::move(write_line);
    if (lines_per_second) {
        loggers->limit = std::make_unique<LineLimit>(*lines_per_second);
    }
    return loggers;
}

std::atomic<const Loggers*> current{nullptr};

std::mutex install_mutex;

// Every set of loggers ever installed, kept until the process ends: detached
// tasks may still be logging through a replaced one, or while the process
// exits. Never destroyed, for the same reason.
std::vector<std::unique_ptr<Loggers>>& kept() {
    static auto& all = *new std::vector<std::unique_ptr<Loggers>>();
    return all;
}

}  // namespace

void write_event(const Loggers& loggers, std::string_view target, Level level,
                 std::string_view message) {
    // Inline storage: a line of a few hundred bytes allocates nothing.
    fmt::memory_buffer line;
    append_line(line, std::chrono::system_clock::now(), level, target, message);
    loggers.write_line(std::string_view(line.data(), line.size()));
}

const Loggers* current_loggers() noexcept {
    return current.load(std::memory_order_acquire);
}

bool install_loggers(const Filter& filter, LineWriter write_line,
                     std::optional<std::uint64_t> lines_per_second) {
    auto loggers = build(filter, std::move(write_line), lines_per_second);
    std::lock_guard lock(install_mutex);
    if (current.load(std::memory_order_acquire) != nullptr) {
        return false;
    }
    const Loggers* raw = loggers.get();
    kept().push_back(std::move(loggers));
    current.store(raw, std::memory_order_release);
    return true;
}

void remove_loggers() {
    std::lock_guard lock(install_mutex);
    current.store(nullptr, std::memory_order_release);
}

}  // namespace bookwatch::log::detail
