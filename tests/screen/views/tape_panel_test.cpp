/*
 * Checks the time and sales panel at three levels: how many trades fit a height, the styled lines
 * made from a tape, and the box drawn into a buffer. Trades are pushed oldest first and come out
 * newest first under two heading lines, each coloured by its price against the next older trade.
 * The line tests mostly pass an unlimited width, so that cutting to the panel doesn't hide a span.
 */
#include "screen/views/tape_panel.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "screen_test_kit.hpp"
#include "support/buffer_test_kit.hpp"

namespace bookwatch {
namespace {

// Every line whole, however long.
constexpr int ANY_WIDTH = std::numeric_limits<int>::max();

const Line HEADING{{" Time     Price     Size    Exch", GRAY}};
const Line RULE{{" ─────────────────────────────────", GRAY}};

// Builds an expected row from its four spans. The caller pads the price to 8 columns and the size
// to 7, since the padding belongs to the span; the exchange is gray whatever the row's colour.
Line row(const std::string& time, const std::string& price, const std::string& size,
         const std::string& exchange, Style style) {
    return {
        {" " + time, style}, {" " + price, style}, {" " + size, style}, {"  " + exchange, GRAY}};
}

TEST(TapeRowCountTest, HeightLessFiveAndNeverNegative) {
    // The five rows are the two borders, the heading, the rule and one blank row at the bottom.
    // Heights below five must give 0, as the count is unsigned and a negative one would wrap.
    const std::pair<int, std::size_t> cases[] = {{25, 20}, {6, 1}, {5, 0}, {4, 0}, {0, 0}, {-3, 0}};
    for (const auto& [height, rows] : cases) {
        SCOPED_TRACE(height);
        EXPECT_EQ(tape_row_count(height), rows);
    }
}

TEST(TapeLinesTest, NewestFirstColouredAgainstTheOlderNeighbour) {
    // 10.01 after 10.02 is red, 10.02 after 10.00 green, and an unchanged 10.00 white. The oldest
    // trade has nothing to compare with and is white too.
    TradeTape tape;
    tape.push_back({"10:30:00", 10.00, 100, "NSDQ"});
    tape.push_back({"10:30:01", 10.00, 200, "ARCA"});
    tape.push_back({"10:30:02", 10.02, 300, ""});
    tape.push_back({"10:30:03", 10.01, 1234567, "EDGX"});
    EXPECT_EQ(tape_lines(all_trades(tape), 20, false, ANY_WIDTH),
              (std::vector<Line>{
                  HEADING,
                  RULE,
                  row("10:30:03", "   10.01", "1234567", "EDGX", RED),
                  row("10:30:02", "   10.02", "    300", "", GREEN),
                  row("10:30:01", "   10.00", "    200", "ARCA", WHITE),
                  row("10:30:00", "   10.00", "    100", "NSDQ", WHITE),
              }));
}

// With the detail on: the aggressor's mark after the exchange, and prints of
// ten times the tape's median size (here 100) or more in bold.
TEST(TapeLinesTest, DetailMarksTheAggressorAndBoldsLargePrints) {
    // The sizes 100, 100, 100 and 1000 have a median of 100, so 1000 is exactly ten times it and
    // already bold. Its price equals the one before, hence bold white rather than bold green.
    TradeTape tape;
    tape.push_back({"10:30:00", 10.00, 100, "NSDQ", Aggressor::Seller});
    tape.push_back({"10:30:01", 10.00, 100, "ARCA", Aggressor::Unknown});
    tape.push_back({"10:30:02", 10.02, 100, "", Aggressor::Buyer});
    tape.push_back({"10:30:03", 10.02, 1000, "EDGX", Aggressor::Buyer});
    const Style bold_white{Color::White, true};
    Line large = row("10:30:03", "   10.02", "   1000", "EDGX", bold_white);
    // The mark is a span of its own after the exchange, with its own colour. The trade of unknown
    // aggressor has no such span at all.
    large.push_back({" ▲", GREEN});
    Line buyer = row("10:30:02", "   10.02", "    100", "", GREEN);
    buyer.push_back({" ▲", GREEN});
    Line seller = row("10:30:00", "   10.00", "    100", "NSDQ", WHITE);
    seller.push_back({" ▼", RED});
    EXPECT_EQ(tape_lines(all_trades(tape), 20, true, ANY_WIDTH),
              (std::vector<Line>{
                  HEADING,
                  RULE,
                  large,
                  buyer,
                  row("10:30:01", "   10.00", "    100", "ARCA", WHITE),
                  seller,
              }));
    // Off, the same tape as ever.
    EXPECT_EQ(tape_lines(all_trades(tape), 20, false, ANY_WIDTH)[2],
              row("10:30:03", "   10.02", "   1000", "EDGX", WHITE));
}

TEST(TapeLinesTest, RowLimitKeepsTheNewestTrades) {
    TradeTape tape;
    for (int i = 0; i < 25; ++i) {
        tape.push_back({std::to_string(i), 10.0, i, "X"});
    }
    const std::vector<Line> lines = tape_lines(all_trades(tape), 20, false, ANY_WIDTH);
    // Two heading lines and 20 trades: of the sizes 0 to 24, those from 24 down to 5 remain.
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[2].front().text, " 24");
    EXPECT_EQ(lines[21].front().text, " 5");
    EXPECT_EQ(tape_lines(all_trades(tape), 0, false, ANY_WIDTH),
              (std::vector<Line>{HEADING, RULE}));
    EXPECT_EQ(tape_lines(all_trades(TradeTape{}), 20, false, ANY_WIDTH),
              (std::vector<Line>{HEADING, RULE}));
}

TEST(TapeLinesTest, NewOldestTradeTurnsWhiteAfterEviction) {
    TradeTape tape;
    tape.push_back({"first", 10.00, 1, ""});
    tape.push_back({"second", 10.05, 1, ""});  // up against "first"
    // Two trades are already in, so counting from 2 fills the tape exactly to its capacity and
    // nothing is dropped yet.
    for (std::size_t i = 2; i < TRADE_TAPE_CAPACITY; ++i) {
        tape.push_back({"later", 10.05, 1, ""});
    }
    std::vector<Line> lines = tape_lines(all_trades(tape), TRADE_TAPE_CAPACITY, false, ANY_WIDTH);
    EXPECT_EQ(lines.back(), row("first", "   10.00", "      1", "", WHITE));
    EXPECT_EQ(lines[lines.size() - 2], row("second", "   10.05", "      1", "", GREEN));

    tape.push_back({"newest", 9.00, 1, ""});  // drops "first"
    lines = tape_lines(all_trades(tape), TRADE_TAPE_CAPACITY, false, ANY_WIDTH);
    // "second" was green against "first". With that trade gone it is the oldest, has nothing to
    // compare with and turns white, though its own data did not change.
    EXPECT_EQ(lines.back(), row("second", "   10.05", "      1", "", WHITE));
    EXPECT_EQ(lines[2], row("newest", "    9.00", "      1", "", RED));
}

// The time is written as received and shifts the rest of its row; a price or
// size too wide for its field takes a compact form instead.
TEST(TapeLinesTest, TimesAsWrittenShiftTheRowWidePricesAndSizesTakeACompactForm) {
    // The prices show the forms: 123.456 rounds to two decimals, 0.5 gets four, 1234567.5 loses
    // its decimals to fit 8 columns, and 1e308 needs an exponent. The size 9999999 just fills its
    // 7 columns; 12345678 does not fit and becomes 1.2e+07.
    TradeTape tape;
    tape.push_back({"", 123.456, 5, "IEX"});
    tape.push_back({"2024-01-02 10:30:00.123", 0.5, 5, "IEX"});
    tape.push_back({"t", 1234567.5, 12345678, "IEX"});
    tape.push_back({"09:30:00", 1e308, 9'999'999, "IEX"});
    EXPECT_EQ(line_texts(tape_lines(all_trades(tape), 5, false, ANY_WIDTH)),
              (std::vector<std::string>{
                  " Time     Price     Size    Exch",
                  " ─────────────────────────────────",
                  " 09:30:00 1.0e+308 9999999  IEX",
                  " t  1234568 1.2e+07  IEX",
                  " 2024-01-02 10:30:00.123   0.5000       5  IEX",
                  "    123.46       5  IEX",
              }));
}

// In a narrow panel a number shows whole or not at all: a size of 100 cut to
// "10" would read as ten.
TEST(TapeLinesTest, ANarrowPanelLeavesOutTheNumbersThatDoNotFitWhole) {
    TradeTape tape;
    tape.push_back({"09:30:00", 218.39, 100, "NYSE"});
    // Each field is a blank and its width: the time ends at 9, the price at 9 + 9 = 18 and the
    // size at 18 + 8 = 26. The widths tested lie on both sides of these. At 25 the exchange goes
    // with the size, or it would stand in the size's column.
    const std::pair<int, std::string> cases[] = {
        {8, ""},
        {9, " 09:30:00"},
        {17, " 09:30:00"},
        {18, " 09:30:00   218.39"},
        {25, " 09:30:00   218.39"},
        {26, " 09:30:00   218.39     100  NYSE"},
    };
    for (const auto& [width, text] : cases) {
        SCOPED_TRACE(width);
        EXPECT_EQ(line_texts(tape_lines(all_trades(tape), 5, false, width)).back(), text);
    }
}

TEST(TapePanelTest, DrawsTheBoxAndAsManyTradesAsFit) {
    TradeTape tape;
    tape.push_back({"10:30:00", 10.00, 100, "NSDQ"});
    tape.push_back({"10:30:01", 9.99, 20, "ARCA"});
    tape.push_back({"10:30:02", 10.01, 5, "EDGX"});
    // The 10.00 trade has no row, yet the 9.99 one above it is red against it: colours are settled
    // on the whole tape, before the rows are limited.
    Buffer buffer = Buffer::empty(Rect{0, 0, 36, 7});
    draw_tape_panel(buffer, buffer.area(), all_trades(tape), false);
    // 7 rows leave room for two trades.
    // clang-format off
    expect_screen(buffer, {
        {"┌ T&S ─────────────────────────────┐",
         "gTTTTTgggggggggggggggggggggggggggggg"},
        {"│ Time     Price     Size    Exch  │",
         "ggggggggggggggggggggggggggggggggg..g"},
        {"│ ─────────────────────────────────│",
         "gggggggggggggggggggggggggggggggggggg"},
        {"│ 10:30:02    10.01       5  EDGX  │",
         "gnnnnnnnnnnnnnnnnnnnnnnnnnngggggg..g"},
        {"│ 10:30:01     9.99      20  ARCA  │",
         "grrrrrrrrrrrrrrrrrrrrrrrrrrgggggg..g"},
        {"│                                  │",
         "g..................................g"},
        {"└──────────────────────────────────┘",
         "gggggggggggggggggggggggggggggggggggg"},
    });
    // clang-format on
}

TEST(TapePanelTest, FiveRowsShowTheHeadingsOnly) {
    TradeTape tape;
    tape.push_back({"10:30:00", 10.00, 100, "NSDQ"});
    // 5 - 5 leaves no trade rows, so the trade in the tape must not appear in the blank row.
    Buffer buffer = Buffer::empty(Rect{0, 0, 36, 5});
    draw_tape_panel(buffer, buffer.area(), all_trades(tape), false);
    EXPECT_EQ(buffer.lines(), (std::vector<std::string>{
                                  "┌ T&S ─────────────────────────────┐",
                                  "│ Time     Price     Size    Exch  │",
                                  "│ ─────────────────────────────────│",
                                  "│                                  │",
                                  "└──────────────────────────────────┘",
                              }));
}

TEST(TapePanelTest, TwentyFiveRowsShowTwentyTrades) {
    TradeTape tape;
    for (int i = 0; i < 30; ++i) {
        tape.push_back({"t" + std::to_string(i), 10.0, i, "X"});
    }
    Buffer buffer = Buffer::empty(Rect{0, 0, 36, 25});
    draw_tape_panel(buffer, buffer.area(), all_trades(tape), false);
    // Rows 0 to 2 are the border, the heading and the rule, so the 20 trades fill rows 3 to 22,
    // from t29 to t10. Row 23 stays blank above the bottom border.
    EXPECT_EQ(row_text(buffer, 3, 0, 5), "│ t29");
    EXPECT_EQ(row_text(buffer, 22, 0, 5), "│ t10");
    EXPECT_EQ(row_text(buffer, 23, 0, 5), "│    ");
}

TEST(TapePanelTest, ClearsWhatWasUnderIt) {
    // The panel starts at column 1 and is 8 wide, so columns 0 and 9 must keep their x. Inside it
    // the headings are cut at the border, and no x may shine through.
    Buffer buffer = buffer_with_lines({"xxxxxxxxxx", "xxxxxxxxxx", "xxxxxxxxxx", "xxxxxxxxxx"});
    draw_tape_panel(buffer, Rect{1, 0, 8, 4}, RecentTrades{}, false);
    EXPECT_EQ(buffer.lines(), (std::vector<std::string>{
                                  "x┌ T&S ─┐x",
                                  "x│ Time │x",
                                  "x│ ─────│x",
                                  "x└──────┘x",
                              }));
}

}  // namespace
}  // namespace bookwatch
