// A recording replayed in the viewer: its file, read one record ahead, and
// the clock that paces it. One session serves every iteration of the replay
// (one per symbol of the recording): each iteration's replay task takes the
// records from it, and the terminal loop's keys command it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/steady_time.hpp"
#include "session/io/recording_file.hpp"
#include "session/recording_lines.hpp"
#include "session/replay_clock.hpp"
#include "session/replay_control.hpp"

namespace bookwatch {

class ReplaySession final : public ReplayControl {
public:
    // Opens the recording (its errors name the file and the line) and starts
    // the clock at its beginning.
    static Expected<std::shared_ptr<ReplaySession>> open(const std::string& path,
                                                         double speed = 1.0);

    // The symbol the recording begins with.
    const std::string& first_symbol() const { return file_->header().symbol; }

    void command(ReplayCommand command) override;
    ReplayProgress progress(SteadyTime now) const override;
    std::optional<std::string> take_symbol_switch() override;

    // For the replay task, the only reader of the file.
    // The next record, kept until released; null at the end of the
    // recording, or once a line failed (logged once, and shown).
    const RecordedEntry* upcoming();
    // When the record at `t` falls due; nothing while the trader has paused.
    std::optional<SteadyTime> due_at(std::int64_t t) const;
    // The upcoming record was handled.
    void released();
    // The recording switched to `symbol`: the terminal loop ends with it and
    // the next iteration's task goes on from the record after.
    void switch_symbol(std::string symbol);
    // Called after each command, from the thread that gave it, so a task
    // waiting for a record's time looks again; empty to stop.
    void set_waker(std::function<void()> waker);

    // Private, for make_shared.
    ReplaySession(std::unique_ptr<RecordingFile> file, double speed);

private:
    std::unique_ptr<RecordingFile> file_;
    RecordedEntry entry_;
    bool has_entry_ = false;

    mutable std::mutex mutex_;
    ReplayClock clock_;
    ReplayProgress::State state_ = ReplayProgress::State::Playing;
    std::size_t failed_line_ = 0;
    std::optional<std::string> symbol_switch_;
    std::function<void()> waker_;
};

}  // namespace bookwatch
