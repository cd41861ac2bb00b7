/*
 * Checks which recorded entries one replaying connection is sent, with no file, clock or socket
 * involved. Hand-made entries go one at a time through take_record(), which answers whether the
 * connection gets the entry and which also follows the recording's switches from symbol to symbol.
 * A selection therefore has to see the entries in recorded order, refused ones included, after
 * start_selection() has set the feed and the first symbol and add_symbol() has named what the
 * client wants.
 */
#include "apps/bookwatch-sim/replay_selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bookwatch {
namespace {

RecordedEntry message(RecordedFeed feed, std::string text) {
    return {RecordKind::Text, 0, feed, std::move(text)};
}

// The L2 here only fills the field: a switch counts for both feeds, as the Luld row that expects
// msft-bands shows.
RecordedEntry switched_to(std::string symbol) {
    return {RecordKind::Symbol, 0, RecordedFeed::L2, std::move(symbol)};
}

RecordedEntry event(RecordKind kind, RecordedFeed feed) {
    return {kind, 0, feed, {}};
}

// A recording of ABAT then MSFT then abat again, both feeds, with the
// connection events the recorder writes around each symbol's messages.
std::vector<RecordedEntry> recording() {
    using Kind = RecordKind;
    return {
        event(Kind::Connected, RecordedFeed::L2),
        message(RecordedFeed::L2, "abat-1"),
        message(RecordedFeed::Luld, "abat-bands"),
        event(Kind::Disconnected, RecordedFeed::L2),
        switched_to("MSFT"),
        event(Kind::Connected, RecordedFeed::L2),
        message(RecordedFeed::L2, "msft-1"),
        message(RecordedFeed::Luld, "msft-bands"),
        switched_to("abat"),
        message(RecordedFeed::L2, "abat-2"),
        event(Kind::Disconnected, RecordedFeed::Luld),
    };
}

// What a connection is sent of recording(), the first line naming `first`.
std::vector<std::string> sent(RecordedFeed feed, std::string_view first,
                              const std::vector<std::string>& symbols) {
    ReplaySelection selection = start_selection(feed, first);
    for (const std::string& symbol : symbols) {
        add_symbol(selection, symbol);
    }
    std::vector<std::string> texts;
    // A switch is refused like other unsent entries, yet it decides whose messages follow, so no
    // entry may be skipped before the call.
    for (const RecordedEntry& entry : recording()) {
        if (take_record(selection, entry)) {
            texts.push_back(entry.payload);
        }
    }
    return texts;
}

TEST(ReplaySelection, AConnectionGetsItsFeedsMessagesOfItsSymbols) {
    struct Row {
        RecordedFeed feed;
        std::string first;  // the first line's symbol
        std::vector<std::string> symbols;
        std::vector<std::string> expected;
    };
    // Traced for L2 with MSFT only: abat-1 is refused while ABAT is current, the switch makes
    // msft-1 pass, msft-bands is the wrong feed, and the switch to abat shuts out abat-2.
    const std::vector<Row> rows = {
        {RecordedFeed::L2, "ABAT", {"ABAT"}, {"abat-1", "abat-2"}},
        {RecordedFeed::L2, "ABAT", {"abat"}, {"abat-1", "abat-2"}},
        {RecordedFeed::L2, "abat", {"Abat"}, {"abat-1", "abat-2"}},
        {RecordedFeed::L2, "ABAT", {"MSFT"}, {"msft-1"}},
        {RecordedFeed::L2, "ABAT", {"MSFT", "ABAT"}, {"abat-1", "msft-1", "abat-2"}},
        {RecordedFeed::Luld, "ABAT", {"ABAT"}, {"abat-bands"}},
        {RecordedFeed::Luld, "ABAT", {"ABAT", "MSFT"}, {"abat-bands", "msft-bands"}},
        {RecordedFeed::L2, "ABAT", {"IBM"}, {}},
        {RecordedFeed::L2, "ABAT", {}, {}},
        // The first line's symbol is where the recording starts.
        {RecordedFeed::L2, "IBM", {"ABAT"}, {"abat-2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.symbols) + " from " + row.first);
        EXPECT_EQ(sent(row.feed, row.first, row.symbols), row.expected);
    }
}

TEST(ReplaySelection, ARestartIsBackAtTheFirstLinesSymbol) {
    ReplaySelection selection = start_selection(RecordedFeed::L2, "ABAT");
    add_symbol(selection, "ABAT");
    EXPECT_FALSE(take_record(selection, switched_to("MSFT")));
    EXPECT_FALSE(take_record(selection, message(RecordedFeed::L2, "msft")));
    // The selection stood at MSFT. Going back changes the current symbol but keeps the
    // subscriptions, so ABAT needs no second add_symbol().
    restart_selection(selection, "abat");
    EXPECT_TRUE(take_record(selection, message(RecordedFeed::L2, "abat")));
}

TEST(ReplaySelection, SymbolsAreCountedOnceUpToTheLimit) {
    ReplaySelection selection = start_selection(RecordedFeed::L2, "ABAT");
    EXPECT_EQ(add_symbol(selection, "abat"), SymbolAdded::Added);
    EXPECT_EQ(add_symbol(selection, "ABAT"), SymbolAdded::Known);
    // Counting from 1 leaves room for abat, which already holds one place, so this loop fills the
    // selection exactly to the limit.
    for (std::size_t i = 1; i < MAX_REPLAY_SYMBOLS; ++i) {
        EXPECT_EQ(add_symbol(selection, "S" + std::to_string(i)), SymbolAdded::Added);
    }
    EXPECT_EQ(add_symbol(selection, "ONE-TOO-MANY"), SymbolAdded::TooMany);
    // A full selection still recognises a symbol it holds; only a new one is turned away.
    EXPECT_EQ(add_symbol(selection, "S1"), SymbolAdded::Known);
    EXPECT_EQ(selection.symbols.size(), MAX_REPLAY_SYMBOLS);
}

}  // namespace
}  // namespace bookwatch
