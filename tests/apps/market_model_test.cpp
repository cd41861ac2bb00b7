/*
 * Runs the simulated market and the relay session with fixed seeds and checks what they send. Most
 * messages are turned into text and decoded again, so the model and the wire format are tested
 * together. Market tests open a market, load its snapshot into a ClientBook, then apply the
 * messages of the steps and compare that book with the model's own rows. Session tests subscribe
 * first, because a session without a symbol sends nothing, and then look at the opening messages,
 * the clock, the heartbeats and the limit on symbols.
 */
#include "apps/bookwatch-sim/market_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/bookwatch-sim/relay_session.hpp"
#include "apps/bookwatch-sim/sim_wire.hpp"
#include "apps/bookwatch-sim/symbol_profile.hpp"
#include "feed/wire/relay_wire.hpp"

namespace bookwatch {
namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// The viewer's book, rebuilt from what the wire carried: one row per
// position, never shifted. It also insists that the simulator only inserts
// into free positions and only updates or deletes rows that exist.
struct ClientBook {
    // The key is the position sent on the wire, so a deleted row leaves a gap and its neighbours
    // keep their numbers.
    std::map<std::int32_t, DepthUpdate> bids;
    std::map<std::int32_t, DepthUpdate> asks;

    // All checks come before the first change, so a refused update leaves the book as it was. The
    // result carries the reason, which ASSERT_TRUE prints.
    AssertionResult apply(const DepthUpdate& update) {
        auto& rows = update.side == Side::Bid ? bids : asks;
        const bool present = rows.contains(update.position);
        if (update.position < 0 || update.position >= BOOK_POSITIONS) {
            return AssertionFailure() << "position " << update.position << " out of range";
        }
        if (update.operation == DepthOperation::Insert && present) {
            return AssertionFailure() << "insert at occupied position " << update.position;
        }
        if (update.operation != DepthOperation::Insert && !present) {
            return AssertionFailure() << "update or delete of empty position " << update.position;
        }
        // A delete returns before the size and price checks, so it may carry any values there.
        if (update.operation == DepthOperation::Delete) {
            rows.erase(update.position);
            return AssertionSuccess();
        }
        if (update.size <= 0) {
            return AssertionFailure() << "size " << update.size;
        }
        // The product of a price and the ticks is seldom exactly whole in floating point, hence
        // the tolerance. At 100 ticks to the dollar, 0.29 comes out as 28.999999999999996 and
        // passes, while 0.295 is half a tick off and is refused.
        const double ticks = update.price * TICKS_PER_DOLLAR;
        if (std::abs(ticks - std::round(ticks)) > 1e-6 || update.price <= 0.0) {
            return AssertionFailure() << "price " << update.price << " off the 0.01 grid";
        }
        // Insert and update both end here and replace the whole row. The stored row also keeps the
        // operation of its last message, so same_book compares only price, size and exchange.
        rows[update.position] = update;
        return AssertionSuccess();
    }

