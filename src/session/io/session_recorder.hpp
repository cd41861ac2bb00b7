// Records a session: every text message both feeds receive, as received, with
// the connections' events and the viewer's symbol switches, to a file
// (session/recording_format.hpp). The feeds' tasks only queue what they
// receive; a writer thread of the recorder's own wakes once per flush
// interval (or early, when an eighth of the queue's room is taken), writes
// what waits and flushes, so a crash loses at most one interval.
// When the queue is full (the writer fell behind) or the file fails, the
// recording stops for good with one ERROR line in the log; the feeds go on.
// A pipe's reader that does not read keeps the writer waiting (and the
// queue filling) while the session goes on, but not the end for more than a
// second: what it has not taken by then is dropped, with the ERROR line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"
#include "base/steady_time.hpp"
#include "feed/link/feed_tap.hpp"
#include "session/io/record_sink.hpp"
#include "session/recording_format.hpp"
#include "session/recording_status.hpp"

namespace bookwatch {

struct RecorderOptions {
    // What may wait for the writer, in bytes of messages (and a few for each
    // record's time and kind).
    std::size_t queue_limit = std::size_t{64} * 1024 * 1024;
    std::chrono::milliseconds flush_interval{1000};
};

class SessionRecorder : public std::enable_shared_from_this<SessionRecorder> {
public:
    // Creates the file at `path` (zstd when it ends in ".zst") and writes
    // the first line.
    static Expected<std::shared_ptr<SessionRecorder>> open(const std::string& path,
                                                           std::string_view symbol,
                                                           RecorderOptions options = {});
    // The same over any sink; `name` is what the log calls it.
    static Expected<std::shared_ptr<SessionRecorder>> open(std::unique_ptr<RecordSink> sink,
                                                           std::string name,
                                                           std::string_view symbol,
                                                           RecorderOptions options = {});

    // Writes what is queued, closes the file, and ends the writer; a
    // second at most for what a pipe's reader has yet to take.
    ~SessionRecorder();
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    // A tap for one feed ("l2", "luld"); it keeps the recorder.
    std::shared_ptr<FeedTap> tap(std::string_view feed);

    void symbol_switched(std::string_view symbol);

    std::shared_ptr<const RecordingStatus> status() const { return status_; }

    // Private, for make_shared.
    struct Opening;
    explicit SessionRecorder(Opening opening);

private:
    // What precedes each record's payload in the queue. The records wait
    // packed in one buffer, head then payload, which the writer swaps for
    // its own: no allocation per record, none freed on another thread.
    struct Head {
        std::int64_t t;
        std::uint32_t size;  // of the payload: the text, or the symbol
        RecordKind kind;
        std::uint8_t feed;  // an index into FEED_NAMES
    };
    class Tap;

    void push(RecordKind kind, std::uint8_t feed, std::string_view payload);
    void run();
    void fail(const std::string& why);
    std::int64_t elapsed() const;

    std::unique_ptr<RecordSink> sink_;
    std::string name_;
    RecorderOptions options_;
    SteadyTime start_;
    std::shared_ptr<RecordingStatus> status_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::string queue_;
    bool stop_ = false;
    std::thread writer_;
};

}  // namespace bookwatch
