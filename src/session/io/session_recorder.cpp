/*
 * Turns feed callbacks from any thread into lines of a recording, with one writer thread doing the
 * file work. A tap calls push, which stamps the time and appends a packed head and payload to
 * queue_ under mutex_. The writer in run swaps that buffer out, formats its records with the lock
 * released, and writes them to the sink. The atomic state joins both sides: once fail moves it to
 * Failed, push queues nothing more and run discards what it takes. Opening writes the header
 * before the writer thread exists, so the header comes first.
 */
#include "session/io/session_recorder.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "base/io/log.hpp"
#include "base/steady_time.hpp"

namespace bookwatch {
namespace {

constexpr std::array<std::string_view, 2> FEED_NAMES{"l2", "luld"};

// How long the recorder's end waits for a pipe's reader to take the rest:
// the program ends soon after the user quits, whatever the reader does.
constexpr std::chrono::seconds READER_GRACE{1};

}  // namespace

// Carries an already opened sink into the public constructor. Opening can fail and a constructor
// here returns no Status, so the fallible work is done before this is built.
struct SessionRecorder::Opening {
    std::unique_ptr<RecordSink> sink;
    std::string name;
    RecorderOptions options;
    SteadyTime start;
};

// Holds a shared_ptr to the recorder, so the destructor cannot run while a tap is left that could
// still push.
class SessionRecorder::Tap final : public FeedTap {
public:
    Tap(std::shared_ptr<SessionRecorder> recorder, std::uint8_t feed)
        : recorder_(std::move(recorder)), feed_(feed) {}
    void on_text(std::string_view text) override { recorder_->push(RecordKind::Text, feed_, text); }
    void on_connected() override { recorder_->push(RecordKind::Connected, feed_, {}); }
    void on_disconnected() override { recorder_->push(RecordKind::Disconnected, feed_, {}); }

private:
    std::shared_ptr<SessionRecorder> recorder_;
    std::uint8_t feed_;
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
    // Taken next to the wall-clock time in the header, so that "started" plus a record's t gives
    // the time of day the record was queued.
    const auto start = std::chrono::steady_clock::now();
    if (Status written = sink->write(recording_header(symbol, std::chrono::system_clock::now()));
        !written) {
        return std::move(written).error();
    }
    // Flushing the header here makes a sink that cannot be written fail the open, instead of
    // stopping the recording later.
    if (Status flushed = sink->flush(); !flushed) {
        return std::move(flushed).error();
    }
    return std::make_shared<SessionRecorder>(
        Opening{std::move(sink), std::move(name), options, start});
}

SessionRecorder::SessionRecorder(Opening opening)
    : sink_(std::move(opening.sink)),
      name_(std::move(opening.name)),
      options_(opening.options),
      start_(opening.start),
      status_(std::make_shared<RecordingStatus>()) {
    // Set before the thread starts: run discards batches, and push returns early, in any other
    // state.
    status_->state.store(RecordingState::Recording);
    writer_ = std::thread([this] { run(); });
}

SessionRecorder::~SessionRecorder() {
    {
        // stop_ changes under the mutex so the writer cannot miss it between testing its predicate
        // and going to sleep.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    sink_->give_up_at(std::chrono::steady_clock::now() + READER_GRACE);
    // The writer uses the sink, queue and mutex, so it must end before the members are destroyed.
    writer_.join();
}

std::shared_ptr<FeedTap> SessionRecorder::tap(std::string_view feed) {
    return std::make_shared<Tap>(shared_from_this(), feed == FEED_NAMES[0] ? 0 : 1);
}

void SessionRecorder::symbol_switched(std::string_view symbol) {
    // The feed index is a filler here; run does not read it for a Symbol record.
    push(RecordKind::Symbol, 0, symbol);
}

std::int64_t SessionRecorder::elapsed() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start_)
        .count();
}

