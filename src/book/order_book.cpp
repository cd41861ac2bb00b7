#include "book/order_book.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>

#include "base/flat_index.hpp"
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

// A row with its price key.
struct Keyed {
    std::int64_t key;
    const BookLevel* row;
};

// The rows best key first and, within a key, in visiting order, as a stable
// sort by key would give them (the first row met is the one whose price the
// level shows). Only the keys are sorted, the rows gathered under them by a
// hash of the key: a side of many rows at few prices costs two passes.
std::vector<Keyed> best_key_first(const OrderBook::Rows& rows, Side side) {
    struct Group {
        std::int64_t key = 0;
        std::uint32_t next = 0;  // the counted rows, then where its next row goes
    };
    std::vector<Group> groups;
    std::vector<std::uint32_t> group_of;
    group_of.reserve(rows.size());
    FlatIndex index;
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
    std::vector<std::pair<std::int64_t, std::uint32_t>> order;
    order.reserve(groups.size());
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
    std::vector<Keyed> keyed(rows.size());
    std::size_t i = 0;
    for (const auto& [position, row] : rows) {
        Group& group = groups[group_of[i++]];
        keyed[group.next++] = {group.key, &row};
    }
    return keyed;
}

// A level's venues as its rows are met: names in the book's rows, so that
// only the venues kept are copied.
class LevelVenues {
public:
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

    // The `limit` largest, largest first, equal sizes in the order met.
    std::vector<Contributor> largest(std::size_t limit) {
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
        std::vector<Contributor> venues;
        venues.reserve(kept);
        for (std::size_t i = 0; i < kept; ++i) {
            venues.push_back({std::string(tallies_[i].exchange), tallies_[i].size});
        }
        return venues;
    }

private:
    struct Tally {
        std::string_view exchange;
        std::int64_t size = 0;
        std::size_t met = 0;  // its place among the level's venues as met
    };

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

    std::vector<Tally> tallies_;
    FlatIndex index_;
};

}  // namespace

OrderBook::OrderBook(std::string symbol) : symbol_(std::move(symbol)) {}

void OrderBook::apply_update(DepthUpdate update) {
    Rows& rows = update.side == Side::Bid ? bids_ : asks_;
    const bool stores = update.operation != DepthOperation::Delete && update.size != 0;
    if (stores) {
        BookLevel& row = rows[update.position];
        row.exchange = std::move(update.exchange);
        row.price = update.price;
        row.size = update.size;
    } else {
        rows.erase(update.position);
    }
    ++update_count_;
}

std::vector<PriceLevel> OrderBook::price_levels(Side side, std::size_t depth, int ticks,
                                                std::size_t venues) const {
    const Rows& rows = this->rows(side);
    if (depth == 0 || rows.empty()) {
        return {};
    }
    const std::vector<Keyed> keyed = best_key_first(rows, side);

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

    std::vector<PriceLevel> levels;
    LevelVenues level_venues;
    for (std::size_t i = 0; i < keyed.size() && levels.size() < depth;) {
        PriceLevel& level = levels.emplace_back();
        const LevelKey key = level_key(keyed[i]);
        level.price = key.price;
        level_venues.clear();
        do {
            const BookLevel& row = *keyed[i].row;
            level.size = saturating_add(level.size, row.size);
            level_venues.add(row, grouped);
            ++i;
            // Rows of one price key share their bucket: worked out once a key.
        } while (i < keyed.size() &&
                 (keyed[i].key == keyed[i - 1].key || level_key(keyed[i]).same_level(key)));
        level.contributors = level_venues.largest(venues);
    }
    return levels;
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
