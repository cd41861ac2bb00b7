/*
 * Advances the running statistics by one sample and returns them as a snapshot. The pressure joins
 * its window before the z-score is taken, so a sample is measured against a window that includes
 * itself. Each call changes the state, so calling twice for the same book would count it twice.
 */
#include "core/market_stats.hpp"

#include <cmath>

#include "core/trade_tape.hpp"

namespace bookwatch {
namespace {

double total_size(std::span<const PriceLevel> levels) {
    // Summed as doubles: exact for every realistic size, and no sum of feed
    // values can overflow.
    double sum = 0.0;
    for (const PriceLevel& level : levels) {
        sum += static_cast<double>(level.size);
    }
    return sum;
}

// Uses the population deviation, dividing by n. For 1, 1, 1, 1, 2 the mean is 1.2 and the
// deviation 0.4, so a pressure of 2 scores 2.0.
std::optional<double> z_score_of(const RingBuffer<double, STATS_WINDOW>& window, double pressure) {
    const std::size_t n = window.size();
    if (n < Z_MIN_SAMPLES) {
        return std::nullopt;
    }
    double sum = 0.0;
    for (double value : window) {
        sum += value;
    }
    const double mean = sum / static_cast<double>(n);
    double squares = 0.0;
    for (double value : window) {
        squares += (value - mean) * (value - mean);
    }
    const double sd = std::sqrt(squares / static_cast<double>(n));
    // A flat window scores 0.0 instead of dividing by nearly zero.
    return sd > Z_MIN_STDDEV ? (pressure - mean) / sd : 0.0;
}

}  // namespace

StatsSnapshot update_stats(MarketStats& stats, std::span<const PriceLevel> bids,
                           std::span<const PriceLevel> asks, std::optional<double> best_bid) {
    const double bid_sum = total_size(bids);
    const double ask_sum = total_size(asks);

    // Without ask size there is no ratio, so the pressure is a neutral 1.0.
    const double pressure = asks.empty() || ask_sum <= 0.0 ? 1.0 : bid_sum / ask_sum;
    stats.pressure_window.push_back(pressure);
    const std::optional<double> z_score = z_score_of(stats.pressure_window, pressure);

    // Sizes of 300 bid and 100 ask add 0.5; an empty ladder adds nothing and avoids 0/0.
    if (bid_sum + ask_sum > 0.0) {
        stats.cumulative_delta += (bid_sum - ask_sum) / (bid_sum + ask_sum);
    }

    // With no bid the last one is kept, and the next bid is compared with it.
    if (best_bid) {
        if (stats.last_best_bid) {
            if (*best_bid > *stats.last_best_bid + TICK_EPSILON) {
                stats.tick_window.push_back(+1);
            } else if (*best_bid < *stats.last_best_bid - TICK_EPSILON) {
                stats.tick_window.push_back(-1);
            }
        }
        stats.last_best_bid = best_bid;
    }

    StatsSnapshot snapshot{z_score, pressure, stats.cumulative_delta, 0, 0};
    for (std::int8_t tick : stats.tick_window) {
        if (tick > 0) {
            ++snapshot.upticks;
        } else {
            ++snapshot.downticks;
        }
    }
    return snapshot;
}

}  // namespace bookwatch
