// The orchestration loop: one iteration per watched symbol and set of
// settings, until the terminal loop says quit or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/io/runtime_fwd.hpp"
#include "base/result.hpp"
#include "config/io/command_line.hpp"
#include "config/io/session_config.hpp"
#include "config/io/settings_file.hpp"
#include "screen/views/screen_notice.hpp"
#include "screen/views/ui_outcome.hpp"

namespace bookwatch {

// Serves one symbol: starts its tasks in `scope`, runs the terminal loop,
// which shows `notice` (a failed save's, from the iteration before) while it
// lasts, and returns how it ended. The scope ends, and with it every task,
// after return.
using ServeSymbol = std::function<Expected<UiOutcome>(TaskScope& scope, const SessionConfig&,
                                                      const std::optional<ScreenNotice>& notice)>;

struct OrchestratorHooks {
    ServeSymbol serve;
    std::function<SettingsLoad()> load_settings = bookwatch::load_settings;
};

// One WARN line when the settings file is there but was not used: the
// options in force stay as they were, so the user must hear why. One WARN
// line too when the file's API key is readable by other users.
void log_settings_problem(const SettingsLoad& loaded);

// The bound for raising the display depth: ibkr_rows sign-extended, so a
// negative value allows any depth.
std::size_t max_depth_from(std::int32_t ibkr_rows);

// The iteration's configuration from the options in force.
SessionConfig session_config(const Args& args, const std::string& symbol,
                             const SessionSources& sources);

// Runs iterations until Quit (success) or an error from the terminal loop;
// a reload of the settings file after a save lays it over `args`.
Status run_orchestration(Runtime& runtime, Args& args, std::string current_symbol,
                         const SessionSources& sources, const OrchestratorHooks& hooks);

}  // namespace bookwatch
