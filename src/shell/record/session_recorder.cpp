/*
 * Records feed traffic, connection events and symbol switches with the time since the start. Taps
 * and symbol_switched push entries onto a queue guarded by a mutex, and one writer thread takes
 * them in batches, turns them into lines and gives them to the sink. Callers therefore do not wait
 * for the disk. The first failure, in the writer or by a full queue, ends the recording for good:
 * later entries are dropped, and the session itself goes on. Destroying the recorder stops the
 * thread, which writes the last batch and closes the sink.
 */
#include "shell/record/session_recorder.hpp"

#include <utility>

#include "shell/log/log.hpp"

namespace bookwatch {

// What open has prepared for the constructor. It is defined only here, so code elsewhere cannot
// build one and has to go through open.
struct SessionRecorder::Opening {
    std::unique_ptr<RecordSink> sink;
    std::string name;
    RecorderOptions options;
    std::chrono::steady_clock::time_point start;
};

// Stamps one feed's events with the elapsed time and queues them. It shares ownership of the
// recorder, so the writer thread runs on until the last tap is gone too.
class SessionRecorder::Tap final : public FeedTap {
public:
    Tap(std::shared_ptr<SessionRecorder> recorder, std::string_view feed)
        : recorder_(std::move(recorder)), feed_(feed) {}
    void on_text(std::string_view text) override {
        // The text is copied because the entry outlives the caller's view. The event value is only
        // a filler: the writer reads it for event entries alone.
        recorder_->push({Entry::Kind::text, recorder_->elapsed(), feed_, FeedEvent::connected,
                         std::string(text)});
    }
    void on_connected() override {
        recorder_->push(
            {Entry::Kind::event, recorder_->elapsed(), feed_, FeedEvent::connected, {}});
    }
    void on_disconnected() override {
        recorder_->push(
            {Entry::Kind::event, recorder_->elapsed(), feed_, FeedEvent::disconnected, {}});
    }

private:
    std::shared_ptr<SessionRecorder> recorder_;
    std::string_view feed_;
};

Expected<std::shared_ptr<SessionRecorder>> SessionRecorder::open(const std::string& path,
                                                                 std::string_view symbol,
                                                                 RecorderOptions options) {
    auto sink = open_record_file(path);
    if (!sink) {
        return std::move(sink).error();
    }
    return open(std::move(*sink), path, symbol, options);
}

Expected<std::shared_ptr<SessionRecorder>> SessionRecorder::open(std::unique_ptr<RecordSink> sink,
                                                                 std::string name,
                                                                 std::string_view symbol,
                                                                 RecorderOptions options) {
    // Entry times count from this steady clock reading, which clock changes do not disturb; the
    // wall clock time goes into the header.
    const auto start = std::chrono::steady_clock::now();
    // The header is written and flushed before the thread exists, so a sink that fails at once is
    // reported to the caller, not just logged later.
    if (Status written = sink->write(recording_header(symbol, std::chrono::system_clock::now()));
        !written) {
        return std::move(written).error();
    }
    if (Status flushed = sink->flush(); !flushed) {
        return std::move(flushed).error();
    }
    // The recorder must be owned by a shared_ptr, or shared_from_this in tap would throw.
    return std::make_shared<SessionRecorder>(
        Opening{std::move(sink), std::move(name), options, start});
}

SessionRecorder::SessionRecorder(Opening opening)
    : sink_(std::move(opening.sink)),
      name_(std::move(opening.name)),
      options_(opening.options),
      start_(opening.start),
      status_(std::make_shared<RecordingStatus>()) {
    status_->state.store(RecordingState::recording);
    // Started last, when every member that run uses has been set up.
    writer_ = std::thread([this] { run(); });
}

SessionRecorder::~SessionRecorder() {
    {
        // stop_ changes under the mutex, so the writer cannot miss it between testing its
        // condition and going to sleep. The join then waits for the last batch to be written.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

std::shared_ptr<FeedTap> SessionRecorder::tap(std::string_view feed) {
    // The names live as long as the program: the records point at them.
    const std::string_view stored = feed == "l2" ? std::string_view("l2") : "luld";
    return std::make_shared<Tap>(shared_from_this(), stored);
}

void SessionRecorder::symbol_switched(std::string_view symbol) {
    push({Entry::Kind::symbol, elapsed(), {}, FeedEvent::connected, std::string(symbol)});
}

std::int64_t SessionRecorder::elapsed() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start_)
        .count();
}

// Runs on the caller's thread and holds the lock only to queue the entry. Only payload bytes count
// towards the limit, so a connection event, with its empty payload, always fits.
void SessionRecorder::push(Entry entry) {
    if (status_->state.load(std::memory_order_relaxed) != RecordingState::recording) {
        return;
    }
    bool overflow = false;
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        if (queued_bytes_ + entry.payload.size() > options_.queue_limit) {
            overflow = true;
        } else {
            // The writer wakes on its flush clock, or early once a good
            // share of the queue is taken: never once per frame.
            const std::size_t early = options_.queue_limit / 8;
            // True only for the entry that crosses the mark. With a limit of 800 the mark is 100:
            // going from 90 to 110 wakes the writer, going on from 110 does not.
            wake = queued_bytes_ < early && queued_bytes_ + entry.payload.size() >= early;
            queued_bytes_ += entry.payload.size();
            queue_.push_back(std::move(entry));
        }
    }
    // Handled after the mutex is released, so that logging does not hold up the writer or other
    // callers.
    if (overflow) {
        fail("the writer fell behind");
        return;
    }
    if (wake) {
        wake_.notify_one();
    }
}

