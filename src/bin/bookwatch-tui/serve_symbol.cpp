/*
 * Wires up one symbol: the two clients and their consumers are spawned in the given scope, then
 * the terminal loop runs and its outcome is returned. The order matters. The feed comes first
 * because the shared state takes over its connection flag and activity, and the state must exist
 * before the consumers and the LULD client that use it.
 */
#include "bin/bookwatch-tui/serve_symbol.hpp"

#include <utility>

#include "bin/bookwatch-tui/consumers.hpp"
#include "book/shared_state.hpp"
#include "luld/luld_client.hpp"
#include "tui/run_tui.hpp"
#include "ws_client/l2_client.hpp"

namespace bookwatch {

Expected<UiOutcome> serve_symbol(TaskScope& scope, const IterationRequest& request) {
    L2Feed feed = spawn_l2_client(scope, request.relay_url, request.symbol, request.api_key);
    SharedState state = make_shared_state({
        .symbol = request.symbol,
        .display_depth = request.display_depth,
        .luld_enabled = request.luld_enabled,
        .chart_enabled = request.chart_enabled,
        .l2_connected = feed.connected,
        .l2_activity = feed.activity,
    });
    spawn_l2_consumers(scope, feed, state);
    Receiver<LuldBands> luld = spawn_luld_client(scope, request.luld_ws_url, request.symbol,
                                                 state.luld_connected, state.luld_enabled,
                                                 request.api_key);
    spawn_luld_consumer(scope, std::move(luld), state);

    // The state is moved away here, so everything that needs it has to be spawned above.
    return run_tui(TuiContext{
        .host = request.host,
        .port = request.port,
        .api_key = request.api_key.value_or(""),
        .max_depth = request.max_depth,
        .state = std::move(state),
        .notice = request.notice,
    });
}

}  // namespace bookwatch
