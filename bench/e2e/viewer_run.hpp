// One run of the viewer as a user sees it: the binary on a pseudo-terminal
// (TERM=xterm-256color, an empty temporary HOME, the counting library
// preloaded), fed by the bench relay. After a settling time the run takes a
// sample of the viewer's /proc figures, its counters and the relay's count;
// a window later it takes another and ends the viewer with SIGTERM. All the
// while the pty's output is read, timestamped and replayed on a ScreenGrid,
// which tells when each marker's size appeared on the screen (at the price
// the relay gave that marker) and counts the bytes by what they do.
#pragma once

#include <sched.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/steady_time.hpp"
#include "bench_relay.hpp"
#include "marker_code.hpp"
#include "proc_stats.hpp"
#include "process_counters.hpp"
#include "screen_grid.hpp"

namespace bookwatch::e2e {

struct ViewerRunConfig {
    std::string viewer;   // the bookwatch-tui binary
    std::string preload;  // the counting library
    std::string symbol;
    std::vector<std::string> options;  // more of the viewer's, such as --chart
    std::optional<cpu_set_t> cpus;     // where the viewer runs; anywhere without
    std::chrono::milliseconds settle{3000};
    std::chrono::milliseconds window{10000};
    int rows = 60;
    int cols = 200;
};

// What the bench knows at one end of the window.
struct WindowSample {
    SteadyTime time;
    ProcSample proc;
    CounterValues counters;
    std::uint64_t relay_messages = 0;
    std::uint64_t pty_bytes = 0;  // read from the pty since the start
    ByteCounts pty_categories;    // the same bytes, by what they do
    // The ladder's own count of depth updates, read off the screen.
    std::optional<std::uint64_t> screen_updates;
};

struct ViewerRun {
    WindowSample start;
    WindowSample end;
    // Marker index -> when its size was first read from the pty.
    std::vector<std::optional<SteadyTime>> marker_seen;
    bool exited_on_sigterm = false;  // within the grace, with status 0
};

// The run, or why it failed.
std::variant<ViewerRun, std::string> run_viewer(const ViewerRunConfig& config, BenchRelay& relay);

}  // namespace bookwatch::e2e
