// The ladder's views of a book side: prices grouped into buckets of a number
// of ticks (OrderBook::price_levels makes the buckets' levels), and sizes
// added up from the best level outward.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "book/order_book.hpp"
#include "feed/wire/feed_records.hpp"

namespace bookwatch {

// Ticks per bucket, in the order the grouping key cycles through them; 1 is
// no grouping.
inline constexpr std::array<int, 5> GROUPING_STEPS{1, 5, 10, 25, 100};

// The step after `ticks` (back to 1 after the last, or from a value not in
// the list).
int next_grouping(int ticks);

// The price increment at `price`: 0.01 from 1 up, 0.0001 below (zero,
// negative and non-finite prices included).
double tick_size(double price);

// A price's bucket of `ticks` ticks: a bid goes down to its bucket's price,
// an ask up to its, so a price on a bucket's edge stays where it is. None
// for a price that has no bucket (not finite, or beyond 64-bit ticks).
struct PriceBucket {
    double price = 0.0;
    // The bucket's price in 1/10000 units: buckets of either tick size that
    // land on one price are one bucket.
    std::int64_t key = 0;
};
std::optional<PriceBucket> price_bucket(double price, Side side, int ticks);

// Each level's size becomes the sum of its own and every better level's on
// its side (saturating); the venues keep their own sizes.
void accumulate_sizes(std::vector<PriceLevel>& levels);

}  // namespace bookwatch