void SessionRecorder::push(RecordKind kind, std::uint8_t feed, std::string_view payload) {
    // A cheap early exit without the lock. A push that passes it just as the recording fails does
    // no harm, since run checks the state again before writing.
    if (status_->state.load(std::memory_order_relaxed) != RecordingState::Recording) {
        return;
    }
    Head head{};
    head.t = elapsed();
    head.kind = kind;
    head.feed = feed;
    // A message is far below this; a record cut short would read wrong.
    const std::size_t size =
        std::min<std::size_t>(payload.size(), std::numeric_limits<std::uint32_t>::max());
    head.size = static_cast<std::uint32_t>(size);
    const std::size_t record = sizeof head + size;
    bool overflow = false;
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        const std::size_t queued = queue_.size();
        // A record that does not fit ends the recording rather than being skipped, so the file has
        // no silent gap in its middle.
        if (queued + record > options_.queue_limit) {
            overflow = true;
        } else {
            // The writer wakes on its flush clock, or early once a good
            // share of the queue is taken: never once per message.
            const std::size_t early = options_.queue_limit / 8;
            // True just for the push that crosses the mark. With the default 64 MiB limit the mark
            // is 8388608 bytes: going from 8388600 to 8388640 wakes the writer, and the next push
            // does not. A crossing while the writer is busy is not lost, as its predicate looks at
            // the queue size before it sleeps.
            wake = queued < early && queued + record >= early;
            queue_.append(reinterpret_cast<const char*>(&head), sizeof head);
            queue_.append(payload.data(), size);
        }
    }
    // Reported after the lock is released, so that logging holds up neither the other feed nor the
    // writer.
    if (overflow) {
        fail("the writer fell behind");
        return;
    }
    if (wake) {
        wake_.notify_one();
    }
}

void SessionRecorder::fail(const std::string& why) {
    // The exchange lets one caller through, so a feed thread and the writer failing together still
    // log one line.
    if (status_->state.exchange(RecordingState::Failed) == RecordingState::Failed) {
        return;
    }
    log::error(log::Target::App, "Recording to {} stopped: {}", name_, why);
}

void SessionRecorder::run() {
    using Clock = std::chrono::steady_clock;
    std::string batch;
    std::string lines;
    auto next_flush = Clock::now() + options_.flush_interval;
    bool written_since_flush = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        const std::size_t early = options_.queue_limit / 8;
        wake_.wait_until(lock, next_flush, [&] { return stop_ || queue_.size() >= early; });
        // Both buffers keep their room: the next swap allocates nothing.
        batch.swap(queue_);
        queue_.clear();
        // Read under the same lock as the swap: when it is true, the batch holds all that was
        // queued before the stop, and this pass is the last.
        const bool stopping = stop_;
        lock.unlock();

        const bool recording = status_->state.load() == RecordingState::Recording;
        if (recording && !batch.empty()) {
            lines.clear();
            for (std::size_t at = 0; at < batch.size();) {
                Head head{};
                // Copied out because heads lie unaligned: with a 16-byte head and a 5-byte
                // payload, the next head starts at offset 21.
                std::memcpy(&head, batch.data() + at, sizeof head);
                const std::string_view payload(batch.data() + at + sizeof head, head.size);
                at += sizeof head + head.size;
                switch (head.kind) {
                    case RecordKind::Text:
                        append_text_record(lines, head.t, FEED_NAMES[head.feed], payload);
                        break;
                    case RecordKind::Connected:
                    case RecordKind::Disconnected:
                        append_event_record(lines, head.t, FEED_NAMES[head.feed], head.kind);
                        break;
                    case RecordKind::Symbol:
                        append_symbol_record(lines, head.t, payload);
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
        if (now >= next_flush || stopping) {
            // An idle interval or a failed recording skips the flush.
            if (written_since_flush && status_->state.load() == RecordingState::Recording) {
                if (Status flushed = sink_->flush(); !flushed) {
                    fail(flushed.error().message);
                }
            }
            written_since_flush = false;
            // Counted from now, not from the missed deadline, so a slow write is not followed by a
            // run of catch-up flushes.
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
