/*
 * Plays one recording back to one connection, message by message, as its caller asks for the next
 * step. The first subscription starts the clock and moves the feed from Idle to Running. next()
 * then reads until a record passes the selection and keeps it in entry_, with pending_ set, until
 * it is due. The caller must report each send through sent(); until then next() offers the same
 * message again. At the end the feed turns Idle or, when looping, passes through Restart.
 */
#include "apps/bookwatch-sim/replay_feed.hpp"

#include <utility>

#include "base/steady_time.hpp"

namespace bookwatch {

Expected<RecordingCheck> check_recording(const std::string& path) {
    auto opened = RecordingFile::open(path);
    if (!opened) {
        return std::move(opened).error();
    }
    RecordingFile& file = **opened;
    RecordingCheck check{file.header(), std::nullopt};
    RecordedEntry entry;
    for (;;) {
        const auto read = file.next(entry);
        if (!read) {
            return read.error();
        }
        if (*read == RecordRead::End) {
            return check;
        }
        if (*read == RecordRead::Cut) {
            check.cut_warning = file.cut_warning();
            return check;
        }
    }
}

// selection_ reads the header through file_, as the parameter has been moved from by then. Members
// are initialised in declaration order, so file_ must stay declared before selection_.
ReplayFeed::ReplayFeed(std::unique_ptr<RecordingFile> file, RecordedFeed feed, double speed,
                       bool loop)
    : file_(std::move(file)),
      speed_(speed),
      loop_(loop),
      selection_(start_selection(feed, file_->header().symbol)) {}

Expected<ReplayFeed> ReplayFeed::open(const std::string& path, RecordedFeed feed, double speed,
                                      bool loop) {
    auto opened = RecordingFile::open(path);
    if (!opened) {
        return std::move(opened).error();
    }
    return ReplayFeed(std::move(*opened), feed, speed, loop);
}

SymbolAdded ReplayFeed::subscribe(std::string_view symbol, SteadyTime now) {
    const SymbolAdded added = add_symbol(selection_, symbol);
    if (!clock_) {
        clock_.emplace(now, speed_);
        state_ = State::Running;
    } else if (added == SymbolAdded::Added && loop_ && state_ == State::Idle) {
        // Only marks the restart; the following next() rewinds the file. While the feed is
        // running, a new symbol just widens the selection from the current record on.
        state_ = State::Restart;
    }
    return added;
}

Expected<ReplayStep> ReplayFeed::next(SteadyTime now) {
    for (;;) {
        if (state_ == State::Idle) {
            return ReplayStep{ReplayWait{SteadyTime::max()}};
        }
        if (state_ == State::Restart) {
            if (Status rewound = file_->rewind(); !rewound) {
                return std::move(rewound).error();
            }
            // Only the recording's current symbol goes back; the subscribed symbols are kept for
            // the new round.
            restart_selection(selection_, file_->header().symbol);
            clock_.emplace(now, speed_);
            sent_this_round_ = false;
            state_ = State::Running;
        }
        if (pending_) {
            // Never paused, so always a time.
            const SteadyTime due = clock_->due_at(entry_.t).value_or(now);
            if (due > now) {
                read_this_turn_ = 0;
                return ReplayStep{ReplayWait{due}};
            }
            return ReplayStep{ReplaySend{entry_.payload}};
        }
        // The count runs on across sends, so 64 records, sent or skipped, end in a wait even if
        // none had to be waited for.
        if (read_this_turn_ == REPLAY_RECORDS_PER_TURN) {
            read_this_turn_ = 0;
            return ReplayStep{ReplayWait{now}};
        }
        ++read_this_turn_;
        const auto read = file_->next(entry_);
        if (!read) {
            return read.error();
        }
        if (*read == RecordRead::Record) {
            pending_ = take_record(selection_, entry_);
            continue;
        }
        // The end, or the cut the start-up check has warned of. A round that
        // sent nothing is not repeated: it would only spin.
        reached_end_ = true;
        state_ = loop_ && sent_this_round_ ? State::Restart : State::Idle;
    }
}

void ReplayFeed::sent() {
    clock_->released(entry_.t);
    pending_ = false;
    sent_this_round_ = true;
}

}  // namespace bookwatch
