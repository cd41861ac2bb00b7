// The task that feeds a recording to one iteration's consumers: each
// recorded message goes through the same handling as a live one (decoders,
// channels, statuses), when the session's clock says it is due. It ends at
// the end of the recording, when it fails, or at a symbol switch.
#pragma once

#include <memory>

#include "base/io/change_signal.hpp"
#include "base/io/task_scope.hpp"
#include "feed/link/feed_status.hpp"
#include "feed/link/l2_client.hpp"
#include "feed/link/luld_client.hpp"
#include "session/io/replay_session.hpp"

namespace bookwatch {

struct ReplayIntakes {
    L2Intake l2;
    LuldIntake luld;
    // Notified when the replay ends or switches symbol, so the screen shows
    // it at once.
    std::shared_ptr<ChangeSignal> changed;
};

// Starts the task in `scope`, for the symbol `symbol`. The consumers take
// their receivers from `intakes` before.
void spawn_replay(TaskScope& scope, std::shared_ptr<ReplaySession> session, std::string symbol,
                  ReplayIntakes intakes);

}  // namespace bookwatch
