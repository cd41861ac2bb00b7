/*
 * Builds order books from lists of depth updates and checks the rows they leave and the price
 * levels made from them. A row is stored by side and position; price_levels then merges the rows
 * of a side by price, sorts the levels best first and cuts them to a depth and a number of venues.
 * Best prices and the spread come from all rows, whatever depth is shown. The builders insert,
 * update and remove make the updates, and book_of applies them in the order given.
 */
#include "book/order_book.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace bookwatch {

// Declared in the namespace of the type, not in the unnamed one below, since googletest finds
// PrintTo through the type's namespace. It changes only how a failed comparison is printed.
void PrintTo(const Contributor& c, std::ostream* out) {
    *out << c.exchange << ":" << c.size;
}
void PrintTo(const PriceLevel& l, std::ostream* out) {
    *out << l.price << " x " << l.size << " [";
    for (const Contributor& c : l.contributors) {
        // Called directly, so a contributor looks the same inside a level as on its own.
        PrintTo(c, out);
        *out << " ";
    }
    *out << "]";
}

namespace {

using ::testing::ElementsAre;

// The exchange can be left out when a test is about prices or sizes; the row then has an empty
// name.
DepthUpdate insert(Side side, std::int32_t position, double price, std::int64_t size,
                   std::string exchange = "") {
    return {position, DepthOperation::Insert, side, price, size, std::move(exchange)};
}
DepthUpdate update(Side side, std::int32_t position, double price, std::int64_t size,
                   std::string exchange = "") {
    return {position, DepthOperation::Update, side, price, size, std::move(exchange)};
}
DepthUpdate remove(Side side, std::int32_t position) {
    // The price, size and exchange are filler that matches no row in these tests, so a delete that
    // looked at them instead of the position would remove nothing.
    return {position, DepthOperation::Delete, side, 99.0, 5, "X"};
}

// The order of the list matters: a later update at the same side and position replaces or removes
// what an earlier one left.
OrderBook book_of(const std::vector<DepthUpdate>& updates) {
    OrderBook book("ABAT");
    for (const DepthUpdate& u : updates) {
        book.apply_update(u);
    }
    return book;
}

std::vector<double> prices(const std::vector<PriceLevel>& levels) {
    std::vector<double> out;
    for (const PriceLevel& level : levels) {
        out.push_back(level.price);
    }
    return out;
}

TEST(OrderBook, StartsEmpty) {
    const OrderBook book("MSFT");
    EXPECT_EQ(book.symbol(), "MSFT");
    EXPECT_EQ(book.update_count(), 0u);
    EXPECT_FALSE(book.has_rows());
    // An empty side gives no levels, while the best prices and the spread are absent values and
    // not zeros.
    EXPECT_TRUE(book.price_levels(Side::Bid, 10, 1, ALL_VENUES).empty());
    EXPECT_EQ(book.best_bid(), std::nullopt);
    EXPECT_EQ(book.best_ask(), std::nullopt);
    EXPECT_EQ(book.spread(), std::nullopt);
}

// What each operation leaves at a position, and that every update counts.
TEST(OrderBook, ApplyUpdateByPosition) {
    struct Case {
        const char* name;
        std::vector<DepthUpdate> updates;
        std::vector<std::pair<std::int32_t, BookLevel>> bid_rows;  // expected, any order
    };
    // Positions are plain keys, not places in a list. When D is inserted at the occupied position
    // 3, the rows at 4 and 5 do not move down, and position 3 no longer holds A. In the last case
    // the new row at 6 names no exchange, so it must show an empty name and nothing of the long
    // one removed before it.
    const std::vector<Case> cases = {
        {"update of an absent position creates the row",
         {update(Side::Bid, 4, 10.0, 100, "A")},
         {{4, {"A", 10.0, 100}}}},
        {"delete of an absent position changes nothing",
         {insert(Side::Bid, 1, 10.0, 100, "A"), remove(Side::Bid, 7)},
         {{1, {"A", 10.0, 100}}}},
        {"insert with size 0 removes like a delete",
         {insert(Side::Bid, 1, 10.0, 100, "A"), insert(Side::Bid, 1, 10.5, 0, "B")},
         {}},
        {"update with size 0 removes like a delete",
         {insert(Side::Bid, 1, 10.0, 100, "A"), update(Side::Bid, 1, 10.5, 0, "B")},
         {}},
        {"insert at an occupied position replaces it, others keep theirs",
         {insert(Side::Bid, 3, 10.0, 100, "A"), insert(Side::Bid, 4, 9.9, 200, "B"),
          insert(Side::Bid, 5, 9.8, 300, "C"), insert(Side::Bid, 3, 10.1, 50, "D")},
         {{3, {"D", 10.1, 50}}, {4, {"B", 9.9, 200}}, {5, {"C", 9.8, 300}}}},
        {"delete ignores the update's price, size and exchange",
         {insert(Side::Bid, 2, 10.0, 100, "A"), remove(Side::Bid, 2)},
         {}},
        {"negative sizes and positions are stored",
         {insert(Side::Bid, -1, 10.0, -5, "A")},
         {{-1, {"A", 10.0, -5}}}},
        {"the same position on the other side is independent",
         {insert(Side::Bid, 0, 10.0, 100, "A"), insert(Side::Ask, 0, 10.1, 200, "B"),
          remove(Side::Ask, 0)},
         {{0, {"A", 10.0, 100}}}},
        {"a row added after others were removed has only its own fields",
         {insert(Side::Bid, 0, 10.0, 100, "A VENUE NAME TOO LONG FOR A SHORT STRING"),
          insert(Side::Ask, 1, 10.1, 200, "B"), remove(Side::Bid, 0), remove(Side::Ask, 1),
          insert(Side::Bid, 6, 9.5, 7), update(Side::Bid, 2, 9.4, 8, "C")},
         {{6, {"", 9.5, 7}}, {2, {"C", 9.4, 8}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OrderBook book = book_of(c.updates);
        // Counts the updates received, not the rows changed: deleting the absent position 7 still
        // makes two updates, with one row left.
        EXPECT_EQ(book.update_count(), c.updates.size());
        const auto& rows = book.rows(Side::Bid);
        // Equal sizes rule out extra rows and the loop finds each expected one, so together they
        // compare the whole side without regard to order.
        EXPECT_EQ(rows.size(), c.bid_rows.size());
        for (const auto& [position, level] : c.bid_rows) {
            // Fatal, because the next line looks the row up and has nothing to compare if it is
            // absent.
            ASSERT_TRUE(rows.contains(position)) << position;
            EXPECT_EQ(rows.at(position), level);
        }
    }
}

TEST(OrderBook, AskSideHoldsAskUpdates) {
    // The only row is at position 1, so the best ask is found without a row at position 0.
    const OrderBook book = book_of({insert(Side::Ask, 1, 10.2, 100, "A")});
    EXPECT_TRUE(book.price_levels(Side::Bid, 10, 1, ALL_VENUES).empty());
    EXPECT_THAT(book.price_levels(Side::Ask, 10, 1, ALL_VENUES),
                ElementsAre(PriceLevel{{{"A", 100}}, 10.2, 100}));
    EXPECT_EQ(book.best_bid(), std::nullopt);
    EXPECT_EQ(book.best_ask(), 10.2);
    EXPECT_TRUE(book.has_rows());
}

TEST(OrderBook, RowsWithinATenThousandthMerge) {
    // Rows merge when price times 10,000 rounds to the same whole number. 10.00001 gives 100000.1
    // and 10.00004 gives 100000.4, both 100000, so A and B form one level of 400. 10.0001 gives
    // 100001 and is the better bid, so C comes first. The check of the merged price allows the
    // range from 10.00001 to 10.00004.
    const OrderBook book = book_of({
        insert(Side::Bid, 0, 10.00001, 100, "A"),
        insert(Side::Bid, 1, 10.00004, 300, "B"),
        insert(Side::Bid, 2, 10.0001, 50, "C"),
    });
    const auto levels = book.price_levels(Side::Bid, 10, 1, ALL_VENUES);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0], (PriceLevel{{{"C", 50}}, 10.0001, 50}));
    EXPECT_EQ(levels[1].size, 400);
    EXPECT_THAT(levels[1].contributors, ElementsAre(Contributor{"B", 300}, Contributor{"A", 100}));
    // Either merged row's price stands for the level.
    EXPECT_NEAR(levels[1].price, 10.000025, 0.000015);
}

TEST(OrderBook, ContributorsLargestFirstEqualSizesKept) {
    // Four rows at one price are four contributors, even the one without a name.
    const OrderBook book = book_of({
        insert(Side::Ask, 0, 10.0, 100, "A"),
        insert(Side::Ask, 1, 10.0, 500, "B"),
        insert(Side::Ask, 2, 10.0, 100, "C"),
        insert(Side::Ask, 3, 10.0, 200, ""),
    });
    const auto levels = book.price_levels(Side::Ask, 5, 1, ALL_VENUES);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].size, 900);
    ASSERT_EQ(levels[0].contributors.size(), 4u);
    EXPECT_EQ(levels[0].contributors[0], (Contributor{"B", 500}));
    EXPECT_EQ(levels[0].contributors[1], (Contributor{"", 200}));
    // A and C have the same size and their order is not fixed, so only the sizes are compared, not
    // the names.
    EXPECT_EQ(levels[0].contributors[2].size, 100);
    EXPECT_EQ(levels[0].contributors[3].size, 100);
}

