// One iteration of the program: the tasks and the terminal loop of a symbol.
#pragma once

#include "apps/bookwatch-tui/orchestrator.hpp"

namespace bookwatch {

Expected<UiOutcome> serve_symbol(TaskScope& scope, const SessionConfig& config,
                                 const std::optional<ScreenNotice>& notice);

}  // namespace bookwatch
