// Book statistics: pressure, its z-score, the cumulative order-flow delta and
// the best-bid ticks. The terminal loop advances them once per frame in which
// the book changed, from the ladder that the frame shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/order_book.hpp"
#include "core/ring_buffer.hpp"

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

}  // namespace bookwatch
