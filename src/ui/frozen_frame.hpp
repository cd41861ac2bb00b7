// A frame's data kept as it was, for a paused screen: a copy of everything a
// FrameData refers to, and a FrameData that refers to the copy. Redrawn as
// often as needed (a resize, a popup) while the shared state moves on.
#pragma once

#include <optional>
#include <string>

#include "ui/frame_data.hpp"

namespace bookwatch {

class FrozenFrame {
public:
    explicit FrozenFrame(const FrameData& live)
        : symbol_(live.symbol),
          tape_(live.trade_tape),
          contract_(live.contract),
          history_(live.price_history),
          frame_{
              .symbol = symbol_,
              .book_has_rows = live.book_has_rows,
              .display_depth = live.display_depth,
              .update_count = live.update_count,
              .spread = live.spread,
              .best_bid = live.best_bid,
              .best_ask = live.best_ask,
              .bids = live.bids,
              .asks = live.asks,
              .stats = live.stats,
              .trade_tape = tape_,
              .total_volume = live.total_volume,
              .vwap = live.vwap,
              .limit_up = live.limit_up,
              .limit_down = live.limit_down,
              .contract = contract_,
              .luld_connected = live.luld_connected,
              .luld_enabled = live.luld_enabled,
              .chart_enabled = live.chart_enabled,
              .price_history = history_,
              .l2_link = live.l2_link,
              .now = live.now,
              .view = live.view,
              .recording = live.recording,
              .replay = live.replay,
          } {}
    // The frame refers to this object's own members.
    FrozenFrame(const FrozenFrame&) = delete;
    FrozenFrame& operator=(const FrozenFrame&) = delete;

    const FrameData& frame() const { return frame_; }

private:
    std::string symbol_;
    TradeTape tape_;
    std::optional<ContractInfo> contract_;
    PriceHistory history_;
    FrameData frame_;
};

}  // namespace bookwatch
