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

}  // namespace bookwatch::e2e
