#include "proc_stats.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bookwatch::e2e {
namespace {

// utime and stime, fields 14 and 15 of /proc/PID/stat, in clock ticks. The
// command name (field 2) may hold blanks and parentheses: the fields are
// counted from its last ')'.
std::optional<double> cpu_seconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text)) {
        return std::nullopt;
    }
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // The first word after the ')' is field 3, so counting starts there; fields 3 to 13 are read
    // just to get past them.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) {
            utime = std::stoull(field);
        } else if (number == 15) {
            stime = std::stoull(field);
        }
    }
    // At 100 ticks a second, 250 ticks are 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A file that cannot be opened gives 0, since the first getline fails.
std::uint64_t thread_switches(const std::filesystem::path& status_path) {
    std::ifstream file(status_path);
    std::string line;
    std::uint64_t total = 0;
    for (;;) {
        if (!std::getline(file, line)) {
            break;
        }
        for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            const std::string_view prefix(key);
            // Matching at the start of the line keeps "voluntary" from also matching inside
            // "nonvoluntary", which would count that line twice.
            if (line.starts_with(prefix)) {
                total += std::stoull(line.substr(prefix.size()));
            }
        }
    }
    return total;
}

// The first field of a task's schedstat: nanoseconds on a CPU.
double run_seconds(const std::filesystem::path& schedstat_path) {
    std::ifstream file(schedstat_path);
    unsigned long long ns = 0;
    file >> ns;
    return static_cast<double>(ns) / 1e9;
}

}  // namespace

std::optional<ProcSample> sample_process(pid_t pid) {
    const auto cpu = cpu_seconds(pid);
    if (!cpu) {
        return std::nullopt;
    }
    ProcSample sample;
    sample.cpu_seconds = *cpu;
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        // A thread that ends while it is read counts as gone.
        sample.context_switches += thread_switches(task.path() / "status");
        const double run = run_seconds(task.path() / "schedstat");
        sample.run_seconds += run;
        if (task.path().filename() == std::to_string(pid)) {
            sample.main_run_seconds = run;
        }
        ++sample.threads;
    }
    return sample;
}

}  // namespace bookwatch::e2e
