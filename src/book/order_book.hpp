// The Level II book of one symbol, as the relay reports it: per side, one
// row per position. The price ladder is derived from the rows on request.
// The book does no locking of its own; see shared_state.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/flat_index.hpp"
#include "feed/wire/feed_records.hpp"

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
    // Largest size first, equal sizes in the order met; only the largest
    // when price_levels was asked for fewer.
    std::vector<Contributor> contributors;
    double price = 0.0;     // the price of the first row met
    std::int64_t size = 0;  // sum of the sizes of every row merged, kept venues or not
    friend bool operator==(const PriceLevel&, const PriceLevel&) = default;
};

// Every venue of a level, however many.
inline constexpr std::size_t ALL_VENUES = std::numeric_limits<std::size_t>::max();

// The grouping key of a price: price × 10000 rounded half away from zero,
// saturated into 64 bits; NaN gives 0.
std::int64_t price_key(double price);

// What OrderBook::price_levels works in. A caller that builds a ladder again
// and again (the terminal loop, every frame) keeps one, so that its storage
// is reused rather than allocated anew.
struct PriceLevelScratch {
    struct Keyed {
        std::int64_t key;
        const BookLevel* row;
    };
    struct Group {
        std::int64_t key = 0;
        std::uint32_t next = 0;  // the counted rows, then where its next row goes
    };
    struct Tally {
        std::string_view exchange;
        std::int64_t size = 0;
        std::size_t met = 0;  // its place among the level's venues as met
    };
    std::vector<Group> groups;
    std::vector<std::uint32_t> group_of;
    FlatIndex keys;
    std::vector<std::pair<std::int64_t, std::uint32_t>> order;
    std::vector<Keyed> keyed;
    std::vector<Tally> tallies;
    FlatIndex venues;
    // Levels a shorter ladder left over, with their venues' storage, for
    // the next longer one.
    std::vector<PriceLevel> spare_levels;
};

// `levels` made `count` levels long: the levels taken off its end go to
// `spare` with their venues' storage, and the levels it gains come from there
// while it has any (their fields as they were: the caller writes them over).
void resize_levels(std::vector<PriceLevel>& levels, std::size_t count,
                   std::vector<PriceLevel>& spare);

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
    // a level of its own. Each level keeps at most `venues` of its venues,
    // the largest: a screen shows no more, whatever the book holds.
    std::vector<PriceLevel> price_levels(Side side, std::size_t depth, int ticks,
                                         std::size_t venues) const;
    // The same into `levels`, whose levels, venues and names are written
    // over in place, working in `scratch`.
    void price_levels(Side side, std::size_t depth, int ticks, std::size_t venues,
                      std::vector<PriceLevel>& levels, PriceLevelScratch& scratch) const;

    std::optional<double> best_bid() const;
    std::optional<double> best_ask() const;
    std::optional<double> spread() const;

    const std::string& symbol() const { return symbol_; }
    std::uint64_t update_count() const { return update_count_; }
    bool has_rows() const { return !bids_.empty() || !asks_.empty(); }

    using Rows = std::unordered_map<std::int32_t, BookLevel>;
    const Rows& rows(Side side) const { return side == Side::Bid ? bids_ : asks_; }

private:
    // A row at `position`, which has none, in a spare node when there is one.
    Rows::iterator add_row(Rows& rows, std::int32_t position);

    std::string symbol_;
    Rows bids_;
    Rows asks_;
    // The nodes of removed rows, taken again by rows added later: a book
    // whose rows come and go at its positions allocates only to grow past
    // the most rows it has held.
    std::vector<Rows::node_type> spare_rows_;
    std::uint64_t update_count_ = 0;
};

}  // namespace bookwatch
