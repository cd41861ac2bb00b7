#include "base/io/log_sink_registry.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "base/io/log_line.hpp"

namespace bookwatch::log::detail {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Off:
            return spdlog::level::off;
        case Level::Error:
            return spdlog::level::err;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Info:
            return spdlog::level::info;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Trace:
            return spdlog::level::trace;
    }
    return spdlog::level::off;
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return Level::Trace;
        case spdlog::level::debug:
            return Level::Debug;
        case spdlog::level::info:
            return Level::Info;
        case spdlog::level::warn:
            return Level::Warn;
        default:
            return Level::Error;
    }
}

// Lays out each library record as the program's own lines are, so spdlog's
// patterns never apply: the layout is fixed and has no colours.
class LineSink final : public spdlog::sinks::sink {
public:
    explicit LineSink(LineWriter write_line) : write_line_(std::move(write_line)) {}

    void log(const spdlog::details::log_msg& msg) override {
        fmt::memory_buffer line;
        append_line(line, msg.time, from_spdlog(msg.level),
                    std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                    std::string_view(msg.payload.data(), msg.payload.size()));
        write_line_(std::string_view(line.data(), line.size()));
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    LineWriter write_line_;
};

std::shared_ptr<spdlog::logger> library_logger(const Filter& filter, LineWriter write_line) {
    auto logger = std::make_shared<spdlog::logger>(
        std::string(LIBRARY_TARGET), std::make_shared<LineSink>(std::move(write_line)));
    logger->set_level(to_spdlog(level_for(filter, LIBRARY_TARGET).value_or(Level::Off)));
    // A line that cannot be written is lost; nothing may reach the console.
    logger->set_error_handler([](const std::string&) {});
    return logger;
}

std::unique_ptr<Loggers> build(const Filter& filter, LineWriter write_line,
                               std::optional<std::uint64_t> lines_per_second) {
    auto loggers = std::make_unique<Loggers>();
    for (const Target target : ALL_TARGETS) {
        // Computed once here, so that the check per event is one comparison.
        loggers->levels[static_cast<std::size_t>(target)] =
            level_for(filter, target_name(target)).value_or(Level::Off);
    }
    loggers->library = library_logger(filter, write_line);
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
    spdlog::set_default_logger(raw->library);
    return true;
}

void remove_loggers() {
    std::lock_guard lock(install_mutex);
    current.store(nullptr, std::memory_order_release);
    // spdlog needs some default logger; this one writes nowhere.
    auto silent = std::make_shared<spdlog::logger>(std::string(LIBRARY_TARGET));
    silent->set_level(spdlog::level::off);
    spdlog::set_default_logger(std::move(silent));
}

}  // namespace bookwatch::log::detail