    // Looks at every row, because positions are not taken to be in price order. An empty side
    // gives 0.0, which is below any price that apply accepts.
    double best_bid() const {
        double best = 0.0;
        for (const auto& [position, row] : bids)
            best = std::max(best, row.price);
        return best;
    }
    // An empty side gives 1e18, so a missing ask never counts as crossed; the number of rows is
    // checked separately.
    double best_ask() const {
        double best = 1e18;
        for (const auto& [position, row] : asks)
            best = std::min(best, row.price);
        return best;
    }
};

// Equal row counts plus a match for each model row prove that neither side has extra rows. With
// positions 0, 1, 2 seen and 0, 1, 3 in the model the counts agree, but the lookup of 3 fails.
AssertionResult same_book(const ClientBook& book, const Market& market) {
    const auto compare = [](const std::map<std::int32_t, DepthUpdate>& seen, const SimSide& model,
                            const char* name) -> AssertionResult {
        if (seen.size() != model.size()) {
            return AssertionFailure() << name << ": " << seen.size() << " rows seen, "
                                      << model.size() << " in the model";
        }
        for (const auto& [position, row] : model) {
            const auto it = seen.find(position);
            // Prices are compared exactly: the double that went out as text must come back as the
            // same double that tick_price gives.
            if (it == seen.end() || it->second.price != tick_price(row.ticks) ||
                it->second.size != row.size || it->second.exchange != row.exchange) {
                return AssertionFailure() << name << " position " << position << " differs";
            }
        }
        return AssertionSuccess();
    };
    // A difference in the bids is returned at once; the asks are compared only when the bids
    // agree.
    if (auto bids = compare(book.bids, market.bids, "bids"); !bids)
        return bids;
    return compare(book.asks, market.asks, "asks");
}

// Every message of a step, through text and the viewer's own decoder.
RelayMessage through_the_wire(RelayDecoder& decoder, const SimMessage& message) {
    // The decoder belongs to the caller, so a single one can read a whole run in order.
    return decoder.decode(relay_text(message));
}

// Replays each market message by message and checks the rules at the point where they must hold:
// trades against the book of that moment, the spread and the full comparison after each whole
// step.
TEST(MarketModel, BookStaysConsistentUncrossedAndAgreesWithTheWire) {
    struct Case {
        std::string symbol;
        std::uint64_t seed;
    };
    const Case cases[] = {{"ABAT", 1}, {"ABAT", 42}, {"X", 7}, {"NVDA", 123456789}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol + " seed " + std::to_string(c.seed));
        RelayDecoder decoder;
        Market market = open_market(c.symbol, c.seed);
        ClientBook book;
        const RelayMessage opening = through_the_wire(decoder, market_snapshot(market));
        ASSERT_TRUE(std::holds_alternative<Snapshot>(opening));
        // The book starts empty, so the first entry for a position must be an insert or apply
        // refuses it.
        for (const DepthUpdate& entry : std::get<Snapshot>(opening)) {
            ASSERT_TRUE(book.apply(entry));
        }
        ASSERT_TRUE(same_book(book, market));

        // Totals rebuilt from the trades seen. They start at zero, so the market must also start
        // counting there, or its first RtVolume would not match.
        std::int64_t volume = 0;
        double notional = 0.0;
        std::vector<SimMessage> out;
        for (int step = 0; step < 8000; ++step) {
            out.clear();
            step_market(market, "09:30:00", out);
            ASSERT_FALSE(out.empty());
            for (const SimMessage& message : out) {
                const RelayMessage decoded = through_the_wire(decoder, message);
                if (const auto* update = std::get_if<DepthUpdate>(&decoded)) {
                    // std::get throws if the message sent was of another kind than the one
                    // decoded, so a change of type on the wire fails here too.
                    ASSERT_EQ(*update, std::get<DepthUpdate>(message));
                    ASSERT_TRUE(book.apply(*update)) << "step " << step;
                } else if (const auto* trade = std::get_if<Trade>(&decoded)) {
                    ASSERT_EQ(*trade, std::get<Trade>(message));
                    // The book holds the updates sent before this trade and none of those after
                    // it, so the order of messages within a step matters. A price equal to the
                    // best bid or best ask is allowed.
                    ASSERT_GE(trade->price, book.best_bid()) << "step " << step;
                    ASSERT_LE(trade->price, book.best_ask()) << "step " << step;
                    ASSERT_GT(trade->size, 0);
                    volume += trade->size;
                    notional += trade->price * static_cast<double>(trade->size);
                } else if (const auto* totals = std::get_if<RtVolume>(&decoded)) {
                    ASSERT_EQ(*totals, std::get<RtVolume>(message));
                    // Whole share counts are exact in a double up to 2^53, so volume is compared
                    // exactly and only the average needs a tolerance. For example, 100 at 10.00
                    // and 300 at 10.04 give 4012 / 400 = 10.03. Totals sent before any trade would
                    // divide zero by zero and fail the second check.
                    ASSERT_EQ(totals->total_volume, static_cast<double>(volume));
                    ASSERT_NEAR(totals->vwap, notional / static_cast<double>(volume), 1e-6);
                } else {
                    FAIL() << "unexpected message " << relay_text(message);
                }
            }
            // Checked only once the step is complete; between two updates of one step the book is
            // not tested for crossing.
            ASSERT_LT(book.best_bid(), book.best_ask()) << "crossed after step " << step;
            ASSERT_GE(book.bids.size(), MIN_BOOK_ROWS);
            ASSERT_GE(book.asks.size(), MIN_BOOK_ROWS);
            ASSERT_TRUE(same_book(book, market)) << "step " << step;
        }
        // Without a single trade, the price and volume checks above would have passed without
        // running.
        EXPECT_GT(volume, 0);
    }
}

