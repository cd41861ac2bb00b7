#include "core/order_book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/price_grouping.hpp"
#include "core/saturating.hpp"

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

// A row's venue joins its level: one entry per row, or, in a bucket, one per
// venue name.
void add_venue(std::vector<Contributor>& venues, const BookLevel& row, bool by_name) {
    if (by_name) {
        const auto same = std::find_if(venues.begin(), venues.end(), [&](const Contributor& c) {
            return c.exchange == row.exchange;
        });
        if (same != venues.end()) {
            same->size = saturating_add(same->size, row.size);
            return;
        }
    }
    venues.push_back({row.exchange, row.size});
}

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

std::vector<PriceLevel> OrderBook::price_levels(Side side, std::size_t depth, int ticks) const {
    const Rows& rows = this->rows(side);
    if (depth == 0 || rows.empty()) {
        return {};
    }
    // Rounding is monotonic, so ordering by key orders by price; the stable
    // sort keeps rows of one key in visiting order, which makes the first
    // row met the one whose price the level shows.
    struct Keyed {
        std::int64_t key;
        const BookLevel* row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (const auto& [position, row] : rows) {
        keyed.push_back({price_key(row.price), &row});
    }
    if (side == Side::Bid) {
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const Keyed& a, const Keyed& b) { return a.key > b.key; });
    } else {
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    }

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
    for (std::size_t i = 0; i < keyed.size() && levels.size() < depth;) {
        PriceLevel& level = levels.emplace_back();
        const LevelKey key = level_key(keyed[i]);
        level.price = key.price;
        do {
            const BookLevel& row = *keyed[i].row;
            level.size = saturating_add(level.size, row.size);
            add_venue(level.contributors, row, grouped);
            ++i;
            // Rows of one price key share their bucket: worked out once a key.
        } while (i < keyed.size() &&
                 (keyed[i].key == keyed[i - 1].key || level_key(keyed[i]).same_level(key)));
        sort_largest_first(level.contributors);
    }
    return levels;
}

void sort_largest_first(std::vector<Contributor>& venues) {
    const auto larger = [](const Contributor& a, const Contributor& b) { return a.size > b.size; };
    // A level has a handful of venues: an insertion sort, stable and without
    // the buffer std::stable_sort allocates, is what suits them.
    constexpr std::size_t FEW = 16;
    if (venues.size() > FEW) {
        std::stable_sort(venues.begin(), venues.end(), larger);
        return;
    }
    for (std::size_t i = 1; i < venues.size(); ++i) {
        for (std::size_t j = i; j > 0 && larger(venues[j], venues[j - 1]); --j) {
            std::swap(venues[j], venues[j - 1]);
        }
    }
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
