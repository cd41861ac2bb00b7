/*
 * Sends log events through spdlog to a single line writer, with a logger and level of its own for
 * each target and one more for libraries. build makes a complete set from a filter, and publish
 * keeps it and makes it current under install_mutex. logger_for reads the current pointer without
 * a lock and gives null while nothing is installed. An event that passes its logger's level goes
 * to the set's shared LineSink, which lays out the line and hands it to the writer.
 */
#include "log/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "log/log_line.hpp"

namespace bookwatch::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::off:
            return spdlog::level::off;
        case Level::error:
            return spdlog::level::err;
        case Level::warn:
            return spdlog::level::warn;
        case Level::info:
            return spdlog::level::info;
        case Level::debug:
            return spdlog::level::debug;
        case Level::trace:
            return spdlog::level::trace;
    }
    return spdlog::level::off;
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return Level::trace;
        case spdlog::level::debug:
            return Level::debug;
        case spdlog::level::info:
            return Level::info;
        case spdlog::level::warn:
            return Level::warn;
        // Critical has no level of its own here and is written as an error.
        default:
            return Level::error;
    }
}

// Lays out each event itself, so spdlog's patterns never apply: the layout is
// fixed and has no colours.
class LineSink final : public spdlog::sinks::sink {
public:
    explicit LineSink(LineWriter write_line) : write_line_(std::move(write_line)) {}

    // Takes no lock although a set's loggers share this sink, so the writer must cope with calls
    // from several threads at once, as CapturedLines::add does with its mutex.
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

// One complete set of loggers. It is reached through a pointer to const once published, so readers
// need no lock; a change of filter means building a new set.
struct Installed {
    // Indexed by the numeric value of Target, so those values must stay below the size of
    // ALL_TARGETS and each must be listed there.
    std::array<std::shared_ptr<spdlog::logger>, ALL_TARGETS.size()> loggers;
    std::shared_ptr<spdlog::logger> library;
    LineWriter write_line;  // what the sink writes through, for error_before_ending
};

// A name for which the filter yields no level is switched off.
std::shared_ptr<spdlog::logger> make_logger(std::string_view name, const Filter& filter,
                                            const std::shared_ptr<LineSink>& sink) {
    auto logger = std::make_shared<spdlog::logger>(std::string(name), sink);
    // A level per target, computed once here, makes the check per event a
    // single comparison inside spdlog.
    logger->set_level(to_spdlog(level_for(filter, name).value_or(Level::off)));
    // A line that cannot be written is lost; nothing may reach the console.
    logger->set_error_handler([](const std::string&) {});
    return logger;
}

std::unique_ptr<Installed> build(const Filter& filter, LineWriter write_line) {
    // Copies the writer, which is moved into the set only afterwards; the other order would leave
    // the sink an emptied one.
    auto sink = std::make_shared<LineSink>(write_line);
    auto installed = std::make_unique<Installed>();
    installed->write_line = std::move(write_line);
    for (const Target target : ALL_TARGETS) {
        installed->loggers[static_cast<std::size_t>(target)] =
            make_logger(target_name(target), filter, sink);
    }
    installed->library = make_logger(LIBRARY_TARGET, filter, sink);
    return installed;
}

std::atomic<const Installed*> current{nullptr};

// Guards kept() and serialises changes of current. Logging itself never takes it.
std::mutex install_mutex;

// Every logger ever installed, kept until the process ends: detached tasks may
// still be logging through a replaced one, or while the process exits. Never
// destroyed, for the same reason.
std::vector<std::unique_ptr<Installed>>& kept() {
    // A reference to a heap object: no destructor runs for it at exit, as one would for a plain
    // static vector.
    static auto& all = *new std::vector<std::unique_ptr<Installed>>();
    return all;
}

// Needs install_mutex.
void publish(std::unique_ptr<Installed> installed) {
    const Installed* raw = installed.get();
    // Kept before the pointer becomes visible: if push_back throws, the set is destroyed without a
    // reader having seen it.
    kept().push_back(std::move(installed));
    // Pairs with the acquire loads, so that a thread that sees the pointer also sees the finished
    // set behind it.
    current.store(raw, std::memory_order_release);
    // Code that logs through spdlog's default logger now comes out under the library target.
    spdlog::set_default_logger(raw->library);
}

}  // namespace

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

// The pointer stays usable after a later install, since kept() never lets a set go.
spdlog::logger* detail::logger_for(Target target) noexcept {
    const Installed* installed = current.load(std::memory_order_acquire);
    return installed == nullptr ? nullptr
                                : installed->loggers[static_cast<std::size_t>(target)].get();
}

// Goes past the logger and its sink and calls the writer directly, but still honours the target's
// level. An exception must not leave a noexcept function, hence the catch-all.
void error_before_ending(Target target, std::string_view message) noexcept {
    const Installed* installed = current.load(std::memory_order_acquire);
    if (installed == nullptr ||
        !installed->loggers[static_cast<std::size_t>(target)]->should_log(spdlog::level::err)) {
        return;
    }
    try {
        // Inline storage: a line of a few hundred bytes allocates nothing.
        fmt::memory_buffer line;
        append_line(line, std::chrono::system_clock::now(), Level::error, target_name(target),
                    message);
        installed->write_line(std::string_view(line.data(), line.size()));
    } catch (...) {
        // Best effort: the process is ending anyway.
    }
}

void install(const Filter& filter, UniqueFd file) {
    // The writer is copied into both the sink and the set, so the copies share one descriptor.
    auto fd = std::make_shared<UniqueFd>(std::move(file));
    auto installed = build(filter, [fd](std::string_view line) { write_line(fd->get(), line); });
    std::lock_guard lock(install_mutex);
    // Checked under the same lock as the publishing, so two installs at once cannot both find
    // nothing installed.
    if (current.load(std::memory_order_acquire) != nullptr) {
        std::fputs("Unable to install global subscriber\n", stderr);
        std::abort();
    }
    publish(std::move(installed));
}

Filter everything_filter() {
    return Filter{{Directive{"", Level::trace}}};
}

// Unlike install, replaces whatever set is current, so tests can call it again and again.
void install_for_testing(const Filter& filter, LineWriter write_line) {
    auto installed = build(filter, std::move(write_line));
    std::lock_guard lock(install_mutex);
    publish(std::move(installed));
}

void uninstall_for_testing() {
    std::lock_guard lock(install_mutex);
    // Only withdraws the set; it stays in kept(), so a thread still holding one of its loggers can
    // finish.
    current.store(nullptr, std::memory_order_release);
    // spdlog needs some default logger; this one writes nowhere.
    auto silent = std::make_shared<spdlog::logger>(std::string(LIBRARY_TARGET));
    silent->set_level(spdlog::level::off);
    spdlog::set_default_logger(std::move(silent));
}

// Returns a copy made under the lock, so the caller can walk it while other threads add lines.
std::vector<std::string> CapturedLines::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void CapturedLines::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void CapturedLines::add(std::string_view line) {
    // Takes off one line end only, so tests compare bare text; a second newline would stay.
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
}

std::shared_ptr<CapturedLines> capture_for_testing(const Filter& filter) {
    auto captured = std::make_shared<CapturedLines>();
    // The writer shares ownership, so lines logged after the caller has dropped the result still
    // have somewhere to go.
    install_for_testing(filter, [captured](std::string_view line) { captured->add(line); });
    return captured;
}

}  // namespace bookwatch::log
