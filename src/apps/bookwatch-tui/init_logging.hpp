// Start-up of the log file and the process-wide logger.
#pragma once

#include <string>

#include "base/result.hpp"

namespace bookwatch {

// Creates or empties `log_file`, builds the filter from SPDLOG_LEVEL (entries
// that do not parse are skipped with a warning on standard error) plus the
// directive "bookwatch=" + `log_level`, and installs the logger. Errors:
// "Log file " and why the file cannot be the log (`open_log_file`'s message,
// which names it), then "; choose another with --log-file"; or the filter's
// message when `log_level` is not a level (the file is then left empty).
// Runs once per process: a second call stops the program.
Status init_logging(const std::string& log_file, const std::string& log_level);

}  // namespace bookwatch
