// What /proc says about a process: its CPU time, its main thread's apart,
// and its threads' context switches.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace bookwatch::e2e {

struct ProcSample {
    double cpu_seconds = 0.0;  // utime + stime, the exited threads included
    // The scheduler's own count of time on a CPU (schedstat), to the
    // nanosecond where utime and stime come in 10 ms ticks: summed over the
    // live threads, and of the main thread alone.
    double run_seconds = 0.0;
    double main_run_seconds = 0.0;
    std::uint64_t context_switches = 0;  // voluntary + nonvoluntary, summed over live threads
    int threads = 0;
};

// Nothing once the process is gone.
std::optional<ProcSample> sample_process(pid_t pid);

}  // namespace bookwatch::e2e