// A screen shows a few of a level's venues, so it asks for no more: the
// largest are kept and the level's size still counts every row.
TEST(OrderBook, ALevelKeepsItsLargestVenuesWhenAskedForFewer) {
    struct Case {
        std::size_t venues;
        std::vector<std::int64_t> sizes;
    };
    // Asking for 0 venues still gives the level with its full size, just without contributors.
    // Asking for 100 gives the seven there are.
    const Case cases[] = {
        {0, {}},
        {1, {700}},
        {3, {700, 600, 500}},
        {7, {700, 600, 500, 400, 300, 200, 100}},
        {100, {700, 600, 500, 400, 300, 200, 100}},
    };
    OrderBook book("ABAT");
    for (std::int32_t i = 0; i < 7; ++i) {
        // Since 3 and 7 share no factor, i * 3 % 7 takes each value from 0 to 6 once: the sizes
        // arrive as 100, 400, 700, 300, 600, 200, 500. They are out of order, so the largest have
        // to be picked out, and they add up to 2800.
        book.apply_update(insert(Side::Bid, i, 10.0, 100 * ((i * 3) % 7 + 1), std::to_string(i)));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.venues);
        const auto levels = book.price_levels(Side::Bid, 10, 1, c.venues);
        ASSERT_EQ(levels.size(), 1u);
        // The same for each number of venues: the size is summed over all rows, including those of
        // venues that are left out.
        EXPECT_EQ(levels[0].size, 2800);
        std::vector<std::int64_t> sizes;
        for (const Contributor& venue : levels[0].contributors) {
            sizes.push_back(venue.size);
        }
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST(OrderBook, ALadderWrittenOverIsTheOneBuiltAfresh) {
    // One levels vector and one scratch through ladders longer and shorter,
    // with more venues and fewer, and the two sides, as the terminal loop
    // keeps them.
    const OrderBook deep =
        book_of({insert(Side::Bid, 0, 10.0, 100, "A VENUE NAME TOO LONG TO FIT"),
                 insert(Side::Bid, 1, 10.0, 300, "B"), insert(Side::Bid, 2, 9.9, 200, "C"),
                 insert(Side::Bid, 3, 9.8, 50, "D"), insert(Side::Ask, 0, 10.2, 10, "E")});
    // One level with an unnamed venue. Written after the deep book, it shows whether levels,
    // venues or names of the longer ladder stay behind.
    const OrderBook shallow = book_of({insert(Side::Bid, 5, 9.7, 70)});
    const OrderBook empty("ABAT");
    struct Case {
        const OrderBook* book;
        Side side;
        std::size_t depth;
        int ticks;
        std::size_t venues;
    };
    // The order of the cases is part of the test, since each ladder is written over the one
    // before. The full bid ladder of the deep book returns after the empty book, after a cut to
    // one venue or two levels, and after a depth or venue count of 0, so nothing cut away earlier
    // may be missing later.
    const Case cases[] = {
        {&deep, Side::Bid, 10, 1, ALL_VENUES},  {&shallow, Side::Bid, 10, 1, ALL_VENUES},
        {&empty, Side::Bid, 10, 1, ALL_VENUES}, {&deep, Side::Bid, 10, 1, 1},
        {&deep, Side::Bid, 2, 1, ALL_VENUES},   {&deep, Side::Bid, 10, 1, ALL_VENUES},
        {&deep, Side::Ask, 10, 1, ALL_VENUES},  {&deep, Side::Bid, 10, 20, ALL_VENUES},
        {&deep, Side::Bid, 0, 1, ALL_VENUES},   {&deep, Side::Bid, 10, 1, 0},
        {&deep, Side::Bid, 10, 1, ALL_VENUES},
    };
    // Both are declared outside the loop on purpose: made anew for each case, they would have
    // nothing left over to overwrite.
    std::vector<PriceLevel> levels;
    PriceLevelScratch scratch;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        // This overload must replace the whole content of levels, not append to it, and shorten it
        // when the new ladder is shorter. The overload that returns a new vector gives the value
        // to compare with.
        c.book->price_levels(c.side, c.depth, c.ticks, c.venues, levels, scratch);
        EXPECT_EQ(levels, c.book->price_levels(c.side, c.depth, c.ticks, c.venues));
    }
}

