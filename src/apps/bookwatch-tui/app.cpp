#include "apps/bookwatch-tui/app.hpp"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include "apps/bookwatch-tui/init_logging.hpp"
#include "base/io/log.hpp"
#include "base/io/runtime.hpp"
#include "base/text.hpp"
#include "config/settings_text.hpp"
#include "feed/wire/feed_url.hpp"
#include "session/io/replay_session.hpp"
#include "session/io/session_recorder.hpp"

namespace bookwatch {
namespace {

// The feed tasks run on one worker thread; the terminal loop has the main
// thread. A depth message costs the feed side about a microsecond; with more
// workers, each record handed from a client to its consumer would wake
// another thread, which costs more than the work (context switches, strands'
// locks), and the single thread keeps up with any feed a connection brings.
constexpr unsigned FEED_WORKERS = 1;

int fail(const Error& error) {
    std::cerr << describe_error(error) << std::flush;
    return 1;
}

}  // namespace

int run_program(const std::vector<std::string>& argv, const ServeSymbol& serve) {
    auto runtime = Runtime::create(FEED_WORKERS);
    if (!runtime) {
        const Error& error = runtime.error();
        std::cerr << error.message << ": "
                  << (error.causes.empty() ? std::string() : error.causes.front()) << std::endl;
        return 101;
    }

    auto parsed = parse_args(argv);
    if (auto* exit = std::get_if<ParserExit>(&parsed)) {
        std::cout << exit->out << std::flush;
        std::cerr << exit->err << std::flush;
        return exit->status;
    }
    Args args = std::get<Args>(std::move(parsed));

    OrchestratorHooks hooks;
    hooks.serve = serve;
    // Read before the log exists (the symbol check comes first); what it
    // found is logged once the log is up.
    const SettingsLoad loaded = hooks.load_settings();
    const std::vector<std::string_view> overridden = overridden_options(loaded.settings, args);
    apply_to(loaded.settings, args);

    // A replay's symbol is the recording's; the file is read before the log
    // starts, as the symbol is checked.
    std::shared_ptr<ReplaySession> replay;
    if (args.replay) {
        auto opened = ReplaySession::open(*args.replay);
        if (!opened) {
            return fail(opened.error());
        }
        replay = std::move(*opened);
        args.symbol = replay->first_symbol();
    }
    if (!args.symbol) {
        return fail(Error{SYMBOL_REQUIRED});
    }
    const std::string current_symbol = to_upper(*args.symbol);

    if (auto logging = init_logging(args.log_file, args.log_level); !logging) {
        return fail(logging.error());
    }
    log_settings_problem(loaded);
    // Never the values: the key among them is a secret, and the rule is
    // simplest when it holds for all.
    for (const std::string_view option : overridden) {
        log::info(log::Target::App, "Settings file overrides {} given on the command line", option);
    }

    // The relay's URL is fixed for the run: a settings reload does not move it.
    SessionSources sources{.relay_url = args.remote, .luld_ws_url = args.luld_ws_url};
    if (replay) {
        log::info(log::Target::App, "Replaying {} ({})", *args.replay, current_symbol);
    } else {
        log::info(log::Target::App, "Connecting to {}", mask_api_key(sources.relay_url));
    }

    if (args.record) {
        auto opened = SessionRecorder::open(*args.record, current_symbol);
        if (!opened) {
            return fail(Error{"Cannot record the session", {opened.error().message}});
        }
        sources.recorder = std::move(*opened);
        log::info(log::Target::App, "Recording the session to {}", *args.record);
    }
    sources.replay = std::move(replay);

    if (auto result = run_orchestration(**runtime, args, current_symbol, sources, hooks); !result) {
        return fail(result.error());
    }
    return 0;
}

}  // namespace bookwatch
