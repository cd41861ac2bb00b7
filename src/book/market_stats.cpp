/*
 * Turns the bid and ask levels into a pressure ratio, its z-score over a rolling window, a running
 * sum of imbalances and counts of up and down ticks. update_stats adds its sample to the shared
 * MarketStats; current_stats works out the same figures as if it had, but leaves the pressure
 * window and the running sum as they were. Both record the best bid, so either can add a tick.
 */
#include "book/market_stats.hpp"

#include <cmath>

#include "book/trade_tape.hpp"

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

std::optional<double> z_score_of(const RingBuffer<double, STATS_WINDOW>& window, double pressure) {
    const std::size_t n = window.size();
    // Too few samples give no score at all, which differs from the 0.0 of a flat window.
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
    // The deviation of the whole window, divided by n and not n - 1.
    const double sd = std::sqrt(squares / static_cast<double>(n));
    // A nearly constant window would mean dividing by almost zero, so it scores 0. If half the
    // samples are 1 and half are 3, the mean is 2 and the deviation 1, and a pressure of 3 scores
    // 1.
    return sd > Z_MIN_STDDEV ? (pressure - mean) / sd : 0.0;
}

// bid - ask over bid + ask, or nothing when neither side has any size.
std::optional<double> imbalance_of(double bid_sum, double ask_sum) {
    // Sizes of 300 bid and 100 ask give 200 / 400 = 0.5.
    if (bid_sum + ask_sum > 0.0) {
        return (bid_sum - ask_sum) / (bid_sum + ask_sum);
    }
    return std::nullopt;
}

double pressure_of(std::span<const PriceLevel> asks, double bid_sum, double ask_sum) {
    // With no ask size the ratio has no divisor, so it reads 1.0, the value of equal sides,
    // however large the bids are.
    return asks.empty() || ask_sum <= 0.0 ? 1.0 : bid_sum / ask_sum;
}

void record_tick(MarketStats& stats, std::optional<double> best_bid) {
    // A missing bid keeps the last known one, and the next bid is compared with that.
    if (!best_bid) {
        return;
    }
    if (stats.last_best_bid) {
        if (*best_bid > *stats.last_best_bid + TICK_EPSILON) {
            stats.tick_window.push_back(+1);
        } else if (*best_bid < *stats.last_best_bid - TICK_EPSILON) {
            stats.tick_window.push_back(-1);
        }
    }
    // Stored even when the move was too small for a tick, so each comparison is with the previous
    // bid and not with the bid of the last tick.
    stats.last_best_bid = best_bid;
}

StatsSnapshot snapshot_of(const MarketStats& stats, std::optional<double> z_score, double pressure,
                          double cumulative_delta) {
    StatsSnapshot snapshot{z_score, pressure, cumulative_delta, 0, 0};
    for (std::int8_t tick : stats.tick_window) {
        if (tick > 0) {
            ++snapshot.upticks;
        } else {
            ++snapshot.downticks;
        }
    }
    return snapshot;
}

}  // namespace

StatsSnapshot update_stats(MarketStats& stats, std::span<const PriceLevel> bids,
                           std::span<const PriceLevel> asks, std::optional<double> best_bid) {
    const double bid_sum = total_size(bids);
    const double ask_sum = total_size(asks);

    const double pressure = pressure_of(asks, bid_sum, ask_sum);
    stats.pressure_window.push_back(pressure);
    // The window already holds this pressure, so the sample counts in its own mean and deviation.
    const std::optional<double> z_score = z_score_of(stats.pressure_window, pressure);
    // A book without any size leaves the running sum unchanged.
    if (const std::optional<double> imbalance = imbalance_of(bid_sum, ask_sum)) {
        stats.cumulative_delta += *imbalance;
    }
    record_tick(stats, best_bid);
    return snapshot_of(stats, z_score, pressure, stats.cumulative_delta);
}

StatsSnapshot current_stats(MarketStats& stats, std::span<const PriceLevel> bids,
                            std::span<const PriceLevel> asks, std::optional<double> best_bid) {
    const double bid_sum = total_size(bids);
    const double ask_sum = total_size(asks);

    const double pressure = pressure_of(asks, bid_sum, ask_sum);
    // A copy takes the provisional sample; pushing into the shared window could drop its oldest
    // entry.
    RingBuffer<double, STATS_WINDOW> window = stats.pressure_window;
    window.push_back(pressure);
    const std::optional<double> z_score = z_score_of(window, pressure);
    const double delta = stats.cumulative_delta + imbalance_of(bid_sum, ask_sum).value_or(0.0);
    // This does change the shared state. A following update_stats with the same bid sees no move
    // and adds no second tick.
    record_tick(stats, best_bid);
    return snapshot_of(stats, z_score, pressure, delta);
}

}  // namespace bookwatch