TEST(OrderBook, LevelsBestFirstAndCutToDepth) {
    struct Case {
        Side side;
        std::size_t depth;
        std::vector<double> expected;
    };
    // The rows are 10.02, 10.05 and 10.01 at positions 0, 1 and 2, so the order has to come from
    // the price: falling for bids, rising for asks. The cut comes after the sorting. Two asks are
    // 10.01 and 10.02; cutting first would leave 10.02 and 10.05.
    const std::vector<Case> cases = {
        {Side::Bid, 10, {10.05, 10.02, 10.01}},
        {Side::Ask, 10, {10.01, 10.02, 10.05}},
        {Side::Ask, 2, {10.01, 10.02}},
        {Side::Bid, 1, {10.05}},
        {Side::Bid, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.side == Side::Bid ? "bid" : "ask") << " depth " << c.depth);
        const OrderBook book = book_of({
            insert(c.side, 0, 10.02, 1),
            insert(c.side, 1, 10.05, 1),
            insert(c.side, 2, 10.01, 1),
        });
        EXPECT_EQ(prices(book.price_levels(c.side, c.depth, 1, ALL_VENUES)), c.expected);
    }
}

TEST(OrderBook, BestPricesAndSpreadOverAllRows) {
    std::vector<DepthUpdate> updates;
    for (int i = 0; i < 30; ++i) {
        // Thirty bids from 10.00 down to 9.71.
        updates.push_back(insert(Side::Bid, i, 10.0 - 0.01 * i, 100));
    }
    // The better ask is at position 1, so taking position 0 as the best would give 10.07.
    updates.push_back(insert(Side::Ask, 0, 10.07, 100));
    updates.push_back(insert(Side::Ask, 1, 10.03, 100));
    OrderBook book = book_of(updates);
    EXPECT_EQ(book.best_bid(), 10.0);
    EXPECT_EQ(book.best_ask(), 10.03);
    // Compared with a tolerance because the difference of two doubles need not be exactly 0.03.
    // The best prices above are compared exactly, as they are stored prices returned unchanged.
    EXPECT_NEAR(*book.spread(), 0.03, 1e-12);

    // The best bid is found also beyond the displayed depth.
    book.apply_update(insert(Side::Bid, 40, 10.01, 1));
    EXPECT_EQ(book.best_bid(), 10.01);
    // The new best bid also leads the ladder, although its position of 40 is the highest.
    EXPECT_EQ(prices(book.price_levels(Side::Bid, 1, 1, ALL_VENUES)), std::vector<double>{10.01});

    // A crossed book gives a negative spread, as computed.
    book.apply_update(insert(Side::Ask, 2, 9.99, 100));
    // The best bid is 10.01 by now and the best ask 9.99, so the result is below zero and is not
    // raised to 0.
    EXPECT_NEAR(*book.spread(), -0.02, 1e-12);
}