// A market worth watching: it moves, trades, quotes from several venues and
// level-1 rows, and stacks venues on shared prices.
TEST(MarketModel, MarketMovesAndLooksLikeABook) {
    // Reads the model directly, without the wire. The seed is fixed, so the counts gathered here
    // are those of one particular walk, and the limits below are loose bounds on it.
    Market market = open_market("ABAT", 5);
    std::set<std::int64_t> best_bids;
    std::set<std::string> exchanges;
    std::set<DepthOperation> operations;
    int trades = 0;
    int shared_levels = 0;
    std::vector<SimMessage> out;
    for (int step = 0; step < 20000; ++step) {
        out.clear();
        step_market(market, "10:00:00", out);
        for (const SimMessage& message : out) {
            if (const auto* update = std::get_if<DepthUpdate>(&message)) {
                operations.insert(update->operation);
                exchanges.insert(update->exchange);
            }
            trades += std::holds_alternative<Trade>(message) ? 1 : 0;
        }
        // The result is dereferenced unchecked, so this relies on the bid side having a row after
        // each step.
        best_bids.insert(*best_bid_ticks(market));
        // Rebuilt for each step, so a price that stays shared for three steps adds three to
        // shared_levels. Bids at 1000, 1000 and 999 ticks add one.
        std::map<std::int64_t, int> rows_at_price;
        for (const auto& [position, row] : market.bids)
            ++rows_at_price[row.ticks];
        for (const auto& [ticks, count] : rows_at_price)
            shared_levels += count > 1 ? 1 : 0;
    }
    EXPECT_GE(best_bids.size(), 5u);
    // Inserts, updates and deletes must each have occurred at least once.
    EXPECT_EQ(operations.size(), 3u);
    EXPECT_TRUE(exchanges.contains(""));
    EXPECT_GE(exchanges.size(), 6u);
    EXPECT_GT(trades, 1000);
    EXPECT_GT(shared_levels, 0);
    // Pulled back towards where it started: well inside the LULD bands.
    const double drift = std::abs(static_cast<double>(market.inside_ticks - market.start_ticks)) /
                         static_cast<double>(market.start_ticks);
    // The drift is a share of the start price in either direction: from 10000 ticks, 10400 gives
    // 0.04 and passes, 10500 gives 0.05 and fails.
    EXPECT_LT(drift, 0.05);
}

TEST(MarketModel, SameSeedSameMessagesOtherSeedOthers) {
    // Each call opens its own market, so nothing carries over between runs. The opening snapshot
    // is part of the result, and two seeds count as different as soon as one text differs.
    const auto run = [](std::uint64_t seed) {
        Market market = open_market("ABAT", seed);
        std::vector<std::string> texts{relay_text(market_snapshot(market))};
        std::vector<SimMessage> out;
        for (int step = 0; step < 500; ++step) {
            out.clear();
            step_market(market, "09:30:00", out);
            for (const SimMessage& message : out)
                texts.push_back(relay_text(message));
        }
        return texts;
    };
    EXPECT_EQ(run(9), run(9));
    EXPECT_NE(run(9), run(10));
}

