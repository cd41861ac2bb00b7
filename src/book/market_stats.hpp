// Book statistics: pressure, its z-score, the cumulative order-flow delta and
// the best-bid ticks. The terminal loop takes a sample of the ladder that the
// frame shows at a steady pace, and between two samples shows what a sample
// of the frame's own ladder would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/ring_buffer.hpp"
#include "book/order_book.hpp"

namespace bookwatch {

inline constexpr std::size_t STATS_WINDOW = 20;
inline constexpr std::size_t Z_MIN_SAMPLES = 5;
inline constexpr double Z_MIN_STDDEV = 1e-9;

struct MarketStats {
    std::optional<double> last_best_bid;
    RingBuffer<double, STATS_WINDOW> pressure_window;
    RingBuffer<std::int8_t, STATS_WINDOW> tick_window;  // +1 up, -1 down
    double cumulative_delta = 0.0;
};

struct StatsSnapshot {
    std::optional<double> z_score;
    double pressure = 1.0;
    double cumulative_delta = 0.0;
    std::uint32_t upticks = 0;
    std::uint32_t downticks = 0;
    friend bool operator==(const StatsSnapshot&, const StatsSnapshot&) = default;
};

// Takes one sample from the displayed ladder (`bids` and `asks` already cut
// to the display depth) and the best bid over all bid rows.
StatsSnapshot update_stats(MarketStats& stats, std::span<const PriceLevel> bids,
                           std::span<const PriceLevel> asks, std::optional<double> best_bid);

// For a frame between two samples: the snapshot that a sample of this ladder
// would give, with the pressure window and the delta left as they are, so
// that the next sample adds the ladder it sees once. The best bid's move is
// recorded, as update_stats does, so every move that a frame shows counts
// once, and a sample of the same best bid after it counts nothing.
StatsSnapshot current_stats(MarketStats& stats, std::span<const PriceLevel> bids,
                            std::span<const PriceLevel> asks, std::optional<double> best_bid);

}  // namespace bookwatch
