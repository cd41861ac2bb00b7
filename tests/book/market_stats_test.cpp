/*
 * Checks the figures computed from the two sides of a book: pressure, its z-score, a running delta
 * and the ticks of the best bid. update_stats takes a sample and stores it in the MarketStats,
 * whose windows and sums carry over from call to call. current_stats gives the same figures
 * without adding to the pressure window or the delta, though it does record a move of the best
 * bid. Tests therefore depend on the order of their calls, and each starts from a new MarketStats.
 */
#include "book/market_stats.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace bookwatch {
namespace {

// The prices rise from 10.00 by a cent on either side, whichever side the levels are used for; the
// expected figures come from the sizes alone.
std::vector<PriceLevel> levels(std::vector<std::int64_t> sizes) {
    std::vector<PriceLevel> out;
    double price = 10.0;
    for (std::int64_t size : sizes) {
        out.push_back({{{"X", size}}, price, size});
        price += 0.01;
    }
    return out;
}

// A book whose bid sum over ask sum is `pressure` (asks of size 100).
StatsSnapshot sample(MarketStats& stats, double pressure) {
    // The cast cuts the bid size to a whole number, so pressures should have at most two decimals:
    // 1.5 gives 150 over 100. No best bid is passed, so the ticks stay as they are.
    return update_stats(stats, levels({static_cast<std::int64_t>(pressure * 100)}), levels({100}),
                        std::nullopt);
}

// Between two samples: the values a sample of the ladder would give, the
// window and the delta untouched, the best bid's move recorded once.
TEST(CurrentStats, ShowsTheSampleToComeAndAddsNothingTwice) {
    MarketStats stats;
    for (int i = 0; i < 4; ++i) {
        // Four balanced samples leave pressures of 1, a delta of 0 and a last best bid of 10.00.
        update_stats(stats, levels({100}), levels({100}), 10.00);
    }
    // Bids of 300 over asks of 100 give a pressure of 3, and (300 - 100) / 400 adds 0.5 to the
    // delta.
    const StatsSnapshot current = current_stats(stats, levels({300}), levels({100}), 10.01);
    EXPECT_DOUBLE_EQ(current.pressure, 3.0);
    EXPECT_DOUBLE_EQ(current.cumulative_delta, 0.5);
    ASSERT_TRUE(current.z_score.has_value());  // the fifth value: this one
    EXPECT_DOUBLE_EQ(*current.z_score, 2.0);   // 1, 1, 1, 1, 3: mean 1.4, sd 0.8
    EXPECT_EQ(current.upticks, 1U);
    EXPECT_EQ(stats.pressure_window.size(), 4U);
    EXPECT_DOUBLE_EQ(stats.cumulative_delta, 0.0);
    // Looked at again, and then sampled: the same values, nothing counted twice.
    EXPECT_EQ(current_stats(stats, levels({300}), levels({100}), 10.01), current);
    // The best bid has not moved since current_stats recorded it, so no second uptick is counted
    // and the whole snapshot is equal. Only now do the window and the delta grow.
    EXPECT_EQ(update_stats(stats, levels({300}), levels({100}), 10.01), current);
    EXPECT_EQ(stats.pressure_window.size(), 5U);
    EXPECT_DOUBLE_EQ(stats.cumulative_delta, 0.5);
}

TEST(UpdateStats, PressureAndDelta) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> bids;
        std::vector<std::int64_t> asks;
        double pressure;
        double delta;
    };
    // Pressure is the bid sum over the ask sum, or 1 when the ask sum is not above zero. The delta
    // is the difference of the sums over their total, or 0 when the total is zero. In the first
    // case 400 and 200 give 2 and 200 / 600.
    const Case cases[] = {
        {"bids over asks", {300, 100}, {200}, 2.0, 200.0 / 600.0},
        {"empty asks", {300}, {}, 1.0, 1.0},
        {"both empty", {}, {}, 1.0, 0.0},
        {"empty bids", {}, {200}, 0.0, -1.0},
        {"ask sum zero, no size at all", {}, {-100, 100}, 1.0, 0.0},
        {"ask sum below zero", {100}, {-100, 50}, 1.0, 3.0},  // (100 + 50) / 50
        {"equal sides", {100}, {100}, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so the cumulative delta is that of a single sample.
        MarketStats stats;
        const StatsSnapshot snapshot =
            update_stats(stats, levels(c.bids), levels(c.asks), std::nullopt);
        EXPECT_DOUBLE_EQ(snapshot.pressure, c.pressure);
        EXPECT_DOUBLE_EQ(snapshot.cumulative_delta, c.delta);
        EXPECT_DOUBLE_EQ(stats.cumulative_delta, c.delta);
    }
}

TEST(UpdateStats, DeltaAccumulates) {
    MarketStats stats;
    for (int i = 1; i <= 3; ++i) {
        // With no asks, each sample adds 500 / 500, so the sum goes 1, 2, 3.
        const StatsSnapshot snapshot = update_stats(stats, levels({500}), {}, std::nullopt);
        EXPECT_DOUBLE_EQ(snapshot.cumulative_delta, i * 1.0);
    }
}

