// The counters that the preload library keeps inside the viewer's process,
// in a file both sides map: the library adds, the driver reads them at the
// start and the end of a measured window.
#pragma once

#include <atomic>
#include <cstdint>

namespace bookwatch::e2e {

// The environment variable that names the counter file.
inline constexpr const char* COUNTERS_ENV = "BOOKWATCH_E2E_COUNTERS";

struct ProcessCounters {
    std::atomic<std::uint64_t> allocations;    // malloc, calloc, realloc, the aligned ones
    std::atomic<std::uint64_t> stdout_writes;  // write() and writev() calls on fd 1
    std::atomic<std::uint64_t> stdout_bytes;   // bytes those calls wrote
    std::atomic<std::uint64_t> frames;         // the terminal loop's takes of the change signal
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the counters are shared between processes");

// A plain copy, for the driver's arithmetic.
struct CounterValues {
    std::uint64_t allocations = 0;
    std::uint64_t stdout_writes = 0;
    std::uint64_t stdout_bytes = 0;
    std::uint64_t frames = 0;
};

inline CounterValues read_counters(const ProcessCounters& counters) {
    return {counters.allocations.load(), counters.stdout_writes.load(),
            counters.stdout_bytes.load(), counters.frames.load()};
}

}  // namespace bookwatch::e2e