// --rate max repeats the churn without end: each round must be valid on the
// book it starts from, change every row, and leave the book as it found it.
TEST(MarketModel, SizeChurnChangesEveryRowAndRestoresTheBook) {
    Market market = open_market("ABAT", 4);
    std::vector<SimMessage> out;
    for (int step = 0; step < 500; ++step) {  // a walked book, not only the opening one
        // The messages collected here are not used; the book below is filled from a snapshot taken
        // after the walk.
        step_market(market, "09:30:00", out);
    }
    ClientBook book;
    for (const DepthUpdate& row : market_snapshot(market)) {
        ASSERT_TRUE(book.apply(row));
    }
    // Made once and applied twice below. The second round can only pass if the first has put the
    // book back.
    const std::vector<DepthUpdate> churn = size_churn(market);
    // Each row gets two updates, one that changes its size and one that restores it: 10 bids and
    // 12 asks make 44.
    ASSERT_EQ(churn.size(), 2 * (market.bids.size() + market.asks.size()));
    RelayDecoder decoder;
    for (int round = 0; round < 2; ++round) {
        std::set<std::pair<Side, std::int32_t>> changed;
        for (const DepthUpdate& update : churn) {
            const RelayMessage decoded = through_the_wire(decoder, update);
            ASSERT_TRUE(std::holds_alternative<DepthUpdate>(decoded));
            const DepthUpdate& seen = std::get<DepthUpdate>(decoded);
            EXPECT_EQ(seen.operation, DepthOperation::Update);
            const auto& rows = seen.side == Side::Bid ? book.bids : book.asks;
            ASSERT_TRUE(rows.contains(seen.position));
            // Must come before apply, which overwrites the old size. The restoring update differs
            // from the current size as well, but the set counts each row once.
            if (rows.at(seen.position).size != seen.size) {
                changed.insert({seen.side, seen.position});
            }
            ASSERT_TRUE(book.apply(seen));
        }
        EXPECT_EQ(changed.size(), market.bids.size() + market.asks.size());
        EXPECT_TRUE(same_book(book, market));
    }
}

TEST(MarketModel, StartPriceDependsOnTheSymbolOnly) {
    // Symbols with a dot, with a letter outside ASCII or with no characters at all must also get a
    // price within the range.
    for (const std::string symbol : {"A", "ABAT", "MSFT", "BRK.B", "ÄPFEL", ""}) {
        SCOPED_TRACE(symbol);
        const std::int64_t start = start_price_ticks(symbol);
        EXPECT_GE(start, 20 * TICKS_PER_DOLLAR);
        // The upper bound is inclusive; at 100 ticks to the dollar the range runs from 2000 to
        // 40099 ticks.
        EXPECT_LE(start, 400 * TICKS_PER_DOLLAR + 99);
        EXPECT_EQ(open_market(symbol, 1).start_ticks, open_market(symbol, 2).start_ticks);
    }
    // The two symbols differ in their last letter only, so that letter must count too.
    EXPECT_NE(start_price_ticks("ABAT"), start_price_ticks("ABAU"));
}

