// The orchestration loop: one iteration per watched symbol and set of
// settings, until the terminal loop says quit or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "shell/config/args.hpp"
#include "shell/config/settings_file.hpp"
#include "shell/record/session_recorder.hpp"
#include "shell/replay/replay_session.hpp"
#include "shell/runtime/runtime_fwd.hpp"
#include "ui/ui_outcome.hpp"

namespace bookwatch {

// Everything one iteration is started with, taken from the options in force.
struct IterationRequest {
    std::string symbol;
    std::string relay_url;
    std::string luld_ws_url;
    std::optional<std::string> api_key;
    std::string host;
    std::uint16_t port = 0;
    std::size_t display_depth = 0;
    bool luld_enabled = false;
    bool chart_enabled = false;
    std::size_t max_depth = 0;
    // A notice of the iteration before (a failed save) still to be shown.
    std::optional<ScreenNotice> notice{};
    // The session's recording, when one was asked for: it taps both feeds.
    std::shared_ptr<SessionRecorder> recorder{};
    // The recording replayed instead of the live feeds, in a replay.
    std::shared_ptr<ReplaySession> replay{};
};

// Where an iteration's feeds come from besides the network, and where they
// go besides the screen: the same for every iteration.
struct SessionSources {
    // Records every iteration and each symbol switch.
    std::shared_ptr<SessionRecorder> recorder{};
    // Feeds every iteration from a recording instead of the network.
    std::shared_ptr<ReplaySession> replay{};
};

// Serves one symbol: starts its tasks in `scope`, runs the terminal loop and
// returns how it ended. The scope ends, and with it every task, after return.
using ServeSymbol = std::function<Expected<UiOutcome>(TaskScope& scope, const IterationRequest&)>;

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

// The iteration's request from the options in force.
IterationRequest make_request(const Args& args, const std::string& symbol,
                              const std::string& relay_url);

// Runs iterations until Quit (success) or an error from the terminal loop.
Status run_orchestration(Runtime& runtime, Args& args, std::string current_symbol,
                         const std::string& relay_url, const OrchestratorHooks& hooks,
                         const SessionSources& sources = {});

}  // namespace bookwatch
