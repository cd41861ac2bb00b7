/*
 * Connects one symbol's feeds to the screen: live clients or a replay task supply the data,
 * consumers take it into the shared state, and the terminal loop runs on that state until it
 * returns an outcome. Both paths build the state from the feeds' statuses, then start the
 * consumers, then hand the state to the terminal loop, which blocks the caller. The tasks belong
 * to the caller's scope and so outlast the return from here.
 */
#include "apps/bookwatch-tui/serve_symbol.hpp"

#include <memory>
#include <utility>

#include "book/shared/consumers.hpp"
#include "book/shared/shared_state.hpp"
#include "feed/link/l2_client.hpp"
#include "feed/link/luld_client.hpp"
#include "screen/terminal/run_tui.hpp"
#include "session/io/replay_task.hpp"
#include "session/io/session_recorder.hpp"

namespace bookwatch {

namespace {

// The iteration's feeds from the recording: the same channels, statuses and
// consumers as live ones, fed by the replay's task.
Expected<UiOutcome> serve_replay(TaskScope& scope, const SessionConfig& config,
                                 const std::optional<ScreenNotice>& notice) {
    const std::shared_ptr<ReplaySession>& replay = config.sources.replay;
    L2Intake l2 = make_l2_intake(scope);
    LuldIntake luld = make_luld_intake(scope, false);
    // The statuses are copied, not moved, because both intakes are still needed whole for the
    // replay task below.
    SharedState state = make_shared_state({
        .symbol = config.symbol,
        .display_depth = config.display_depth,
        .chart_enabled = config.chart_enabled,
        .l2_status = l2.status,
        .luld_status = luld.feed.status,
        .replay = replay,
    });
    // Both consumers are started before the replay task, whose call moves the intakes away;
    // `l2.feed` must be read before that.
    spawn_l2_consumers(scope, l2.feed, state);
    // Takes just the bands out of the intake; what remains of `luld` goes to the replay task.
    spawn_luld_consumer(scope, std::move(luld.feed.bands), state);
    // `state.changed` is copied here, so the replay task and the terminal loop's state both have
    // it after `state` is moved below.
    spawn_replay(
        scope, replay, config.symbol,
        ReplayIntakes{.l2 = std::move(l2), .luld = std::move(luld), .changed = state.changed});
    return run_tui({.config = config, .state = std::move(state), .notice = notice});
}

}  // namespace

Expected<UiOutcome> serve_symbol(TaskScope& scope, const SessionConfig& config,
                                 const std::optional<ScreenNotice>& notice) {
    // A replay takes the place of both live clients: neither is started, and the URLs and the API
    // key are not used to connect.
    if (config.sources.replay) {
        return serve_replay(scope, config, notice);
    }
    // The depth feed reads what it gathered just before each frame.
    auto frame_clock = std::make_shared<FrameClock>();
    FeedTiming l2_timing;
    // Copying the pointer lets the depth client and the shared state hold the same clock; two
    // separate clocks would break the link between frames and reads.
    l2_timing.frame_clock = frame_clock;
    const auto& recorder = config.sources.recorder;
    // Without a recorder the tap is null. With one, each feed gets its own tap, told apart by the
    // names "l2" and "luld".
    L2Feed feed = spawn_l2_client(scope, {.url = config.sources.relay_url,
                                          .symbol = config.symbol,
                                          .api_key = config.api_key,
                                          .timing = std::move(l2_timing),
                                          .tap = recorder ? recorder->tap("l2") : nullptr});
    LuldFeed luld = spawn_luld_client(scope,
                                      {.url = config.sources.luld_ws_url,
                                       .symbol = config.symbol,
                                       .api_key = config.api_key,
                                       .tap = recorder ? recorder->tap("luld") : nullptr},
                                      config.luld_enabled);
    // `feed.status` is copied since `feed` is passed on whole below, whereas `luld` has just its
    // bands left to give, so its status can be moved out.
    SharedState state = make_shared_state({
        .symbol = config.symbol,
        .display_depth = config.display_depth,
        .chart_enabled = config.chart_enabled,
        .l2_status = feed.status,
        .luld_status = std::move(luld.status),
        .frame_clock = std::move(frame_clock),
        .recording = recorder ? recorder->status() : nullptr,
    });
    spawn_l2_consumers(scope, feed, state);
    spawn_luld_consumer(scope, std::move(luld.bands), state);
    // `state` is moved away here, so the consumers, which take it as an argument, have to be
    // started first.
    return run_tui({.config = config, .state = std::move(state), .notice = notice});
}

}  // namespace bookwatch
