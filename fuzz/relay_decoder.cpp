// One relay text message, as the peer chooses it. Decoding gives the same
// record from a fresh parser as from one reused after a message of another
// size; numbers come out finite; the long-integer retry widens every long
// integer in one pass; and the records, applied to an order book, keep its
// ladder well-formed.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "book/order_book.hpp"
#include "feed/wire/feed_records.hpp"
#include "feed/wire/relay_wire.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace bookwatch;
using fuzz::check;

void check_finite(double value, std::string_view what) {
    check(std::isfinite(value), "decoded numbers are finite", what);
}

struct CheckNumbers {
    void operator()(const DepthUpdate& update) const { check_finite(update.price, "depth price"); }
    void operator()(const Trade& trade) const { check_finite(trade.price, "trade price"); }
    void operator()(const RtVolume& volume) const {
        check_finite(volume.total_volume, "total_volume");
        check_finite(volume.vwap, "vwap");
    }
    void operator()(const Snapshot& snapshot) const {
        for (const DepthUpdate& entry : snapshot) {
            check(entry.operation == DepthOperation::Insert, "snapshot entries are inserts");
            check_finite(entry.price, "snapshot price");
        }
    }
    void operator()(const auto&) const {}
};

void apply(OrderBook& book, RelayMessage message) {
    if (auto* update = std::get_if<DepthUpdate>(&message)) {
        book.apply_update(std::move(*update));
    } else if (auto* snapshot = std::get_if<Snapshot>(&message)) {
        for (DepthUpdate& entry : *snapshot) {
            book.apply_update(std::move(entry));
        }
    }
}

// What the ladder promises: levels best first with distinct price keys,
// every row in exactly one level, contributors largest first, sizes summed
// (saturating), the best price at the top, and a shorter ladder a prefix of
// the full one.
void check_ladder(const OrderBook& book, Side side) {
    const OrderBook::Rows& rows = book.rows(side);
    for (const auto& [position, row] : rows) {
        check(row.size != 0, "the book keeps no row of size 0");
    }
    const std::vector<PriceLevel> levels =
        book.price_levels(side, std::numeric_limits<std::size_t>::max(), 1, ALL_VENUES);
    std::size_t contributors = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const PriceLevel& level = levels[i];
        check(!level.contributors.empty(), "every level has a contributor");
        contributors += level.contributors.size();
        for (std::size_t c = 1; c < level.contributors.size(); ++c) {
            check(level.contributors[c - 1].size >= level.contributors[c].size,
                  "contributors come largest first");
        }
        if (i > 0) {
            const std::int64_t before = price_key(levels[i - 1].price);
            const std::int64_t key = price_key(level.price);
            check(side == Side::Bid ? before > key : before < key,
                  "levels come best first, one per price key");
        }
        // Once a sum saturates the order of addition matters, so only sums
        // that stay in range are compared.
        bool in_range = true;
        std::int64_t exact = 0;
        for (const Contributor& contributor : level.contributors) {
            in_range = in_range && !__builtin_add_overflow(exact, contributor.size, &exact);
        }
        if (in_range) {
            check(level.size == exact, "a level's size is the sum of its contributors");
        }
    }
    check(contributors == rows.size(), "every row is in exactly one level");

    const std::optional<double> best = side == Side::Bid ? book.best_bid() : book.best_ask();
    check(best.has_value() == !levels.empty(), "a best price exactly when there are rows");
    if (best) {
        check(price_key(*best) == price_key(levels.front().price),
              "the best price is the first level's");
    }
    // Fewer venues asked for: the largest of each level, its size unchanged.
    for (const std::size_t venues : {0, 1, 2}) {
        const std::vector<PriceLevel> few =
            book.price_levels(side, std::numeric_limits<std::size_t>::max(), 1, venues);
        check(few.size() == levels.size(), "fewer venues keep every level");
        for (std::size_t i = 0; i < few.size(); ++i) {
            const auto& all = levels[i].contributors;
            const auto kept = static_cast<std::ptrdiff_t>(std::min(venues, all.size()));
            check(few[i].size == levels[i].size && few[i].price == levels[i].price,
                  "fewer venues keep the level's size and price");
            check(std::equal(few[i].contributors.begin(), few[i].contributors.end(), all.begin(),
                             all.begin() + kept) &&
                      few[i].contributors.size() == static_cast<std::size_t>(kept),
                  "fewer venues are the largest of them");
        }
    }
    for (const std::size_t depth : {0, 1, 3}) {
        const std::vector<PriceLevel> cut = book.price_levels(side, depth, 1, ALL_VENUES);
        check(cut.size() == std::min(depth, levels.size()), "a ladder is cut to the depth");
        check(std::equal(cut.begin(), cut.end(), levels.begin()),
              "a shorter ladder is the start of the full one");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    const RelayMessage fresh = fuzz::decode_checking_reuse<RelayDecoder>(text);
    std::visit(CheckNumbers{}, fresh);

    if (const std::optional<std::string> widened = widen_long_integers(text)) {
        check(widened->size() > text.size(), "widening only adds text", text);
        check(!widen_long_integers(*widened).has_value(), "widening leaves no long integer behind",
              *widened);
    }

    OrderBook book("FUZZ");
    apply(book, fresh);
    // Every update sets or removes the row at its position, so the same
    // records once more leave the rows as they are.
    const OrderBook::Rows bids = book.rows(Side::Bid);
    const OrderBook::Rows asks = book.rows(Side::Ask);
    apply(book, fresh);
    check(book.rows(Side::Bid) == bids && book.rows(Side::Ask) == asks,
          "applying the same records twice changes no row", text);
    check_ladder(book, Side::Bid);
    check_ladder(book, Side::Ask);
    return 0;
}
