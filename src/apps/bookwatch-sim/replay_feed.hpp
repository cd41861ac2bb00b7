// --replay: a recorded session served to each connection that subscribes.
// Every connection reads the file itself (so memory stays bounded however
// many there are) and keeps its own clock; this part decides what to send
// and when, the server waits and sends.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "apps/bookwatch-sim/replay_selection.hpp"
#include "base/result.hpp"
#include "base/steady_time.hpp"
#include "session/io/recording_file.hpp"
#include "session/recording_lines.hpp"
#include "session/replay_clock.hpp"

namespace bookwatch {

// At most this many records are read between two waits, even when all are
// due at once (at max speed, say), so other connections get their turn.
inline constexpr std::size_t REPLAY_RECORDS_PER_TURN = 64;

// A whole reading of the recording before the server listens.
struct RecordingCheck {
    RecordingHeader header;
    // RecordingFile::cut_warning, when the file ends inside a record.
    std::optional<std::string> cut_warning;
};

// Reads the recording to its end. Errors name the file and the line.
Expected<RecordingCheck> check_recording(const std::string& path);

// Send this message now.
struct ReplaySend {
    std::string_view text;  // valid until the next call of next()
};
// Nothing to send before `until`: a time not after now is a turn given to
// the others, SteadyTime::max() waits for a subscription.
struct ReplayWait {
    SteadyTime until;
};
using ReplayStep = std::variant<ReplaySend, ReplayWait>;

class ReplayFeed {
public:
    // For a connection of `feed`'s endpoint; nothing is read until it
    // subscribes.
    static Expected<ReplayFeed> open(const std::string& path, RecordedFeed feed, double speed,
                                     bool loop);

    // The first subscription starts the replay at `now`, at the recording's
    // start; a later one counts from where the replay has got to. With
    // `loop`, a new symbol also starts over a replay that ended without
    // sending anything.
    SymbolAdded subscribe(std::string_view symbol, SteadyTime now);

    // What to do at `now`. At the recording's end (or where it is cut) the
    // connection is idle, or, with `loop`, starts over at once from the
    // first record on a fresh clock, when the round sent anything.
    Expected<ReplayStep> next(SteadyTime now);
    // The message next() gave was sent.
    void sent();

    // The recording's end has been reached at least once.
    bool reached_end() const { return reached_end_; }

private:
    enum class State : std::uint8_t { Idle, Running, Restart };

    ReplayFeed(std::unique_ptr<RecordingFile> file, RecordedFeed feed, double speed, bool loop);

    std::unique_ptr<RecordingFile> file_;
    double speed_;
    bool loop_;
    ReplaySelection selection_;
    std::optional<ReplayClock> clock_;  // from the first subscription
    State state_ = State::Idle;
    RecordedEntry entry_;
    bool pending_ = false;  // entry_ is the next message to send
    bool sent_this_round_ = false;
    bool reached_end_ = false;
    std::size_t read_this_turn_ = 0;
};

}  // namespace bookwatch