TEST(RelaySession, SubscribeOpensWithSnapshotContractAndStatus) {
    RelaySession session;
    // Set before subscribing, because the subscription opens the market with this seed.
    session.config.seed = 3;
    const auto opening = subscribe_symbol(session, "ABAT");
    ASSERT_TRUE(opening);
    // The order is fixed, and the checks below go by index: snapshot, contract, trade, totals,
    // status.
    ASSERT_EQ(opening->size(), 5u);
    RelayDecoder decoder;
    const RelayMessage snapshot = decoder.decode(relay_text((*opening)[0]));
    ASSERT_TRUE(std::holds_alternative<Snapshot>(snapshot));
    // No step has run since the subscription, so a snapshot taken now must equal the one sent.
    EXPECT_EQ(std::get<Snapshot>(snapshot), market_snapshot(session.markets.front()));
    const RelayMessage contract = decoder.decode(relay_text((*opening)[1]));
    ASSERT_TRUE(std::holds_alternative<ContractInfo>(contract));
    EXPECT_EQ(std::get<ContractInfo>(contract), contract_profile("ABAT"));
    EXPECT_TRUE(std::get<ContractInfo>(contract).long_name.starts_with("Abat "));
    EXPECT_FALSE(std::get<ContractInfo>(contract).industry.empty());
    EXPECT_FALSE(std::get<ContractInfo>(contract).category.empty());
    // The market's opening print, so that the first screen has a tape.
    const RelayMessage print = decoder.decode(relay_text((*opening)[2]));
    ASSERT_TRUE(std::holds_alternative<Trade>(print));
    const Market& market = session.markets.front();
    // The print is 100 shares at the best bid, stamped with the time at which a default session
    // starts.
    EXPECT_EQ(std::get<Trade>(print),
              (Trade{"09:30:00", tick_price(*best_bid_ticks(market)), 100, "NSDQ"}));
    const RelayMessage totals = decoder.decode(relay_text((*opening)[3]));
    ASSERT_TRUE(std::holds_alternative<RtVolume>(totals));
    EXPECT_EQ(std::get<RtVolume>(totals).total_volume, 100.0);
    // With one trade the average is simply its price.
    EXPECT_DOUBLE_EQ(std::get<RtVolume>(totals).vwap, std::get<Trade>(print).price);
    EXPECT_TRUE(std::holds_alternative<StatusMessage>(decoder.decode(relay_text((*opening)[4]))));

    // The same symbol again: the same market, its book sent again.
    ASSERT_TRUE(subscribe_symbol(session, "ABAT"));
    EXPECT_EQ(session.markets.size(), 1u);
}

// The opening print draws nothing from the market's rng: the steps after it
// are those of the market opened without it, and a later subscriber gets the
// last trade of the steps so far with the totals that include it.
TEST(RelaySession, OpeningPrintLeavesTheStepsAsTheyWere) {
    RelaySession session;
    session.config.seed = 5;
    ASSERT_TRUE(subscribe_symbol(session, "ABAT"));
    // The same symbol and seed without a session around it, stepped side by side as the reference.
    Market plain = open_market("ABAT", 5);
    std::vector<SimMessage> with_print, without;
    std::optional<Trade> last;
    for (int step = 0; step < 400; ++step) {
        with_print.clear();
        without.clear();
        step_session(session, with_print);
        step_market(plain, session_time(session), without);
        ASSERT_FALSE(with_print.empty());
        // Only the first message of each step is compared. The totals further on differ by the
        // opening print, and a session adds pings, status notes and snapshots of its own.
        ASSERT_EQ(with_print.front(), without.front()) << "step " << step;
        for (const SimMessage& message : with_print) {
            if (const auto* trade = std::get_if<Trade>(&message)) {
                last = *trade;
            }
        }
    }
    ASSERT_TRUE(last);
    // The opening print's 100 shares are the whole difference in volume.
    EXPECT_EQ(session.markets.front().volume, plain.volume + 100);

    const auto again = subscribe_symbol(session, "ABAT");
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 5u);
    // The third message of the opening now carries the latest trade instead of the opening print.
    EXPECT_EQ(std::get<Trade>((*again)[2]), *last);
    EXPECT_EQ(std::get<RtVolume>((*again)[3]).total_volume,
              static_cast<double>(session.markets.front().volume));
}

// The limit is on different symbols: S0 is still accepted after the refusal, because its market is
// already open.
TEST(RelaySession, ServesAtMostItsShareOfSymbols) {
    RelaySession session;
    for (std::size_t i = 0; i < MAX_SESSION_SYMBOLS; ++i) {
        ASSERT_TRUE(subscribe_symbol(session, "S" + std::to_string(i)));
    }
    EXPECT_FALSE(subscribe_symbol(session, "ONE_TOO_MANY"));
    EXPECT_TRUE(subscribe_symbol(session, "S0"));
}

