/*
 * Finds a simulated market that can carry the marker row. plan_relay_book tries seeds in rising
 * order, and plan_for_seed opens each one's market and either describes the book or turns the seed
 * down. A seed needs orders on both sides, a free price near the top of the bids, an unused bid
 * position and a shown level larger than any marker.
 */
#include "relay_book.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "apps/bookwatch-sim/market_model.hpp"
#include "apps/bookwatch-sim/symbol_profile.hpp"
#include "marker_code.hpp"

namespace bookwatch::e2e {
namespace {

// The viewer shows this many levels a side unless told otherwise.
constexpr std::size_t SHOWN_LEVELS = 15;
// The marker row sits among the first few bid levels, well inside any screen.
constexpr std::size_t MARKER_MOST_LEVELS_ABOVE = 3;
// If none of these seeds fits, the caller gets nothing.
constexpr std::uint64_t SEEDS_TO_TRY = 1000;

// Level sizes of one side, best price first, at most SHOWN_LEVELS.
std::vector<std::int64_t> shown_level_sizes(const SimSide& rows, Side side,
                                            std::optional<std::int64_t> extra_ticks) {
    // Rows at the same price add up to one level, and the map keeps the levels in price order.
    std::map<std::int64_t, std::int64_t> levels;
    for (const auto& [position, row] : rows) {
        levels[row.ticks] += row.size;
    }
    // The marker takes a place among the shown levels and may push the last one out, so it is
    // counted here at its largest size.
    if (extra_ticks) {
        levels[*extra_ticks] += MARKER_SIZE_MAX;
    }
    std::vector<std::int64_t> sizes;
    const auto take = [&sizes](const auto& level) {
        if (sizes.size() < SHOWN_LEVELS) {
            sizes.push_back(level.second);
        }
    };
    // The best bid is the highest price and the best ask the lowest, so bids are read from the far
    // end of the map.
    if (side == Side::Bid) {
        std::for_each(levels.rbegin(), levels.rend(), take);
    } else {
        std::for_each(levels.begin(), levels.end(), take);
    }
    return sizes;
}

std::optional<RelayBook> plan_for_seed(const std::string& symbol, std::uint64_t seed) {
    const Market market = open_market(symbol, seed);
    const auto best_bid = best_bid_ticks(market);
    const auto best_ask = best_ask_ticks(market);
    if (!best_bid || !best_ask) {
        return std::nullopt;
    }
    std::set<std::int64_t> bid_ticks;
    for (const auto& [position, row] : market.bids) {
        bid_ticks.insert(row.ticks);
    }
    // A price of its own, so the marker's level is the marker row alone.
    std::optional<std::int64_t> marker_ticks;
    // Starting one tick under the best ask keeps the marker from crossing it. With the ask at 105
    // and bids at 104, 103 and 101, the marker goes to 102, with two levels above it.
    for (std::int64_t ticks = *best_ask - 1; ticks > 0; --ticks) {
        const auto above =
            static_cast<std::size_t>(std::distance(bid_ticks.upper_bound(ticks), bid_ticks.end()));
        // The count above only grows as the price falls, so no lower price can qualify.
        if (above > MARKER_MOST_LEVELS_ABOVE) {
            break;
        }
        if (!bid_ticks.contains(ticks)) {
            marker_ticks = ticks;
            break;
        }
    }
    std::optional<std::int32_t> position;
    for (std::int32_t p = 0; p < BOOK_POSITIONS; ++p) {
        if (!market.bids.contains(p)) {
            position = p;
            break;
        }
    }
    if (!marker_ticks || !position) {
        return std::nullopt;
    }
    std::int64_t largest = 0;
    for (const std::int64_t size : shown_level_sizes(market.asks, Side::Ask, std::nullopt)) {
        largest = std::max(largest, size);
    }
    for (const std::int64_t size : shown_level_sizes(market.bids, Side::Bid, marker_ticks)) {
        // The marker's own level has exactly this size. Another level of the same size is skipped
        // too, which changes nothing, as it could not pass the check below.
        if (size != MARKER_SIZE_MAX) {
            largest = std::max(largest, size);
        }
    }
    if (largest <= MARKER_SIZE_MAX) {
        return std::nullopt;
    }
    char price[32];
    std::snprintf(price, sizeof price, "%.2f", tick_price(*marker_ticks));
    return RelayBook{
        symbol, seed, *position, *marker_ticks, price, largest, size_churn(market).size()};
}

}  // namespace

std::optional<RelayBook> plan_relay_book(const std::string& symbol) {
    for (std::uint64_t seed = 1; seed <= SEEDS_TO_TRY; ++seed) {
        if (auto book = plan_for_seed(symbol, seed)) {
            return book;
        }
    }
    return std::nullopt;
}

}  // namespace bookwatch::e2e
