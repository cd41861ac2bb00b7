// Runs a program as a subprocess and collects what it printed.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bookwatch::testing {

struct ProcessResult {
    int exit_status = -1;  // -1 when it ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Variables to set (a value) or remove (nullopt); the rest is inherited.
    std::map<std::string, std::optional<std::string>> env;
    std::string stdin_text;  // typed at the terminal when `on_terminal`
    // Standard input and output on a new pseudo-terminal of 80 × 24 instead
    // of pipes; `out` is then everything written to the terminal. Standard
    // error stays a pipe.
    bool on_terminal = false;
    std::chrono::milliseconds timeout{20000};
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace bookwatch::testing
