// The L2 relay client: keeps one symbol's depth, trades, volume and contract
// details flowing from the relay into bounded channels, reconnecting after a
// fixed pause whenever a connection fails or ends.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "runtime/channel.hpp"
#include "runtime/task_scope.hpp"
#include "ws_client/feed_records.hpp"
#include "ws_client/feed_timing.hpp"
#include "ws_client/link_activity.hpp"

namespace bookwatch {

// What spawn_l2_client hands back: the receiving ends for the consumers and
// the connected flag for the status line.
struct L2Feed {
    Receiver<DepthUpdate> depth;
    Receiver<Trade> trades;
    Receiver<RtVolume> rt_volume;
    Receiver<ContractInfo> contract_info;
    // True from a successful subscribe until that connection ends.
    std::shared_ptr<std::atomic<bool>> connected;
    // Data counts and times, the last failure and the next attempt.
    std::shared_ptr<const LinkActivity> activity;
};

// Starts the client in `scope`; it runs until a depth, trade or rt_volume
// send finds its receiving end gone, or until the scope ends. No network
// activity happens before this returns.
L2Feed spawn_l2_client(TaskScope& scope, std::string url, std::string symbol,
                       std::optional<std::string> api_key, FeedTiming timing = {});

}  // namespace bookwatch