TEST(OrderBook, SpreadAbsentWithOneSideEmpty) {
    // A spread needs both sides; with one of them empty it is absent, so a caller has to check
    // before using it.
    EXPECT_EQ(book_of({insert(Side::Bid, 0, 10.0, 1)}).spread(), std::nullopt);
    EXPECT_EQ(book_of({insert(Side::Ask, 0, 10.0, 1)}).spread(), std::nullopt);
}

TEST(OrderBook, LevelSizesSaturate) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // Both rows have the same price, so their sizes are added into one level. Adding 5 to the
    // largest value would overflow, which is undefined for a signed integer; the sum has to stop
    // at the maximum.
    const OrderBook book =
        book_of({insert(Side::Bid, 0, 10.0, max), insert(Side::Bid, 1, 10.0, 5)});
    EXPECT_EQ(book.price_levels(Side::Bid, 1, 1, ALL_VENUES).at(0).size, max);
}

TEST(PriceKey, RoundsHalfAwayFromZeroAndSaturates) {
    struct Case {
        double price;
        std::int64_t key;
    };
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // The key is the price times 10,000, rounded. 1e14 becomes 1e18, which still fits in 64 bits.
    // 1e300 and the infinities do not, and converting such a double to an integer is undefined, so
    // they must be caught first and get the nearest limit. NaN compares false with every limit and
    // needs its own answer, 0, the key that 0.00004 gets as well.
    const Case cases[] = {
        {10.0, 100000},
        {10.00004, 100000},
        {10.00005, 100001},    // 100000.5 up to the whole
        {-10.00005, -100001},  // and away from zero below it
        {0.00004, 0},
        {1e300, max},
        {-1e300, min},
        {1e14, 1000000000000000000},
        {std::numeric_limits<double>::infinity(), max},
        {-std::numeric_limits<double>::infinity(), min},
        {std::nan(""), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.price);
        EXPECT_EQ(price_key(c.price), c.key);
    }
}

}  // namespace
}  // namespace bookwatch
