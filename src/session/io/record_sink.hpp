// Where a recording's bytes go: a file, zstd-compressed when its name ends
// in ".zst". Used by the recorder's writer thread alone, but for give_up_at.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/steady_time.hpp"

namespace bookwatch {

class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual Status write(std::string_view bytes) = 0;
    // Everything written so far reaches the file (and, compressed, can be
    // read back as far as it goes).
    virtual Status flush() = 0;
    // Flushes and ends the file; nothing is written after.
    virtual Status close() = 0;
    // From any thread, while the writer's thread works: a wait for a pipe's
    // reader to take what is written, under way or to come, lasts until
    // `deadline` at most, and what the reader has not taken by then fails
    // the call that waited ("its reader did not take what was written").
    // Until then a pipe's writer waits as long as its reader takes.
    virtual void give_up_at(SteadyTime deadline) = 0;
};

// Creates (or empties) the file at `path`, as the log's file is opened
// (mode 0600, no link followed, never waiting at the opening), or takes the
// pipe or FIFO there, whose reader then gets the recording. Errors begin
// with the path.
Expected<std::unique_ptr<RecordSink>> open_record_file(const std::string& path);

}  // namespace bookwatch
