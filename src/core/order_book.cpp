#include "core/order_book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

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

std::vector<PriceLevel> OrderBook::price_levels(Side side, std::size_t depth) const {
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

    std::vector<PriceLevel> levels;
    for (std::size_t i = 0; i < keyed.size() && levels.size() < depth;) {
        PriceLevel& level = levels.emplace_back();
        level.price = keyed[i].row->price;
        const std::int64_t key = keyed[i].key;
        for (; i < keyed.size() && keyed[i].key == key; ++i) {
            const BookLevel& row = *keyed[i].row;
            level.size = saturating_add(level.size, row.size);
            level.contributors.push_back({row.exchange, row.size});
        }
        std::stable_sort(
            level.contributors.begin(), level.contributors.end(),
            [](const Contributor& a, const Contributor& b) { return a.size > b.size; });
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