TEST(RelaySession, NothingUntilSubscribed) {
    RelaySession session;
    std::vector<SimMessage> out;
    // A step without a symbol does not advance the session's clock either.
    step_session(session, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(session.steps, 0u);
}

// Pings, status notes and snapshots follow the session's clock: `rate`
// steps to the second, whatever the rate.
TEST(RelaySession, HeartbeatsFollowTheSessionClock) {
    // At rate 20 the loop runs 2400 steps: pings come every 100, status notes every 600 and
    // snapshots every 1200.
    for (const std::uint32_t rate : {1u, 20u, 100u}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        RelaySession session;
        session.config.rate = rate;
        ASSERT_TRUE(subscribe_symbol(session, "ABAT"));
        std::vector<std::uint64_t> pings, statuses, snapshots;
        std::vector<SimMessage> out;
        RelayDecoder decoder;
        for (std::uint64_t step = 0; step < 120ULL * rate; ++step) {
            out.clear();
            step_session(session, out);
            for (const SimMessage& message : out) {
                const RelayMessage decoded = decoder.decode(relay_text(message));
                // The step count is read after the step, so the first step is number 1 and the
                // first ping falls on step 5 * rate exactly.
                if (std::holds_alternative<PingMessage>(decoded))
                    pings.push_back(session.steps);
                if (std::holds_alternative<StatusMessage>(decoded))
                    statuses.push_back(session.steps);
                if (std::holds_alternative<Snapshot>(decoded))
                    snapshots.push_back(session.steps);
            }
        }
        // 120 seconds with one ping every 5. The status and snapshot of the opening are not
        // counted, because the loop sees only what the steps send.
        ASSERT_EQ(pings.size(), 24u);
        EXPECT_EQ(pings.front(), 5ULL * rate);
        EXPECT_EQ(statuses, (std::vector<std::uint64_t>{30ULL * rate, 60ULL * rate, 90ULL * rate,
                                                        120ULL * rate}));
        // At 60 and 120 seconds ping, status and snapshot fall due in the same step, and none may
        // displace another.
        EXPECT_EQ(snapshots, (std::vector<std::uint64_t>{60ULL * rate, 120ULL * rate}));
    }
}

TEST(RelaySession, TradesCarryTheSessionClock) {
    RelaySession session;
    session.config.rate = 10;
    session.config.clock_start = 9 * 3600 + 30 * 60;
    ASSERT_TRUE(subscribe_symbol(session, "ABAT"));
    std::vector<SimMessage> out;
    std::string last = "09:30:00";
    // 1250 steps at 10 to the second are 125 seconds, which is why the clock ends at 09:32:05.
    for (int step = 0; step < 10 * 125; ++step) {
        // Read before the step, since a trade carries the time at which its step began.
        const std::string expected = session_time(session);
        out.clear();
        step_session(session, out);
        for (const SimMessage& message : out) {
            if (const auto* trade = std::get_if<Trade>(&message)) {
                EXPECT_EQ(trade->time, expected);
                // The text has a fixed width, so comparing strings compares times. This holds
                // because the run stays within one day.
                EXPECT_GE(trade->time, last);
                last = trade->time;
            }
        }
    }
    EXPECT_EQ(session_time(session), "09:32:05");
}

// The clock wraps after 86400 seconds: 86461 leaves 61, which is 00:01:01.
TEST(RelaySession, ClockText) {
    const std::pair<std::uint64_t, std::string> cases[] = {{0, "00:00:00"},
                                                           {9 * 3600 + 30 * 60, "09:30:00"},
                                                           {86399, "23:59:59"},
                                                           {86400, "00:00:00"},
                                                           {86400 + 61, "00:01:01"}};
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(clock_text(seconds), text) << seconds;
    }
}

}  // namespace
}  // namespace bookwatch
