// The figures of one scenario, from the two samples of its window, and the
// table they are printed in beside the anchor's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "anchor_run.hpp"
#include "bench_relay.hpp"
#include "viewer_run.hpp"

namespace bookwatch::e2e {

struct Latency {
    double p50_ms = 0.0;
    double p99_ms = 0.0;
    double max_ms = 0.0;
};

struct ViewerFigures {
    double seconds = 0.0;
    double messages_per_second = 0.0;
    double cpu_us_per_message = 0.0;
    double cpu_percent = 0.0;
    double switches_per_message = 0.0;
    double allocations_per_message = 0.0;
    std::optional<Latency> latency;
    std::size_t markers_sent = 0;   // within the window
    std::size_t markers_shown = 0;  // of those, seen on the screen
    double frames_per_second = 0.0;
    std::optional<double> bytes_per_frame;
    std::optional<double> writes_per_frame;
    double pty_bytes_per_second = 0.0;
    // The viewer's "Updates:" count over the window, a second view of the
    // messages it consumed.
    std::optional<double> screen_updates_per_second;
    int threads = 0;

    // From the scheduler's run times (to the nanosecond), the live threads'
    // sum and the main thread's.
    double run_percent = 0.0;
    double main_run_percent = 0.0;
    double run_us_per_message = 0.0;
    std::optional<double> main_run_ms_per_frame;
    std::optional<double> allocations_per_frame;
    double allocations_per_second = 0.0;
    double writes_per_second = 0.0;  // write() calls on the terminal
    // Terminal bytes a second by what they do (the pty's, as read).
    double text_per_second = 0.0;
    double cursor_per_second = 0.0;
    double style_per_second = 0.0;
    double erase_per_second = 0.0;
    double other_per_second = 0.0;
};

// Marker times come from the relay, which keeps those of its latest L2
// connection: call before the next scenario starts.
ViewerFigures viewer_figures(const ViewerRun& run, const BenchRelay& relay);

// The anchor's figures, the mean of its runs before and after the scenarios
// (the machine may be busier for one of the two), and both runs.
std::string anchor_line(const AnchorFigures& mean, const AnchorFigures& before,
                        const AnchorFigures& after);

// `rate_limited`: the scenario's traffic was capped, so its messages/s is
// the load's, not the viewer's, and is not set against the anchor's.
std::string scenario_table(const std::string& title, const ViewerFigures& viewer,
                           const AnchorFigures& anchor, bool rate_limited);

// A realistic feed's table: the viewer beside the anchor that read the same
// feed at the same time.
std::string market_table(const std::string& title, const ViewerFigures& viewer,
                         const AnchorFigures& anchor);

// A viewer with no feed traffic: what its own clock costs. Such a viewer
// takes no change signal, so the frame counter stands still: the figures are
// per second.
std::string idle_table(const std::string& title, const ViewerFigures& viewer);

}  // namespace bookwatch::e2e
