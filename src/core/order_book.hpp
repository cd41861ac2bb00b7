// The Level II book of one symbol, as the relay reports it: per side, one
// row per position. The price ladder is derived from the rows on request.
// The book does no locking of its own; see shared_state.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/feed_records.hpp"

namespace bookwatch {

// Rows whose prices agree after scaling by this and rounding share a level.
inline constexpr double PRICE_KEY_SCALE = 10000.0;

// One row as last reported. Never holds size 0: a size of 0 removes the row.
struct BookLevel {
    std::string exchange;
    double price = 0.0;
    std::int64_t size = 0;
    friend bool operator==(const BookLevel&, const BookLevel&) = default;
};

// One venue's share of a ladder level.
struct Contributor {
    std::string exchange;
    std::int64_t size = 0;
    friend bool operator==(const Contributor&, const Contributor&) = default;
};

// One ladder row: the book rows that agree on price to 1/10000.
struct PriceLevel {
    std::vector<Contributor> contributors;  // largest size first
    double price = 0.0;                     // the price of the first row met
    std::int64_t size = 0;                  // sum of the contributors' sizes
    friend bool operator==(const PriceLevel&, const PriceLevel&) = default;
};

// Orders a level's venues largest size first, ties in their order.
void sort_largest_first(std::vector<Contributor>& venues);

// The grouping key of a price: price × 10000 rounded half away from zero,
// saturated into 64 bits; NaN gives 0.
std::int64_t price_key(double price);

class OrderBook {
public:
    explicit OrderBook(std::string symbol);

    // Insert and Update store the row at its position (replacing what was
    // there); Delete, or any update of size 0, removes it. Always counts.
    void apply_update(DepthUpdate update);

    // The merged ladder of one side, best price first, at most `depth` levels.
    // With `ticks` above 1, a level is a bucket of that many ticks
    // (price_bucket): its price the bucket's, its size the sum of its rows'
    // (saturating), its venues merged by name; a price with no bucket stays
    // a level of its own.
    std::vector<PriceLevel> price_levels(Side side, std::size_t depth, int ticks = 1) const;

    std::optional<double> best_bid() const;
    std::optional<double> best_ask() const;
    std::optional<double> spread() const;

    const std::string& symbol() const { return symbol_; }
    std::uint64_t update_count() const { return update_count_; }
    bool has_rows() const { return !bids_.empty() || !asks_.empty(); }

    using Rows = std::unordered_map<std::int32_t, BookLevel>;
    const Rows& rows(Side side) const { return side == Side::Bid ? bids_ : asks_; }

private:
    std::string symbol_;
    Rows bids_;
    Rows asks_;
    std::uint64_t update_count_ = 0;
};

}  // namespace bookwatch
