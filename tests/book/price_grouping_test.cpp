/*
 * Checks how price levels merge into buckets several ticks wide, how level sizes turn into running
 * totals, and how the grouping step and the tick size are chosen. Most cases are tables of input
 * levels that go through a shared helper and are compared by price and size. The venue tests also
 * compare the contributors of a bucket. One of them fills an OrderBook row by row, because it
 * passes a limit on venues to price_levels.
 */
#include "book/price_grouping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/book_of_levels.hpp"

namespace bookwatch {
namespace {

// The top of the signed 64-bit range: adding even 1 to it would overflow, so the saturation cases
// start from here.
constexpr std::int64_t MAX_SIZE = std::numeric_limits<std::int64_t>::max();

// The single contributor carries the whole size, so the level and its venue agree before grouping.
PriceLevel level(double price, std::int64_t size) {
    return PriceLevel{.contributors = {{"NSDQ", size}}, .price = price, .size = size};
}

// Prices and sizes only, for compact expectations.
struct Row {
    double price;
    std::int64_t size;
};

std::vector<PriceLevel> group_levels(const std::vector<PriceLevel>& levels, Side side, int ticks,
                                     std::size_t depth) {
    return testing::book_levels(levels, side, ticks, depth);
}

void expect_rows(const std::vector<PriceLevel>& got, const std::vector<Row>& expected) {
    // A fatal failure returns from this helper only, before the loop could index past the end of
    // the shorter list; the calling test goes on with its next case.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        // NaN is not near anything, itself included, so an expected NaN needs its own check.
        if (std::isnan(expected[i].price)) {
            EXPECT_TRUE(std::isnan(got[i].price));
        } else {
            // Bucket prices are floating-point results. The tolerance is far below the smallest
            // tick of 0.0001, so a neighbouring bucket cannot pass.
            EXPECT_NEAR(got[i].price, expected[i].price, 1e-9);
        }
        EXPECT_EQ(got[i].size, expected[i].size);
    }
}

TEST(GroupedPriceLevels, BidsGoDownAndAsksUpToTheirBucket) {
    struct Case {
        const char* name;
        std::vector<PriceLevel> levels;
        // Bids round down and asks round up, so a bucket's price is never better than a price
        // inside it. With 5 ticks, an ask of 218.36 goes to 218.40, while a bid of 218.34 goes to
        // 218.30.
        Side side;
        // The bucket width is this count times the tick size: 5 ticks are 0.05 from 1 up and
        // 0.0005 below 1.
        int ticks;
        // Limits the buckets returned, not the levels read: with 2, bids 10.09 and 10.08 share
        // 10.05, 10.04 goes to 10.00, and 9.99 and 9.94 are left out.
        std::size_t depth;
        std::vector<Row> expected;
    };
    const double nan = std::nan("");
    // In the first case 218.34, 218.31 and 218.30 meet at 218.30 with 200 + 300 + 400 = 900. In
    // the case around 1 the two asks use different ticks: 0.99995 goes up to 1.00 in steps of
    // 0.0005, 1.00 is already on an edge of 0.05, and they must still share one bucket of 3.
    const Case cases[] = {
        {"bids by 5 ticks: one on an edge stays, the rest go down",
         {level(218.35, 100), level(218.34, 200), level(218.31, 300), level(218.30, 400),
          level(218.29, 500)},
         Side::Bid,
         5,
         10,
         {{218.35, 100}, {218.30, 900}, {218.25, 500}}},
        {"asks by 5 ticks: one just above an edge goes up, one on it stays",
         {level(218.36, 100), level(218.37, 200), level(218.40, 300), level(218.41, 400)},
         Side::Ask,
         5,
         10,
         {{218.40, 600}, {218.45, 400}}},
        {"by 100 ticks",
         {level(218.35, 1), level(217.99, 2)},
         Side::Bid,
         100,
         10,
         {{218.00, 1}, {217.00, 2}}},
        {"below 1: ticks of 0.0001",
         {level(0.5003, 1), level(0.5001, 2), level(0.4999, 4)},
         Side::Bid,
         5,
         10,
         {{0.5000, 3}, {0.4995, 4}}},
        {"asks below 1", {level(0.5001, 1), level(0.5005, 2)}, Side::Ask, 5, 10, {{0.5005, 3}}},
        {"zero", {level(0.0, 7)}, Side::Bid, 25, 10, {{0.0, 7}}},
        {"a negative bid goes down", {level(-0.0003, 1)}, Side::Bid, 5, 10, {{-0.0005, 1}}},
        {"a negative ask goes up", {level(-0.0003, 1)}, Side::Ask, 5, 10, {{0.0, 1}}},
        {"a price with no bucket stays alone",
         {level(10.02, 1), level(nan, 2), level(10.01, 4)},
         Side::Bid,
         5,
         10,
         {{10.00, 5}, {nan, 2}}},
        {"depth counts buckets",
         {level(10.09, 1), level(10.08, 1), level(10.04, 1), level(9.99, 1), level(9.94, 1)},
         Side::Bid,
         5,
         2,
         {{10.05, 2}, {10.00, 1}}},
        {"depth 0", {level(10.09, 1)}, Side::Bid, 5, 0, {}},
        {"sizes saturate",
         {level(10.01, MAX_SIZE), level(10.02, 5)},
         Side::Ask,
         5,
         10,
         {{10.05, MAX_SIZE}}},
        {"a bucket with a level below 1 and one at 1",
         {level(0.99995, 1), level(1.00, 2)},
         Side::Ask,
         5,
         10,
         {{1.00, 3}}},
        {"one tick: every level its own",
         {level(10.02, 1), level(10.01, 2)},
         Side::Bid,
         1,
         10,
         {{10.02, 1}, {10.01, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_rows(group_levels(c.levels, c.side, c.ticks, c.depth), c.expected);
    }
}

TEST(GroupedPriceLevels, MergesTheVenuesOfABucketByName) {
    const std::vector<PriceLevel> levels{
        {.contributors = {{"ARCA", 100}, {"NSDQ", 50}}, .price = 218.34, .size = 150},
        {.contributors = {{"NSDQ", 200}, {"", 10}}, .price = 218.33, .size = 210},
    };
    // Ungrouped, a level lists each row.
    EXPECT_EQ(group_levels(levels, Side::Bid, 1, 10).at(0).contributors.size(), 2U);
    // Both prices go down to 218.30, so NSDQ has 50 + 200 = 250 and the level 150 + 210 = 360.
    const auto grouped = group_levels(levels, Side::Bid, 5, 10);
    ASSERT_EQ(grouped.size(), 1U);
    EXPECT_EQ(grouped[0].size, 360);
    // The order counts in this comparison: the largest merged size comes first.
    const std::vector<Contributor> expected{{"NSDQ", 250}, {"ARCA", 100}, {"", 10}};
    EXPECT_EQ(grouped[0].contributors, expected);
}

// A relay may name a venue per row: a bucket of many venues merges them by
// name all the same, and keeps the largest when asked for fewer.
TEST(GroupedPriceLevels, MergesManyVenuesByNameAndKeepsTheLargest) {
    constexpr int NAMES = 40;
    std::vector<PriceLevel> levels(2);
    levels[0].price = 218.34;
    levels[1].price = 218.33;
    std::vector<Contributor> merged;
    for (int i = 0; i < NAMES; ++i) {
        const std::string name = "V" + std::to_string(i);
        levels[0].contributors.push_back({name, i + 1});
        levels[1].contributors.push_back({name, 2 * (i + 1)});
        // Sizes grow with i, so inserting at the front leaves the list largest first, from V39
        // with 120 down to V0 with 3.
        merged.insert(merged.begin(), Contributor{name, 3 * (i + 1)});
    }
    OrderBook book("TEST");
    // Runs on across both levels, so each of the 80 rows gets a position of its own.
    std::int32_t position = 0;
    for (const PriceLevel& level : levels) {
        for (const Contributor& venue : level.contributors) {
            book.apply_update({position++, DepthOperation::Insert, Side::Bid, level.price,
                               venue.size, venue.exchange});
        }
    }
    for (const std::size_t venues : {ALL_VENUES, std::size_t{5}}) {
        SCOPED_TRACE(venues);
        const auto grouped = book.price_levels(Side::Bid, 10, 5, venues);
        ASSERT_EQ(grouped.size(), 1U);
        // The sum of 3 * (i + 1) over 40 names, 2460. It is the same when only five venues are
        // kept: the limit shortens the list, not the level's size.
        EXPECT_EQ(grouped[0].size, 3 * NAMES * (NAMES + 1) / 2);
        // Keeps the end iterator inside merged when the limit is larger than the number of names.
        const std::size_t kept = std::min<std::size_t>(venues, NAMES);
        EXPECT_EQ(grouped[0].contributors,
                  std::vector<Contributor>(merged.begin(),
                                           merged.begin() + static_cast<std::ptrdiff_t>(kept)));
    }
}

TEST(AccumulateSizes, RunsFromTheBestLevelOutward) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> sizes;
        std::vector<std::int64_t> expected;
    };
    // A total that would pass the maximum stays there for the levels after it, and a negative size
    // is added as it is: -5, then -5 + 10 = 5.
    const Case cases[] = {
        {"running totals", {100, 200, 300}, {100, 300, 600}},
        {"saturating", {MAX_SIZE, 1, 1}, {MAX_SIZE, MAX_SIZE, MAX_SIZE}},
        {"a negative size from a bad feed", {-5, 10}, {-5, 5}},
        {"no levels", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PriceLevel> levels;
        for (const std::int64_t size : c.sizes) {
            levels.push_back(level(1.0, size));
        }
        accumulate_sizes(levels);
        std::vector<std::int64_t> sizes;
        for (const PriceLevel& l : levels) {
            sizes.push_back(l.size);
            // The size was pushed just above, so size() - 1 is this level's index. Contributors
            // keep their own sizes; only the level's size becomes a total.
            EXPECT_EQ(l.contributors.at(0).size, c.sizes[sizes.size() - 1]);
        }
        EXPECT_EQ(sizes, c.expected);
    }
}

TEST(Grouping, StepsCycleAndTicksFollowThePrice) {
    // The steps run 1, 5, 10, 25, 100 and wrap to 1; a value outside the cycle, such as 7, also
    // leads to 1.
    EXPECT_EQ(next_grouping(1), 5);
    EXPECT_EQ(next_grouping(5), 10);
    EXPECT_EQ(next_grouping(10), 25);
    EXPECT_EQ(next_grouping(25), 100);
    EXPECT_EQ(next_grouping(100), 1);
    EXPECT_EQ(next_grouping(7), 1);
    // The larger tick starts at exactly 1.0. Lower prices, zero, negative prices and NaN get
    // 0.0001.
    EXPECT_EQ(tick_size(1.0), 0.01);
    EXPECT_EQ(tick_size(218.35), 0.01);
    EXPECT_EQ(tick_size(0.9999), 0.0001);
    EXPECT_EQ(tick_size(0.0), 0.0001);
    EXPECT_EQ(tick_size(-3.0), 0.0001);
    EXPECT_EQ(tick_size(std::nan("")), 0.0001);
}

}  // namespace
}  // namespace bookwatch
