/*
 * Runs the program as a loop around the serve hook: the options and the current symbol become a
 * configuration, the hook serves it until it yields an outcome, and the outcome decides what the
 * next pass starts with. A switch changes the symbol and tells the recorder, if there is one; a
 * save brings new options and perhaps a notice. The sources stay the same for the whole run, while
 * `args` is the caller's object and is changed in place.
 */
#include "apps/bookwatch-tui/orchestrator.hpp"

#include <utility>

#include "base/io/log.hpp"
#include "base/io/task_scope.hpp"
#include "config/settings_text.hpp"
#include "session/io/session_recorder.hpp"

namespace bookwatch {

std::size_t max_depth_from(std::int32_t ibkr_rows) {
    // Widening to 64 bits first spells out the sign extension: 50 stays 50, while -1 becomes the
    // largest `size_t`.
    return static_cast<std::size_t>(static_cast<std::int64_t>(ibkr_rows));
}

SessionConfig session_config(const Args& args, const std::string& symbol,
                             const SessionSources& sources) {
    return SessionConfig{
        .symbol = symbol,
        .host = args.host,
        .port = args.port,
        .api_key = args.api_key,
        .display_depth = args.depth,
        .luld_enabled = args.luld_enabled,
        .chart_enabled = args.chart,
        .max_depth = max_depth_from(args.ibkr_rows),
        .sources = sources,
    };
}

void log_settings_problem(const SettingsLoad& loaded) {
    if (loaded.problem) {
        log::warn(log::Target::App, "Settings file {} not used: {}", loaded.problem->path.string(),
                  loaded.problem->reason);
    }
    if (loaded.key_readable_by_others) {
        log::warn(log::Target::App,
                  "Settings file {} holds the API key and other users can read it; chmod 600 it",
                  loaded.key_readable_by_others->string());
    }
}

namespace {

Expected<UiOutcome> run_iteration(Runtime& runtime, const SessionConfig& config,
                                  const std::optional<ScreenNotice>& notice,
                                  const ServeSymbol& serve) {
    // The scope outlives the call and ends here, before the next iteration
    // starts: the previous symbol's clients, consumers and connections are
    // gone by then.
    TaskScope scope(runtime);
    // The outcome is complete before `scope` is destroyed, so the tasks are still there while the
    // hook returns.
    return serve(scope, config, notice);
}

}  // namespace

Status run_orchestration(Runtime& runtime, Args& args, std::string current_symbol,
                         const SessionSources& sources, const OrchestratorHooks& hooks) {
    const std::shared_ptr<SessionRecorder>& recorder = sources.recorder;
    std::optional<ScreenNotice> notice;
    for (;;) {
        // Made anew for each iteration: a reload may have changed the options.
        const SessionConfig config = session_config(args, current_symbol, sources);
        // Handing the notice over also clears it, so after a symbol switch the next pass starts
        // without one. The temporary lives until the call returns, which covers the reference
        // parameter.
        auto outcome =
            run_iteration(runtime, config, std::exchange(notice, std::nullopt), hooks.serve);
        if (!outcome) {
            return std::move(outcome).error();
        }
        if (std::holds_alternative<Quit>(*outcome)) {
            return Ok{};
        }
        if (auto* change = std::get_if<SwitchSymbol>(&*outcome)) {
            log::info(log::Target::App, "Switching symbol: {} -> {}", current_symbol,
                      change->symbol);
            // Moved only after the log line above, which needs both the old and the new name.
            current_symbol = std::move(change->symbol);
            // The old symbol's scope has ended and the next has not begun, so the switch is noted
            // between the two symbols' feeds. The pointer is null when nothing is recorded.
            if (recorder) {
                recorder->symbol_switched(current_symbol);
            }
            continue;
        }
        // A failed save's notice outlives the loop that showed it first.
        notice = std::get<SettingsSaved>(*outcome).notice;
        // Only the options are reloaded: `current_symbol` is untouched, so the next pass serves
        // the same symbol with a configuration built from the updated `args`.
        const SettingsLoad loaded = hooks.load_settings();
        log_settings_problem(loaded);
        apply_to(loaded.settings, args);
        log::info(log::Target::App, "Settings reloaded");
    }
}

}  // namespace bookwatch
