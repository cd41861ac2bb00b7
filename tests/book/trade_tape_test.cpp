/*
 * Checks the trade tape and the price history, which keep only their newest entries, and the
 * functions that judge trades: direction, aggressor, median size and the rows for a frame. A
 * direction depends on the trade just before, so the tests look at what happens when that
 * neighbour is evicted or not among the rows shown. The aggressor needs no tape, only a price and
 * the best bid and ask, either of which may be absent.
 */
#include "book/trade_tape.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bookwatch {
namespace {

// The number n serves as the size and, by its last digit, as the seconds, so the time keeps its
// width for larger n.
Trade trade(double price, int n = 0) {
    return {"10:00:0" + std::to_string(n % 10), price, n, "X"};
}

TEST(TradeTape, DropsTheOldestPastCapacity) {
    TradeTape tape;
    PriceHistory history;
    // 301 is one more than the history holds, so both containers have dropped entries by the end.
    for (int i = 1; i <= 301; ++i) {
        tape.push_back(trade(i, i));
        history.push_back(i);
        // The first push past the tape's capacity: trade 1 has left the tape, while the history
        // still holds all 201 prices.
        if (i == 201) {
            EXPECT_EQ(tape.size(), TRADE_TAPE_CAPACITY);
            EXPECT_EQ(tape.front().size, 2);
            EXPECT_EQ(tape.back().size, 201);
            EXPECT_EQ(history.size(), 201u);
            EXPECT_EQ(history.front(), 1.0);
        }
    }
    EXPECT_EQ(history.size(), PRICE_HISTORY_CAPACITY);
    EXPECT_EQ(history.front(), 2.0);
    EXPECT_EQ(history.back(), 301.0);
    EXPECT_EQ(tape.front().size, 102);
    // Iteration runs oldest first across the wrap.
    std::vector<double> seen(history.begin(), history.end());
    ASSERT_EQ(seen.size(), 300u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Price 1.0 was dropped, so entry i holds 2.0 + i, up to 301.0 at index 299.
        EXPECT_EQ(seen[i], 2.0 + i) << i;
    }
}

TEST(TradeDirection, AgainstTheOlderNeighbour) {
    struct Case {
        const char* name;
        std::vector<double> prices;
        std::vector<TradeDirection> expected;
    };
    using enum TradeDirection;
    // A step of 0.000009 is neutral and one of 0.00002 is a move. In the third case 9.999991 is
    // only 0.000009 below the first price but 0.000018 below its neighbour, so it counts as down.
    const Case cases[] = {
        {"the oldest is neutral, then up and down",
         {10.00, 10.00, 10.02, 10.01},
         {Neutral, Neutral, Up, Down}},
        {"moves within the epsilon are neutral",
         {10.0, 10.000009, 10.0000001},
         {Neutral, Neutral, Neutral}},
        {"each against its neighbour, not the first",
         {10.0, 10.000009, 9.999991},
         {Neutral, Neutral, Down}},
        {"just past the epsilon", {10.0, 10.00002, 10.0}, {Neutral, Up, Down}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TradeTape tape;
        for (double p : c.prices) {
            tape.push_back(trade(p));
        }
        for (std::size_t i = 0; i < c.prices.size(); ++i) {
            EXPECT_EQ(trade_direction(tape, i), c.expected[i]) << i;
        }
    }
}

TEST(TradeDirection, NewOldestIsNeutralAfterEviction) {
    TradeTape tape;
    tape.push_back(trade(9.0));
    // A full capacity of pushes after the 9.0 evicts exactly that one trade.
    for (std::size_t i = 0; i < TRADE_TAPE_CAPACITY; ++i) {
        tape.push_back(trade(10.0 + static_cast<double>(i)));  // each one up
    }
    EXPECT_EQ(tape.front().price, 10.0);
    // 10.0 came in above 9.0, but with that neighbour gone there is nothing left to compare it
    // with.
    EXPECT_EQ(trade_direction(tape, 0), TradeDirection::Neutral);
    EXPECT_EQ(trade_direction(tape, 1), TradeDirection::Up);
}

TEST(AggressorOf, AgainstTheBestPricesOfTheMoment) {
    struct Case {
        const char* name;
        double price;
        // An empty optional means that side of the book has no price, so it cannot decide the
        // result.
        std::optional<double> bid;
        std::optional<double> ask;
        Aggressor expected;
    };
    // In a crossed book with bid 10.02 and ask 10.00, a price of 10.01 meets both tests and stays
    // unknown, while 10.05 is above the ask and not at or below the bid, so it is a buy.
    const Case cases[] = {
        {"at the ask", 10.02, 10.00, 10.02, Aggressor::Buyer},
        {"above the ask", 10.05, 10.00, 10.02, Aggressor::Buyer},
        {"at the bid", 10.00, 10.00, 10.02, Aggressor::Seller},
        {"below the bid", 9.90, 10.00, 10.02, Aggressor::Seller},
        {"in between", 10.01, 10.00, 10.02, Aggressor::Unknown},
        {"no asks: at the bid", 10.00, 10.00, std::nullopt, Aggressor::Seller},
        {"no asks: above the bid", 10.50, 10.00, std::nullopt, Aggressor::Unknown},
        {"no bids: at the ask", 10.02, std::nullopt, 10.02, Aggressor::Buyer},
        {"no bids: below the ask", 9.00, std::nullopt, 10.02, Aggressor::Unknown},
        {"an empty book", 10.00, std::nullopt, std::nullopt, Aggressor::Unknown},
        {"crossed: both at once", 10.01, 10.02, 10.00, Aggressor::Unknown},
        {"crossed: above both", 10.05, 10.02, 10.00, Aggressor::Buyer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(aggressor_of(c.price, c.bid, c.ask), c.expected);
    }
}

TEST(MedianSize, TheUpperMiddleOfTheTape) {
    TradeTape tape;
    // An empty tape has no middle element; the result is 0.
    EXPECT_EQ(median_size(tape), 0);
    for (const std::int64_t size : {300, 100, 200}) {
        tape.push_back({"t", 1.0, size, ""});
    }
    EXPECT_EQ(median_size(tape), 200);
    tape.push_back({"t", 1.0, 5000, ""});
    // With four sizes, 100, 200, 300 and 5000, the upper of the two middle ones is taken and not
    // their average of 250.
    EXPECT_EQ(median_size(tape), 300);
}

// A frame copies only the trades it shows; each keeps the direction it has
// in the whole tape, and the median is the whole tape's.
TEST(RecentTrades, TheNewestFirstWithTheirDirectionsInTheWholeTape) {
    using enum TradeDirection;
    TradeTape tape;
    for (const std::int64_t size : {100, 300, 5000, 200}) {
        // The price follows the size: 10.01, 10.03, 10.50 and 10.02, which gives neutral, up, up
        // and down from oldest to newest.
        tape.push_back({"t", 10.0 + static_cast<double>(size) / 10'000, size, ""});
    }
    const auto sizes_and_directions = [](const RecentTrades& recent) {
        std::vector<std::pair<std::int64_t, TradeDirection>> seen;
        for (const TapeRow& row : recent.rows) {
            seen.emplace_back(row.trade.size, row.direction);
        }
        return seen;
    };
    struct Case {
        const char* name;
        std::size_t count;
        // When false, the median stays 0 even though the tape has trades.
        bool with_median;
        std::vector<std::pair<std::int64_t, TradeDirection>> rows;
        std::int64_t median;
    };
    // With two rows, 5000 is still up, because it is compared with the 300 trade that is not
    // shown. The median of 300 likewise covers all four trades, even when no rows are asked for.
    const Case cases[] = {
        {"fewer than the tape: the oldest shown is not neutral",
         2,
         true,
         {{200, Down}, {5000, Up}},
         300},
        {"more than the tape: every trade",
         10,
         false,
         {{200, Down}, {5000, Up}, {300, Up}, {100, Neutral}},
         0},
        {"none", 0, true, {}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecentTrades recent = recent_trades(tape, c.count, c.with_median);
        EXPECT_EQ(sizes_and_directions(recent), c.rows);
        EXPECT_EQ(recent.median_size, c.median);
    }
    // An empty tape gives the default result, even with rows and a median asked for.
    EXPECT_EQ(recent_trades(TradeTape{}, 5, true), RecentTrades{});
}

}  // namespace
}  // namespace bookwatch
