#include "bin/bookwatch-tui/serve_symbol.hpp"

#include <atomic>
#include <memory>

#include "luld/luld_client.hpp"
#include "ws_client/l2_client.hpp"

namespace bookwatch {

Expected<UiOutcome> serve_symbol(TaskScope& scope, const IterationRequest& request) {
    L2Feed feed = spawn_l2_client(scope, request.relay_url, request.symbol, request.api_key);
    auto luld_connected = std::make_shared<std::atomic<bool>>(false);
    auto luld_enabled = std::make_shared<std::atomic<bool>>(request.luld_enabled);
    Receiver<LuldBands> luld = spawn_luld_client(scope, request.luld_ws_url, request.symbol,
                                                 luld_connected, luld_enabled, request.api_key);
    // The consumers and the terminal loop start here once they exist; until
    // then a run ends right after start-up.
    return Error{"the terminal interface is not available in this build yet"};
}

}  // namespace bookwatch
