// A ladder side as a book gives it from the venues of `levels`, one row each:
// for tests that state levels and want them through the book's own merging
// (price buckets, venues by name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "book/order_book.hpp"

namespace bookwatch::testing {

inline std::vector<PriceLevel> book_levels(const std::vector<PriceLevel>& levels, Side side,
                                           int ticks, std::size_t depth) {
    OrderBook book("TEST");
    std::int32_t position = 0;
    for (const PriceLevel& level : levels) {
        for (const Contributor& venue : level.contributors) {
            book.apply_update({position++, DepthOperation::Insert, side, level.price, venue.size,
                               venue.exchange});
        }
    }
    return book.price_levels(side, depth, ticks, ALL_VENUES);
}

}  // namespace bookwatch::testing