TEST(UpdateStats, ZScoreNeedsFiveSamples) {
    MarketStats stats;
    for (int i = 0; i < 4; ++i) {
        // The sample just taken counts, so the first four give no score and the fifth gives one.
        EXPECT_EQ(sample(stats, 1.0 + i).z_score, std::nullopt) << i;
    }
    EXPECT_TRUE(sample(stats, 3.0).z_score.has_value());
}

TEST(UpdateStats, ZScoreCases) {
    struct Case {
        const char* name;
        std::vector<double> pressures;
        double z_score;
    };
    // The deviation divides by the number of samples. For 1, 1, 1, 1, 2 the variance is 0.8 / 5 =
    // 0.16, and (2 - 1.2) / 0.4 is 2; dividing by 4 instead would give about 1.79. Equal pressures
    // need their own answer, since their deviation of zero can't be divided by.
    const Case cases[] = {
        {"constant pressure: zero deviation gives 0", {1.5, 1.5, 1.5, 1.5, 1.5}, 0.0},
        {"population deviation", {1, 1, 1, 1, 2}, 2.0},  // mean 1.2, sd 0.4
        {"negative", {2, 2, 2, 2, 1}, -2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarketStats stats;
        StatsSnapshot last;
        for (double p : c.pressures) {
            last = sample(stats, p);
        }
        ASSERT_TRUE(last.z_score.has_value());
        EXPECT_NEAR(*last.z_score, c.z_score, 1e-12);
    }
}

TEST(UpdateStats, PressureWindowKeepsTheLastTwenty) {
    MarketStats stats;
    for (int i = 1; i <= 25; ++i) {
        // Pressures 1 to 25 go in and the oldest are dropped first, which leaves 6 to 25.
        sample(stats, i);
    }
    ASSERT_EQ(stats.pressure_window.size(), STATS_WINDOW);
    EXPECT_DOUBLE_EQ(stats.pressure_window.front(), 6.0);
    EXPECT_DOUBLE_EQ(stats.pressure_window.back(), 25.0);
}

TEST(UpdateStats, TicksFollowTheBestBid) {
    MarketStats stats;
    // The first price has nothing to compare with and gives no tick. Then 10.01 is an uptick, the
    // same price again gives none, and the falls to 10.000005 and 9.99 are two downticks.
    const std::optional<double> bests[] = {10.00, 10.01, 10.01, 10.000005, 9.99};
    StatsSnapshot last;
    for (auto best : bests) {
        last = update_stats(stats, {}, {}, best);
    }
    EXPECT_EQ(last.upticks, 1u);
    EXPECT_EQ(last.downticks, 2u);
    ASSERT_EQ(stats.tick_window.size(), 3u);
    EXPECT_EQ(stats.tick_window[0], 1);
    EXPECT_EQ(stats.tick_window[1], -1);
    EXPECT_EQ(stats.tick_window[2], -1);
    EXPECT_EQ(stats.last_best_bid, 9.99);
}

TEST(UpdateStats, SmallMovesAreAbsorbedNotAccumulated) {
    MarketStats stats;
    double best = 10.0;
    for (int i = 0; i < 100; ++i) {
        const StatsSnapshot snapshot = update_stats(stats, {}, {}, best);
        EXPECT_EQ(snapshot.upticks, 0u);
        // Over the hundred calls the price climbs by 0.000396 in steps too small to count, and
        // even the sum of them leaves no tick.
        best += 0.000004;
    }
    EXPECT_TRUE(stats.tick_window.empty());
}

TEST(UpdateStats, NoBestBidLeavesTicksAlone) {
    MarketStats stats;
    update_stats(stats, {}, {}, 10.0);
    // A missing best bid neither ticks nor clears the last known one, so 10.5 is compared with
    // 10.0 from before the gap.
    update_stats(stats, {}, {}, std::nullopt);
    EXPECT_EQ(stats.last_best_bid, 10.0);
    const StatsSnapshot snapshot = update_stats(stats, {}, {}, 10.5);
    EXPECT_EQ(snapshot.upticks, 1u);
}

TEST(UpdateStats, TickWindowKeepsTheLastTwenty) {
    MarketStats stats;
    double best = 10.0;
    // Sets the price to compare with and gives no tick itself. The 5 falls and 18 rises that
    // follow make 23 ticks; the window drops the three oldest, all falls, and keeps 2 down and 18
    // up.
    update_stats(stats, {}, {}, best);
    for (int i = 0; i < 5; ++i) {
        update_stats(stats, {}, {}, best -= 0.01);
    }
    StatsSnapshot last;
    for (int i = 0; i < 18; ++i) {
        last = update_stats(stats, {}, {}, best += 0.01);
    }
    EXPECT_EQ(stats.tick_window.size(), STATS_WINDOW);
    EXPECT_EQ(last.upticks, 18u);
    EXPECT_EQ(last.downticks, 2u);
}

}  // namespace
}  // namespace bookwatch
