/*
 * Sets up one iteration in the given scope and stays in the terminal loop until it returns an
 * outcome. Live and replayed sessions are wired alike: the feed ends come first, because the
 * shared state is built with their statuses, then the consumers are given feeds and state, and the
 * screen runs last. A replay differs in what fills the channels, and it starts no network client.
 */
#include "apps/bookwatch-tui/serve_symbol.hpp"

#include <memory>
#include <utility>

#include "shell/net/consumers.hpp"
#include "shell/net/l2_client.hpp"
#include "shell/net/luld_client.hpp"
#include "shell/replay/replay_task.hpp"
#include "shell/state/shared_state.hpp"
#include "shell/terminal/run_tui.hpp"

namespace bookwatch {

namespace {

// The terminal loop over the iteration's state.
Expected<UiOutcome> run_screen(const IterationRequest& request, SharedState state) {
    // A missing key is handed to the screen as an empty string.
    return run_tui(TuiContext{
        .host = request.host,
        .port = request.port,
        .api_key = request.api_key.value_or(""),
        .max_depth = request.max_depth,
        .state = std::move(state),
        .notice = request.notice,
    });
}

// The iteration's feeds from the recording: the same channels, statuses and
// consumers as live ones, fed by the replay's task.
Expected<UiOutcome> serve_replay(TaskScope& scope, const IterationRequest& request) {
    L2Intake l2 = make_l2_intake(scope);
    LuldIntake luld = make_luld_intake(scope, false);
    // The statuses are copied, not moved, because both intakes are still needed whole for the
    // replay task.
    SharedState state = make_shared_state({
        .symbol = request.symbol,
        .display_depth = request.display_depth,
        .chart_enabled = request.chart_enabled,
        .l2_status = l2.status,
        .luld_status = luld.feed.status,
        .replay = request.replay,
    });
    spawn_l2_consumers(scope, l2.feed, state);
    spawn_luld_consumer(scope, std::move(luld.feed.bands), state);
    // Has to follow the consumers: it moves both intakes away, after l2.feed and the bands have
    // been handed over. It also reads state.changed, so it must precede the move of the state into
    // run_screen.
    spawn_replay(
        scope, request.replay, request.symbol,
        ReplayIntakes{.l2 = std::move(l2), .luld = std::move(luld), .changed = state.changed});
    return run_screen(request, std::move(state));
}

}  // namespace

Expected<UiOutcome> serve_symbol(TaskScope& scope, const IterationRequest& request) {
    if (request.replay) {
        return serve_replay(scope, request);
    }
    // The depth feed reads what it gathered just before each frame.
    auto frame_clock = std::make_shared<FrameClock>();
    FeedTiming l2_timing;
    // Copied, because the state below gets the same clock: the depth client and the screen's side
    // must share one object.
    l2_timing.frame_clock = frame_clock;
    const auto& recorder = request.recorder;
    // Without a recorder the tap is null. With one, each feed gets its own tap, "l2" or "luld",
    // from the same recorder.
    L2Feed feed = spawn_l2_client(scope, {.url = request.relay_url,
                                          .symbol = request.symbol,
                                          .api_key = request.api_key,
                                          .timing = std::move(l2_timing),
                                          .tap = recorder ? recorder->tap("l2") : nullptr});
    // Called even when LULD is disabled, with the flag passed along, so the state and consumer
    // below need no separate case.
    LuldFeed luld = spawn_luld_client(scope,
                                      {.url = request.luld_ws_url,
                                       .symbol = request.symbol,
                                       .api_key = request.api_key,
                                       .tap = recorder ? recorder->tap("luld") : nullptr},
                                      request.luld_enabled);
    // feed.status is copied since feed is used again for the consumers; the LULD status and the
    // clock are moved, this being their last use.
    SharedState state = make_shared_state({
        .symbol = request.symbol,
        .display_depth = request.display_depth,
        .chart_enabled = request.chart_enabled,
        .l2_status = feed.status,
        .luld_status = std::move(luld.status),
        .frame_clock = std::move(frame_clock),
        .recording = recorder ? recorder->status() : nullptr,
    });
    spawn_l2_consumers(scope, feed, state);
    spawn_luld_consumer(scope, std::move(luld.bands), state);
    // The state is moved last, once both consumers have been given it. They run in the scope,
    // which the caller ends after this returns.
    return run_screen(request, std::move(state));
}

}  // namespace bookwatch
