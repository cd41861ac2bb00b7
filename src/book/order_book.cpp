#include "book/order_book.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>

#include "base/saturating.hpp"
#include "book/price_grouping.hpp"

namespace bookwatch {

std::int64_t price_key(double price) {
    // std::round rounds halves away from zero.
    const double scaled = std::round(price * PRICE_KEY_SCALE);
    if (std::isnan(scaled)) {
        return 0;
    }
    // 2^63 is exact in a double; every double below it converts safely.
    constexpr double two_to_63 = 9223372036854775808.0;
    if (scaled >= two_to_63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (scaled <= -two_to_63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(scaled);
}

namespace {

using Keyed = PriceLevelScratch::Keyed;

// The rows best key first and, within a key, in visiting order, as a stable
// sort by key would give them (the first row met is the one whose price the
// level shows), into scratch.keyed. Only the keys are sorted, the rows
// gathered under them by a hash of the key: a side of many rows at few
// prices costs two passes.
void best_key_first(const OrderBook::Rows& rows, Side side, PriceLevelScratch& scratch) {
    auto& groups = scratch.groups;
    auto& group_of = scratch.group_of;
    FlatIndex& index = scratch.keys;
    groups.clear();
    group_of.clear();
    index.clear();
    for (const auto& [position, row] : rows) {
        const std::int64_t key = price_key(row.price);
        const auto [group, added] =
            index.emplace(std::hash<std::int64_t>{}(key), static_cast<std::uint32_t>(groups.size()),
                          [&](std::uint32_t g) { return groups[g].key == key; });
        if (added) {
            groups.push_back({key});
        }
        ++groups[group].next;
        group_of.push_back(group);
    }
    // Distinct keys: any sort of them is stable. Rounding is monotonic, so
    // ordering by key orders by price.
    auto& order = scratch.order;
    order.clear();
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
        order.emplace_back(groups[g].key, g);
    }
    if (side == Side::Bid) {
        std::sort(order.begin(), order.end(), std::greater<>());
    } else {
        std::sort(order.begin(), order.end());
    }
    std::uint32_t start = 0;
    for (const auto& [key, g] : order) {
        start += std::exchange(groups[g].next, start);
    }
    auto& keyed = scratch.keyed;
    keyed.resize(rows.size());
    std::size_t i = 0;
    for (const auto& [position, row] : rows) {
        PriceLevelScratch::Group& group = groups[group_of[i++]];
        keyed[group.next++] = {group.key, &row};
    }
}

// A level's venues as its rows are met: names in the book's rows, so that
// only the venues kept are copied.
class LevelVenues {
public:
    explicit LevelVenues(PriceLevelScratch& scratch)
        : tallies_(scratch.tallies), index_(scratch.venues) {}

    void clear() {
        tallies_.clear();
        index_.clear();
    }

    // A row's venue joins the level: one entry per row, or, by name, one
    // per venue name.
    void add(const BookLevel& row, bool by_name) {
        if (by_name) {
            if (Tally* same = find_or_index(row.exchange)) {
                same->size = saturating_add(same->size, row.size);
                return;
            }
        }
        tallies_.push_back({row.exchange, row.size, tallies_.size()});
    }

    // The `limit` largest into `venues`, largest first, equal sizes in the
    // order met.
    void largest(std::size_t limit, std::vector<Contributor>& venues) {
        const auto larger = [](const Tally& a, const Tally& b) {
            return a.size > b.size || (a.size == b.size && a.met < b.met);
        };
        const std::size_t kept = std::min(limit, tallies_.size());
        if (kept == tallies_.size()) {
            std::sort(tallies_.begin(), tallies_.end(), larger);
        } else {
            std::partial_sort(tallies_.begin(),
                              tallies_.begin() + static_cast<std::ptrdiff_t>(kept), tallies_.end(),
                              larger);
        }
        venues.resize(kept);
        for (std::size_t i = 0; i < kept; ++i) {
            venues[i].exchange.assign(tallies_[i].exchange);
            venues[i].size = tallies_[i].size;
        }
    }

private:
    using Tally = PriceLevelScratch::Tally;

    // The venue of that name, or none, when it is indexed as the next one
    // to come. A level has a handful of venues, best searched in place; a
    // level of many (a relay may name a venue per row) has them indexed.
    Tally* find_or_index(std::string_view exchange) {
        constexpr std::size_t FEW = 16;
        if (tallies_.size() < FEW) {
            const auto same = std::find_if(tallies_.begin(), tallies_.end(),
                                           [&](const Tally& t) { return t.exchange == exchange; });
            return same != tallies_.end() ? &*same : nullptr;
        }
        const auto named = [&](std::string_view name) {
            return [this, name](std::uint32_t t) { return tallies_[t].exchange == name; };
        };
        if (tallies_.size() == FEW) {
            for (std::uint32_t t = 0; t < FEW; ++t) {
                const std::string_view name = tallies_[t].exchange;
                index_.emplace(std::hash<std::string_view>{}(name), t, named(name));
            }
        }
        const auto [same, added] =
            index_.emplace(std::hash<std::string_view>{}(exchange),
                           static_cast<std::uint32_t>(tallies_.size()), named(exchange));
        return added ? nullptr : &tallies_[same];
    }

    std::vector<Tally>& tallies_;
    FlatIndex& index_;
};

// A level more at the end of `levels`: a spare one when there is one, its
// fields all written over by price_levels.
void add_level(std::vector<PriceLevel>& levels, PriceLevelScratch& scratch) {
    resize_levels(levels, levels.size() + 1, scratch.spare_levels);
}

// The first `count` levels; those after them are kept as spares.
void keep_levels(std::vector<PriceLevel>& levels, std::size_t count, PriceLevelScratch& scratch) {
    resize_levels(levels, std::min(count, levels.size()), scratch.spare_levels);
}

}  // namespace

void resize_levels(std::vector<PriceLevel>& levels, std::size_t count,
                   std::vector<PriceLevel>& spare) {
    while (levels.size() > count) {
        spare.push_back(std::move(levels.back()));
        levels.pop_back();
    }
    while (levels.size() < count) {
        if (spare.empty()) {
            levels.emplace_back();
        } else {
            levels.push_back(std::move(spare.back()));
            spare.pop_back();
        }
    }
}

OrderBook::OrderBook(std::string symbol) : symbol_(std::move(symbol)) {}

void OrderBook::apply_update(DepthUpdate update) {
    Rows& rows = update.side == Side::Bid ? bids_ : asks_;
    const bool stores = update.operation != DepthOperation::Delete && update.size != 0;
    if (stores) {
        auto found = rows.find(update.position);
        if (found == rows.end()) {
            found = add_row(rows, update.position);
        }
        BookLevel& row = found->second;
        row.exchange = std::move(update.exchange);
        row.price = update.price;
        row.size = update.size;
    } else if (auto removed = rows.extract(update.position)) {
        spare_rows_.push_back(std::move(removed));
    }
    ++update_count_;
}

OrderBook::Rows::iterator OrderBook::add_row(Rows& rows, std::int32_t position) {
    if (spare_rows_.empty()) {
        return rows.try_emplace(position).first;
    }
    Rows::node_type node = std::move(spare_rows_.back());
    spare_rows_.pop_back();
    node.key() = position;
    return rows.insert(std::move(node)).position;
}

std::vector<PriceLevel> OrderBook::price_levels(Side side, std::size_t depth, int ticks,
                                                std::size_t venues) const {
    std::vector<PriceLevel> levels;
    PriceLevelScratch scratch;
    price_levels(side, depth, ticks, venues, levels, scratch);
    return levels;
}

void OrderBook::price_levels(Side side, std::size_t depth, int ticks, std::size_t venues,
                             std::vector<PriceLevel>& levels, PriceLevelScratch& scratch) const {
    const Rows& rows = this->rows(side);
    if (depth == 0 || rows.empty()) {
        keep_levels(levels, 0, scratch);
        return;
    }
    best_key_first(rows, side, scratch);
    const std::vector<Keyed>& keyed = scratch.keyed;

    // A level gathers the rows of one key, or of one bucket when grouped.
    // Buckets are monotonic in the key, so they gather consecutive rows.
    struct LevelKey {
        bool bucket = false;
        std::int64_t key = 0;
        double price = 0.0;
        bool same_level(const LevelKey& other) const {
            return bucket == other.bucket && key == other.key;
        }
    };
    const bool grouped = ticks > 1;
    const auto level_key = [&](const Keyed& entry) {
        if (grouped) {
            if (const auto bucket = price_bucket(entry.row->price, side, ticks)) {
                return LevelKey{true, bucket->key, bucket->price};
            }
        }
        return LevelKey{false, entry.key, entry.row->price};
    };

    // The levels of the last call are written over: their venues' names
    // keep their storage.
    std::size_t count = 0;
    LevelVenues level_venues(scratch);
    for (std::size_t i = 0; i < keyed.size() && count < depth;) {
        if (count == levels.size()) {
            add_level(levels, scratch);
        }
        PriceLevel& level = levels[count++];
        const LevelKey key = level_key(keyed[i]);
        level.price = key.price;
        level.size = 0;
        level_venues.clear();
        do {
            const BookLevel& row = *keyed[i].row;
            level.size = saturating_add(level.size, row.size);
            level_venues.add(row, grouped);
            ++i;
            // Rows of one price key share their bucket: worked out once a key.
        } while (i < keyed.size() &&
                 (keyed[i].key == keyed[i - 1].key || level_key(keyed[i]).same_level(key)));
        level_venues.largest(venues, level.contributors);
    }
    keep_levels(levels, count, scratch);
}

std::optional<double> OrderBook::best_bid() const {
    std::optional<double> best;
    for (const auto& [position, row] : bids_) {
        if (!best || row.price > *best) {
            best = row.price;
        }
    }
    return best;
}

std::optional<double> OrderBook::best_ask() const {
    std::optional<double> best;
    for (const auto& [position, row] : asks_) {
        if (!best || row.price < *best) {
            best = row.price;
        }
    }
    return best;
}

std::optional<double> OrderBook::spread() const {
    const auto bid = best_bid();
    const auto ask = best_ask();
    if (!bid || !ask) {
        return std::nullopt;
    }
    return *ask - *bid;
}

}  // namespace bookwatch
