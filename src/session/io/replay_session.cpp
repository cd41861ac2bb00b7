/*
 * Hands a recording's records one at a time to the replay task, and lets the terminal loop command
 * the pace and see the progress. The task loops over upcoming(), due_at() and released(), and a
 * record stays current until it is released. The clock, the state, the waker and the pending
 * symbol switch are shared between the two sides under `mutex_`; the read-ahead entry belongs to
 * the task and has no lock.
 */
#include "session/io/replay_session.hpp"

#include <utility>

#include "base/io/log.hpp"
#include "base/steady_time.hpp"

namespace bookwatch {

ReplaySession::ReplaySession(std::unique_ptr<RecordingFile> file, double speed)
    : file_(std::move(file)), clock_(std::chrono::steady_clock::now(), speed) {}

Expected<std::shared_ptr<ReplaySession>> ReplaySession::open(const std::string& path,
                                                             double speed) {
    auto file = RecordingFile::open(path);
    if (!file) {
        return std::move(file).error();
    }
    return std::make_shared<ReplaySession>(std::move(*file), speed);
}

void ReplaySession::command(ReplayCommand command) {
    std::function<void()> waker;
    {
        const std::lock_guard lock(mutex_);
        apply_command(clock_, command, std::chrono::steady_clock::now());
        // Copied so that it runs with `mutex_` free: a waker that called back into the session
        // would otherwise deadlock.
        waker = waker_;
    }
    if (waker) {
        waker();
    }
}

ReplayProgress ReplaySession::progress(SteadyTime now) const {
    const std::lock_guard lock(mutex_);
    return ReplayProgress{.state = state_,
                          .paused = clock_.paused(),
                          .speed = clock_.speed(),
                          .started = file_->header().started,
                          .shown = clock_.shown(now),
                          .failed_line = failed_line_};
}

std::optional<std::string> ReplaySession::take_symbol_switch() {
    const std::lock_guard lock(mutex_);
    // The exchange empties the optional, so a switch is reported once; a plain move would leave it
    // engaged.
    return std::exchange(symbol_switch_, std::nullopt);
}

const RecordedEntry* ReplaySession::upcoming() {
    // A task woken early asks again and gets the same record.
    if (has_entry_) {
        return &entry_;
    }
    {
        const std::lock_guard lock(mutex_);
        if (state_ != ReplayProgress::State::Playing) {
            return nullptr;
        }
    }
    // Read without the lock, so a slow disk does not hold up command() or progress().
    auto read = file_->next(entry_);
    const std::lock_guard lock(mutex_);
    if (!read) {
        log::error(log::Target::App, "{}", read.error().message);
        state_ = ReplayProgress::State::Failed;
        failed_line_ = file_->line_number();
        return nullptr;
    }
    if (*read != RecordRead::Record) {
        // A cut recording ends as a whole one does, with a warning first; only an unreadable line
        // is Failed.
        if (*read == RecordRead::Cut) {
            log::warn(log::Target::App, "{}", file_->cut_warning());
        }
        log::info(log::Target::App, "Replay of {} ended", file_->path());
        state_ = ReplayProgress::State::Ended;
        return nullptr;
    }
    has_entry_ = true;
    return &entry_;
}

std::optional<SteadyTime> ReplaySession::due_at(std::int64_t t) const {
    const std::lock_guard lock(mutex_);
    return clock_.due_at(t);
}

void ReplaySession::released() {
    const std::lock_guard lock(mutex_);
    clock_.released(entry_.t);
    // The next upcoming() may now overwrite `entry_`, so pointers to it must be done with.
    has_entry_ = false;
}

void ReplaySession::switch_symbol(std::string symbol) {
    const std::lock_guard lock(mutex_);
    symbol_switch_ = std::move(symbol);
}

void ReplaySession::set_waker(std::function<void()> waker) {
    const std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

}  // namespace bookwatch
