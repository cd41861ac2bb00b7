// Start-up: from the process arguments to the orchestration loop and the
// exit status.
#pragma once

#include <string>
#include <vector>

#include "apps/bookwatch-tui/orchestrator.hpp"

namespace bookwatch {

// The text of the error that a missing symbol ends the program with.
inline constexpr const char* SYMBOL_REQUIRED = "Symbol is required. Usage: bookwatch-tui ABAT";

// Runs the program; returns the process exit status.
int run_program(const std::vector<std::string>& argv, const ServeSymbol& serve);

}  // namespace bookwatch