void SessionRecorder::fail(const std::string& why) {
    // The exchange lets exactly one caller see the change to failed, so the error is logged once
    // even if the writer and a pushing thread fail together.
    if (status_->state.exchange(RecordingState::failed) == RecordingState::failed) {
        return;
    }
    log::error(log::Target::app, "Recording to {} stopped: {}", name_, why);
}

void SessionRecorder::run() {
    using Clock = std::chrono::steady_clock;
    std::vector<Entry> batch;
    std::string lines;
    auto next_flush = Clock::now() + options_.flush_interval;
    bool written_since_flush = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        const std::size_t early = options_.queue_limit / 8;
        // Wakes for a stop, for enough queued bytes or when the flush is due. The condition is
        // tested before sleeping, so a stop set while a batch was being written is noticed at
        // once.
        wake_.wait_until(lock, next_flush, [&] { return stop_ || queued_bytes_ >= early; });
        // The queue receives the emptied batch in exchange, so both vectors keep their memory and
        // the lock is held only briefly.
        batch.swap(queue_);
        queued_bytes_ = 0;
        // Read under the same lock as the swap, so entries queued before the stop are in this last
        // batch.
        const bool stopping = stop_;
        lock.unlock();

        // After a failure the batch is thrown away, including entries queued before it.
        const bool recording = status_->state.load() == RecordingState::recording;
        if (recording && !batch.empty()) {
            lines.clear();
            for (const Entry& entry : batch) {
                switch (entry.kind) {
                    case Entry::Kind::text:
                        append_text_record(lines, entry.t, entry.feed, entry.payload);
                        break;
                    case Entry::Kind::event:
                        append_event_record(lines, entry.t, entry.feed, entry.event);
                        break;
                    case Entry::Kind::symbol:
                        append_symbol_record(lines, entry.t, entry.payload);
                        break;
                }
            }
            if (Status written = sink_->write(lines); !written) {
                fail(written.error().message);
            }
            written_since_flush = true;
        }
        batch.clear();
        const auto now = Clock::now();
        // An early wake writes without flushing. With a flush due at 1000 ms, a batch at 300 ms
        // goes to the sink and is flushed when the 1000 ms are up.
        if (now >= next_flush || stopping) {
            if (written_since_flush && status_->state.load() == RecordingState::recording) {
                if (Status flushed = sink_->flush(); !flushed) {
                    fail(flushed.error().message);
                }
            }
            written_since_flush = false;
            // Moves on even when nothing was written; a time already past would make the wait
            // return at once, over and over. Counting from `now` avoids a run of catch-up flushes
            // after a slow write.
            next_flush = now + options_.flush_interval;
        }
        if (stopping) {
            // A failed file is still closed; its error is the one logged.
            static_cast<void>(sink_->close());
            return;
        }
        lock.lock();
    }
}

}  // namespace bookwatch
