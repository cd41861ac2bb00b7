/*
 * Pins down what the main screen shows, by drawing made-up frames into an in-memory buffer and
 * comparing text and styles. A test fills a FrameData, then either passes it through render to
 * draw_main_screen and reads cells back, or calls a line builder such as status_line or
 * ladder_lines and compares spans. The ladder lines run in a fixed order: status, the optional
 * lines, a blank, header, rule, level and venue rows, a blank, hints. level_rows cuts out the part
 * between rule and hints by relying on that order. Several expected values depend on each other
 * through the bar scale, which is shared by both sides of the book.
 */
#include "screen/views/main_screen.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "screen/toolkit/text_width.hpp"
#include "screen/views/screen_layout.hpp"
#include "screen_test_kit.hpp"
#include "support/buffer_test_kit.hpp"

namespace bookwatch {
namespace {

// Builds a level whose size is the sum of its venues, so {300, 200} gives 500. An empty venue list
// gives size 0.
PriceLevel level(double price, std::vector<Contributor> venues) {
    PriceLevel out{.contributors = std::move(venues), .price = price, .size = 0};
    // The sum runs over out.contributors because venues has already been moved from at this point.
    for (const Contributor& venue : out.contributors) {
        out.size += venue.size;
    }
    return out;
}

// Shorthand for a level with a single venue. One venue gets no venue row of its own, so tests
// using this overload see exactly one line per level. Zero and negative sizes pass through
// unchanged.
PriceLevel level(double price, std::int64_t size) {
    return level(price, {{"NSDQ", size}});
}

// Starts from an empty buffer with its origin at 0, 0, so the row and column numbers in the tests
// are plain screen coordinates. The drawn area is the whole buffer.
Buffer render(const FrameData& frame, int width, int height) {
    Buffer buffer = Buffer::empty(Rect{0, 0, width, height});
    draw_main_screen(buffer, buffer.area(), frame);
    return buffer;
}

// One blank half of a ladder row. Each half before the divider is 29 columns, so " │ " sits in
// columns 29 to 31 of a line, which is where the divider checks below look.
const std::string SPACES_29(29, ' ');

// Whole screens.

TEST(MainScreenTest, DisconnectedKeepsShowingTheLastBookWithEveryStatusLine) {
    // Height 16 is chosen to fit: less two border rows it leaves 14 lines, which are status,
    // contract, stats, volume, LULD, blank, header, rule, two levels, two venue rows, blank and
    // hints. One more line here would push the hints out of the box.
    FrameData frame = frame_of();
    TradeTape tape;
    frame.contract = ContractInfo{"Apple Inc", "Technology", "Computers"};
    // Trades are pushed oldest first, while the panel lists the newest on top, so 10:30:01 is
    // expected above 10:30:00. The later print is 0.01 higher and its row is green; the first one
    // is white.
    tape.push_back({"10:30:00", 189.50, 100, "NSDQ"});
    tape.push_back({"10:30:01", 189.51, 200, "ARCA"});
    frame.trade_tape = all_trades(tape);
    // With the link down the status line drops depth, spread and update count, but the levels stay
    // on screen. That is why the spread and update count set below do not appear in the expected
    // text.
    frame.l2_link.connected = false;
    frame.book_has_rows = true;
    frame.update_count = 42;
    frame.spread = 0.01;
    // The first bid has two venues, so its 500 is followed by rows for 300 and 200. The second has
    // a single unnamed venue and gets no extra row. Its 1000 is the largest size on either side
    // and so sets the bar scale.
    frame.bids = {level(189.50, {{"NSDQ", 300}, {"ARCA", 200}}), level(189.49, {{"", 1000}})};
    frame.asks = {level(189.51, {{"EDGX", 250}})};
    // A z-score without a value shows as "--". The delta 0.3333 is cut to one decimal and carries
    // its sign, giving "+0.3".
    frame.stats = StatsSnapshot{.z_score = std::nullopt,
                                .pressure = 2.0,
                                .cumulative_delta = 0.3333,
                                .upticks = 1,
                                .downticks = 2};
    // Supplies the volume, VWAP and LULD values expected below. Each row of the expectation is a
    // pair: the text, and under it one style letter per column, so both strings must change
    // together. The hints end at "? help" because the box is 63 columns inside and " q quit" falls
    // past its border.
    set_market_lines(frame);

    // Scale 1000: 500 fills 5 cells, 1000 all 10, 250 rounds up to 3.
    // clang-format off
    expect_screen(render(frame, 100, 16), {
        {"┌ AAPL L2 Book ────────── ● DISCONNECTED · connecting ─ LULD ● ─┐┌ T&S ────────────────────────────┐",
         "gTTTTTTTTTTTTTTgggggggggggrrrrrrrrrrrrrrrrrrrrrrrrrrrgggnnnnnnggggTTTTTggggggggggggggggggggggggggggg"},
        {"│ AAPL L2 | DISCONNECTED                                        ││ Time     Price     Size    Exch │",
         "gTTTTTTTTTTTTTTTTTTTTTTT........................................gggggggggggggggggggggggggggggggggg.g"},
        {"│ Apple Inc | Technology / Computers                            ││ ────────────────────────────────│",
         "gyyyyyyyyyyggggggggggggggggggggggggg............................gggggggggggggggggggggggggggggggggggg"},
        {"│ Pressure: 2.00  Z: --  Delta: +0.3  Ticks: 1/2                ││ 10:30:01   189.51     200  ARCA │",
         "ggggggggggggnnnngggggwwgggggggggnnnngggggggggngr................ggnnnnnnnnnnnnnnnnnnnnnnnnnngggggg.g"},
        {"│ Vol: 2.5M  VWAP: 189.46                                       ││ 10:30:00   189.50     100  NSDQ │",
         "gggggggccccggggggggcccccc.......................................ggwwwwwwwwwwwwwwwwwwwwwwwwwwgggggg.g"},
        {"│ LULD: ▲208.45 / ▼170.55                                       ││                                 │",
         "ggggggggmmmmmmmgggmmmmmmm.......................................gg.................................g"},
        {"│                                                               ││                                 │",
         "g...............................................................gg.................................g"},
        {"│     Size  Bar          Price │ Price          Bar  Size       ││                                 │",
         "ggggggggggggggggggggggggggggggggggggggggggggggggggggggggg.......gg.................................g"},
        {"│ ─────────────────────────────┼──────────────────────────────  ││                                 │",
         "gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg..gg.................................g"},
        {"│      500      █████   189.50 │ 189.51   ███        250        ││                                 │",
         "gnnnnnnnnnnnnnnnnnnnnwwwwwwwwwgggwwwwwwwwwrrrrrrrrrrrrrrrrrrr...gg.................................g"},
        {"│      300 [NSDQ]              │                                ││                                 │",
         "ggggggggggggggggggggggggggggggggg...............................gg.................................g"},
        {"│      200 [ARCA]              │                                ││                                 │",
         "ggggggggggggggggggggggggggggggggg...............................gg.................................g"},
        {"│     1000 ██████████   189.49 │                                ││                                 │",
         "gnnnnnnnnnnnnnnnnnnnnwwwwwwwwwggg...............................gg.................................g"},
        {"│                                                               ││                                 │",
         "g...............................................................gg.................................g"},
        {"│ +/- depth │ / symbol │ l luld │ c chart │ o settings │ ? help ││                                 │",
         "gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg.................................g"},
        {"└───────────────────────────────────────────────────────────────┘└─────────────────────────────────┘",
         "gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg"},
    });
    // clang-format on
}

TEST(MainScreenTest, WaitingForDataWithTheChartOnSplitsTheRightPart) {
    // No book rows and no trades: the ladder has just its six fixed lines and the chart shows its
    // waiting text. The 12 rows of the right part split into two boxes of 6, so the tape box has
    // its border, two heading lines and two blank rows.
    FrameData frame = frame_of();
    frame.chart_enabled = true;

    // clang-format off
    expect_screen(render(frame, 100, 12), {
        {"┌ AAPL L2 Book ──────────────────────────────────── ● LIVE 0/s ─┐┌ Price ──────────────────────────┐",
         "gTTTTTTTTTTTTTTgggggggggggggggggggggggggggggggggggggnnnnnnnnnnggggTTTTTTTggggggggggggggggggggggggggg"},
        {"│ AAPL L2 | Waiting for data...                                 ││ Waiting for trades...           │",
         "gTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT.................................gggggggggggggggggggggggg...........g"},
        {"│                                                               ││                                 │",
         "g...............................................................gg.................................g"},
        {"│     Size  Bar          Price │ Price          Bar  Size       ││                                 │",
         "ggggggggggggggggggggggggggggggggggggggggggggggggggggggggg.......gg.................................g"},
        {"│ ─────────────────────────────┼──────────────────────────────  ││                                 │",
         "gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg..gg.................................g"},
        {"│                                                               │└─────────────────────────────────┘",
         "g...............................................................gggggggggggggggggggggggggggggggggggg"},
        {"│ +/- depth │ / symbol │ l luld │ c chart │ o settings │ ? help │┌ T&S ────────────────────────────┐",
         "ggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggTTTTTggggggggggggggggggggggggggggg"},
        {"│                                                               ││ Time     Price     Size    Exch │",
         "g...............................................................gggggggggggggggggggggggggggggggggg.g"},
        {"│                                                               ││ ────────────────────────────────│",
         "g...............................................................gggggggggggggggggggggggggggggggggggg"},
        {"│                                                               ││                                 │",
         "g...............................................................gg.................................g"},
        {"│                                                               ││                                 │",
         "g...............................................................gg.................................g"},
        {"└───────────────────────────────────────────────────────────────┘└─────────────────────────────────┘",
         "gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg"},
    });
    // clang-format on
}

// The smallest main screen: the ladder box takes the whole width, a line
// longer than the box is cut at its border, the lowest lines are hidden.
TEST(MainScreenTest, SmallestScreenCutsLinesAtTheBorderAndHidesTheLowestLines) {
    // At 64 × 12 the box has 62 columns and 10 lines inside. Five lines of status and market data,
    // a blank, the header and the rule take 8, which leaves room for two levels; the third bid,
    // the blank and the hints are hidden.
    FrameData frame = frame_of();
    TradeTape tape;
    frame.contract =
        ContractInfo{"Apple Inc Common Stock", "Technology", "Computers and Peripherals"};
    tape.push_back({"10:30:00", 10.00, 100, "NSDQ"});
    frame.trade_tape = all_trades(tape);
    frame.book_has_rows = true;
    frame.update_count = 7;
    frame.spread = 0.01;
    // The largest size is 300, so 100 gives 3.33 cells, rounded up to 4, and 200 gives 6.67,
    // rounded up to 7. The hidden level with 50 does not change that scale.
    frame.bids = {level(10.00, 100), level(9.99, 300), level(9.98, 50)};
    frame.asks = {level(10.01, 200), level(10.02, 100)};
    frame.total_volume = 1200.0;
    frame.vwap = 10.004;
    // Switched on without connected bands, so the LULD line says it is connecting and the mark in
    // the title is red. The line still takes up a row, which counts towards the 10.
    frame.luld_enabled = true;

    // clang-format off
    expect_screen(render(frame, 64, 12), {
        {"┌ AAPL L2 Book ────────────────────────── ● LIVE 0/s ─ LULD ● ─┐",
         "gTTTTTTTTTTTTTTgggggggggggggggggggggggggggnnnnnnnnnngggrrrrrrggg"},
        {"│ AAPL L2 | Depth: 10 | Spread: $0.0100 | Updates: 7           │",
         "gTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT...........g"},
        {"│ Apple Inc Common Stock | Technology / Computers and Periphera│",
         "gyyyyyyyyyyyyyyyyyyyyyyygggggggggggggggggggggggggggggggggggggggg"},
        {"│ Pressure: 1.00  Z: --  Delta: +0.0  Ticks: 0/0               │",
         "ggggggggggggwwwwgggggwwgggggggggwwwwgggggggggngr...............g"},
        {"│ Vol: 1K  VWAP: 10.00                                         │",
         "gggggggccggggggggccccc.........................................g"},
        {"│ LULD: connecting...                                          │",
         "ggggggggggggggggggggg..........................................g"},
        {"│                                                              │",
         "g..............................................................g"},
        {"│     Size  Bar          Price │ Price          Bar  Size      │",
         "ggggggggggggggggggggggggggggggggggggggggggggggggggggggggg......g"},
        {"│ ─────────────────────────────┼────────────────────────────── │",
         "gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg.g"},
        {"│      100       ████    10.00 │ 10.01    ███████    200       │",
         "gnnnnnnnnnnnnnnnnnnnnwwwwwwwwwgggwwwwwwwwwrrrrrrrrrrrrrrrrrrr..g"},
        {"│      300 ██████████     9.99 │ 10.02    ████       100       │",
         "gnnnnnnnnnnnnnnnnnnnnwwwwwwwwwgggwwwwwwwwwrrrrrrrrrrrrrrrrrrr..g"},
        {"└──────────────────────────────────────────────────────────────┘",
         "gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg"},
    });
    // clang-format on
}

// Below 64 × 12 the screen is one yellow line in its middle row, centred,
// cut at the edge; every other cell blank, whatever was there before.
TEST(MainScreenTest, TooSmallScreenShowsOnlyTheLineThatSaysSo) {
    // x and y are where the message must start, and shown is the part of it that fits the width.
    struct Case {
        int width;
        int height;
        int x;
        int y;
        std::string shown;
    };
    // The message is 38 columns wide for 58×20, so it starts at (58 - 38) / 2 = 10 in row 20 / 2 =
    // 10; at width 63 the 12.5 rounds down to 12. When it is wider than the screen it starts at 0
    // and is cut: at width 30 it ends after "(need". The 63×12, 64×11 and 200×8 cases show that
    // missing either limit is enough.
    const Case cases[] = {
        {58, 20, 10, 10, "terminal too small: 58×20 (need 64×12)"},
        {63, 12, 12, 6, "terminal too small: 63×12 (need 64×12)"},
        {64, 11, 13, 5, "terminal too small: 64×11 (need 64×12)"},
        {200, 8, 81, 4, "terminal too small: 200×8 (need 64×12)"},
        {30, 5, 0, 2, "terminal too small: 30×5 (need"},
        {1, 1, 0, 0, "t"},
    };
    // The frame has a book and a trade, so a blank screen around the message cannot be explained
    // by there being nothing to draw.
    FrameData frame = frame_of();
    TradeTape tape;
    tape.push_back({"10:30:00", 10.00, 100, "NSDQ"});
    frame.trade_tape = all_trades(tape);
    frame.book_has_rows = true;
    frame.bids = {level(10.00, 100)};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // Filling the screen with red x first makes any cell the drawing leaves alone differ from
        // the expected buffer.
        Buffer screen(Rect{0, 0, c.width, c.height});
        for (int y = 0; y < c.height; ++y) {
            screen.set_string(0, y, std::string(c.width, 'x'), RED, c.width);
        }
        draw_main_screen(screen, screen.area(), frame);

        // Built independently of draw_main_screen: an empty buffer with just the message written
        // into it.
        Buffer expected(Rect{0, 0, c.width, c.height});
        expected.set_string(c.x, c.y, c.shown, YELLOW, c.width);
        EXPECT_EQ(screen, expected);
    }
}

// At every width that shows the time and sales, from the 91 columns of the
// ladder box's 63 and the 28 a print's time, price and size need up, each
// print's time, price and size are whole; the exchange is what is cut, and
// only where the row is wider than the box. Narrower, there is no box.
TEST(MainScreenTest, AtEveryWidthTheTapeShowsEachPrintsTimePriceAndSizeWhole) {
    // Pairs a trade with the text its first three columns must have. Each of these texts is 26
    // columns: a space and 8 for the time, a space and 8 for the price, a space and 7 for the
    // size. With the two borders that makes the 28 columns mentioned above.
    struct Print {
        Trade trade;
        std::string numbers;  // as the row shows them
    };
    // The values press on the field widths. 612345.67 needs 9 columns and becomes 612345.7,
    // 12'345'678 needs 8 where there are 7 and becomes 1.2e+07, while 9'999'999 just fits. A price
    // of 0.5 is shown with four decimals. The empty exchange must leave blanks.
    const Print prints[] = {
        {{"09:30:01", 218.39, 100, "NYSE"}, " 09:30:01   218.39     100"},
        {{"09:30:02", 0.5, 9'999'999, "DRCTEDGE"}, " 09:30:02   0.5000 9999999"},
        {{"09:30:03", 612345.67, 12'345'678, "BYX"}, " 09:30:03 612345.7 1.2e+07"},
        {{"09:30:04", 10.0, 1, ""}, " 09:30:04    10.00       1"},
    };
    TradeTape tape;
    for (const Print& print : prints) {
        tape.push_back(print.trade);
    }
    FrameData frame = frame_of();
    frame.trade_tape = all_trades(tape);
    // The height is fixed at 30, so four trades fit at each width and only the width decides what
    // is cut.
    for (int width = MAIN_SCREEN_MIN_WIDTH; width <= 140; ++width) {
        SCOPED_TRACE(width);
        const Buffer screen = render(frame, width, 30);
        const std::optional<MainLayout> layout = main_layout(screen.area());
        ASSERT_TRUE(layout.has_value());
        // 63 + 28 = 91 is the first width with room for both boxes. Below it the layout must have
        // no right part, and the drawn screen must agree by having no tape title.
        if (width < 91) {
            EXPECT_FALSE(layout->right.has_value());
            for (const std::string& line : screen.lines()) {
                EXPECT_EQ(line.find("T&S"), std::string::npos) << line;
            }
            continue;
        }
        ASSERT_TRUE(layout->right.has_value());
        const Rect& box = *layout->right;
        // Leaves out the left and right border columns.
        const int inner = box.width - 2;
        // Newest first, under the two heading lines.
        for (std::size_t k = 0; k < std::size(prints); ++k) {
            // The prints were pushed oldest first, so row k from the top is counted back from the
            // end of the array.
            const Print& print = prints[std::size(prints) - 1 - k];
            // Three rows come before the first trade: the top border, the column heading and the
            // rule under it.
            const int y = box.y + 3 + static_cast<int>(k);
            std::string expected = print.numbers + "  " + print.trade.exchange;
            // Pads a short row with blanks or cuts a long one to the inside of the box. With 33
            // columns inside, 26 + 2 leaves 5 for the exchange, so DRCTEDGE ends as DRCTE. Cutting
            // by bytes equals cutting by columns here because the rows are plain ASCII.
            expected.resize(static_cast<std::size_t>(inner), ' ');
            EXPECT_EQ(row_text(screen, y, box.x + 1, box.right() - 1), expected);
        }
    }
}

// Checks box edges and trade rows by position rather than whole screens. The 30 trades exceed the
// rows in either layout, so the last trade row marks the size of the box and not the end of the
// tape.
TEST(MainScreenTest, ChartTakesTheUpperHalfOfTheRightPartWhenOn) {
    FrameData frame = frame_of();
    TradeTape tape;
    for (int i = 0; i < 30; ++i) {
        tape.push_back({"10:30:00", 10.00, 100 + i, "NSDQ"});
        frame.price_history.push_back(10.00 + 0.01 * i);
    }
    frame.trade_tape = all_trades(tape);

    // Off: the tape box runs down the whole right part, 20 - 5 trade rows.
    Buffer off = render(frame, 100, 20);
    // The right part starts at column 65. The five rows without trades are the two borders, the
    // two heading lines and a blank row above the bottom border, so trades fill rows 3 to 17 and
    // row 18 stays blank.
    EXPECT_EQ(row_text(off, 0, 65, 72), "┌ T&S ─");
    EXPECT_EQ(row_text(off, 3, 65, 76), "│ 10:30:00 ");
    EXPECT_EQ(row_text(off, 17, 65, 76), "│ 10:30:00 ");
    EXPECT_EQ(row_text(off, 18, 65, 76), "│          ");
    EXPECT_EQ(row_text(off, 19, 65, 67), "└─");

    // On: the chart box in rows 0-9, the tape box in rows 10-19 with
    // 10 - 5 trade rows.
    frame.chart_enabled = true;
    Buffer on = render(frame, 100, 20);
    EXPECT_EQ(row_text(on, 0, 65, 74), "┌ Price ─");
    EXPECT_EQ(row_text(on, 9, 65, 67), "└─");
    EXPECT_EQ(row_text(on, 10, 65, 72), "┌ T&S ─");
    // The tape box now starts at row 10, so its trades run from row 13 to row 17, five in number,
    // with row 18 blank as before.
    EXPECT_EQ(row_text(on, 17, 65, 76), "│ 10:30:00 ");
    EXPECT_EQ(row_text(on, 18, 65, 76), "│          ");
    // The chart's top label is the highest price.
    EXPECT_EQ(row_text(on, 1, 66, 71), "10.29");
}

// A frame copies no more of the tape than tape_rows_room: exactly the rows
// the panel shows with the chart off, more than it shows with the chart on.
TEST(MainScreenTest, TheTapeRoomIsEveryRowThePanelShows) {
    // A full tape ensures that the height of the panel, not a lack of trades, limits the number of
    // rows.
    TradeTape tape;
    for (std::size_t i = 0; i < TRADE_TAPE_CAPACITY; ++i) {
        tape.push_back({"10:30:00", 10.00, 100, "NSDQ"});
    }
    FrameData frame = frame_of();
    frame.trade_tape = all_trades(tape);
    // The trades share one time text, and a trade takes one screen line, so counting the lines
    // that contain that text counts the trades shown.
    const auto rows_shown = [](const Buffer& screen) {
        std::size_t rows = 0;
        for (const std::string& line : screen.lines()) {
            rows += line.find("10:30:00") != std::string::npos ? 1 : 0;
        }
        return rows;
    };
    // 100×20 gives 20 - 5 = 15 rows. 80×24 is narrower than the 91 columns the tape box needs, so
    // there both the shown rows and the room must be 0.
    for (const Rect area : {Rect{0, 0, 100, 20}, Rect{0, 0, 200, 60}, Rect{0, 0, 80, 24}}) {
        SCOPED_TRACE(testing::Message() << area.width << "x" << area.height);
        frame.chart_enabled = false;
        EXPECT_EQ(rows_shown(render(frame, area.width, area.height)), tape_rows_room(area));
        frame.chart_enabled = true;
        // The chart takes the upper half of the right part, so fewer rows are shown while the room
        // stays that of the full panel. A frame built for one chart setting therefore has enough
        // trades for the other.
        EXPECT_LE(rows_shown(render(frame, area.width, area.height)), tape_rows_room(area));
    }
}

TEST(MainScreenTest, ControlCharactersFromTheRelayNeverReachACell) {
    FrameData frame = frame_of();
    TradeTape tape;
    // Control bytes go into each text that ends up on screen: the symbol, the contract fields, the
    // trade time and exchange, and the venue names. If one reached the terminal, ESC [2J would
    // clear it and ESC ]0; would set its title.
    frame.symbol = "AB\x1b[2J";
    frame.contract = ContractInfo{"Evil\x1b]0;x\x07", "\x1b[31m", "\x9b"};
    tape.push_back({"\x1b[H10:30", 10.0, 5, "\x1b[K"});
    frame.trade_tape = all_trades(tape);
    frame.book_has_rows = true;
    // Two venues are needed here: a level with one venue has no venue row, so its name would not
    // be drawn and the test would prove nothing about it.
    frame.bids = {level(10.0, {{"\x1b[1m", 5}, {"X\rY", 3}})};

    const Buffer buffer = render(frame, 120, 20);
    for (const Cell& cell : buffer.cells()) {
        // The bytes are read as unsigned char because the bytes of characters such as │ are above
        // 0x7f; as a signed char they would be negative and count as below 0x20.
        for (const unsigned char byte : cell.symbol) {
            EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << "control byte " << int(byte);
        }
        // U+009B is a control character whose UTF-8 form is two bytes, both above 0x7f, so the
        // byte test above does not catch it.
        EXPECT_NE(cell.symbol, "\xc2\x9b");
    }
}

// A bidi control would let a peer reorder a row on a bidi-capable terminal,
// a zero-width character hide text; each shows as U+FFFD, one column, like a
// control character.
TEST(MainScreenTest, BidiAndZeroWidthCharactersFromTheRelayNeverReachACell) {
    // The name is for the failure trace, since the character itself would be invisible there.
    struct Case {
        const char* name;
        std::string utf8;
    };
    const Case cases[] = {
        {"arabic letter mark U+061C", "\u061C"},
        {"zero width space U+200B", "\u200B"},
        {"zero width non-joiner U+200C", "\u200C"},
        {"zero width joiner U+200D", "\u200D"},
        {"left-to-right mark U+200E", "\u200E"},
        {"right-to-left mark U+200F", "\u200F"},
        {"left-to-right embedding U+202A", "\u202A"},
        {"right-to-left embedding U+202B", "\u202B"},
        {"pop directional formatting U+202C", "\u202C"},
        {"left-to-right override U+202D", "\u202D"},
        {"right-to-left override U+202E", "\u202E"},
        {"word joiner U+2060", "\u2060"},
        {"left-to-right isolate U+2066", "\u2066"},
        {"right-to-left isolate U+2067", "\u2067"},
        {"first strong isolate U+2068", "\u2068"},
        {"pop directional isolate U+2069", "\u2069"},
        {"zero width no-break space U+FEFF", "\uFEFF"},
    };
    const std::string replacement = "\uFFFD";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& x = c.utf8;
        FrameData frame = frame_of();
        TradeTape tape;
        // The character is placed in the middle, at the end and at the start of a text, since each
        // position can go through a different path when text is split into cells.
        frame.contract = ContractInfo{"Evil" + x + "Corp", "Tech" + x, x + "Soft"};
        tape.push_back({"10:30:00", 10.0, 5, "AR" + x + "CA"});
        frame.trade_tape = all_trades(tape);
        frame.book_has_rows = true;
        // Two venues a side, so that venue rows are drawn. IEX is left plain, which makes three
        // ladder venues that carry the character.
        frame.bids = {level(10.0, {{"NS" + x + "DQ", 5}, {x + "EDGX", 3}})};
        frame.asks = {level(10.5, {{"BATS" + x, 5}, {"IEX", 3}})};

        const Buffer buffer = render(frame, 120, 20);
        int replaced = 0;
        for (const Cell& cell : buffer.cells()) {
            // Uses find rather than equality, so the character is also caught when it is attached
            // to another one in the same cell.
            EXPECT_EQ(cell.symbol.find(x), std::string::npos) << "in cell \"" << cell.symbol << '"';
            // A replacement has to be a cell's whole content to count, which shows it takes a
            // column of its own.
            replaced += cell.symbol == replacement ? 1 : 0;
        }
        // Contract name, industry, category, tape venue, three ladder venues.
        EXPECT_EQ(replaced, 7);
        // Each in a column of its own: the text after it is not shifted.
        const std::vector<std::string> lines = buffer.lines();
        // Row 2 is the contract line, after the border and the status line.
        EXPECT_NE(lines[2].find("│ Evil" + replacement + "Corp | Tech" + replacement + " / " +
                                replacement + "Soft "),
                  std::string::npos)
            << lines[2];
    }
}

// The terminal loop keeps its buffer between frames: whatever an earlier
// frame (or a popup) left there must not show through.
TEST(MainScreenTest, EveryCellIsDrawnOverWhatWasThere) {
    TradeTape tape;
    tape.push_back({"10:30:00", 189.50, 100, "NSDQ"});
    for (const bool chart : {false, true}) {
        SCOPED_TRACE(chart ? "chart on" : "chart off");
        FrameData frame = frame_of();
        frame.trade_tape = all_trades(tape);
        frame.price_history.push_back(189.50);
        frame.chart_enabled = chart;
        // Compares a draw over red x with a draw over an empty buffer. A cell that is skipped
        // keeps its x in the first and is blank in the second, so the two buffers differ.
        Buffer dirty(Rect{0, 0, 90, 30});
        for (int y = 0; y < 30; ++y) {
            dirty.set_string(0, y, std::string(90, 'x'), fg(Color::Red), 90);
        }
        draw_main_screen(dirty, dirty.area(), frame);
        EXPECT_EQ(dirty, render(frame, 90, 30));
    }
}

// Covers sizes down to 0, where there are no cells at all. The frame has a book, trades, chart and
// LULD so that nothing is skipped for want of data.
TEST(MainScreenTest, TinyScreensDrawWithoutFault) {
    FrameData frame = frame_of();
    TradeTape tape;
    frame.contract = ContractInfo{"Apple Inc", "Technology", "Computers"};
    for (int i = 0; i < 10; ++i) {
        tape.push_back({"10:30:00", 10.0 + 0.01 * i, 100, "NSDQ"});
        frame.price_history.push_back(10.0 + 0.01 * i);
    }
    frame.trade_tape = all_trades(tape);
    frame.book_has_rows = true;
    frame.bids = {level(10.00, {{"NSDQ", 300}, {"ARCA", 200}})};
    frame.asks = {level(10.01, 100)};
    frame.luld_enabled = true;
    frame.chart_enabled = true;
    for (int width = 0; width <= 8; ++width) {
        for (int height = 0; height <= 8; ++height) {
            SCOPED_TRACE(testing::Message() << width << "x" << height);
            const Buffer buffer = render(frame, width, height);
            // Getting here means the drawing returned, and the area must be as it was created. The
            // extra parentheses keep the macro from splitting its argument at the commas inside
            // the braces.
            EXPECT_EQ(buffer.area(), (Rect{0, 0, width, height}));
        }
    }
}

// The status line.

TEST(StatusLineTest, ConnectionBookAndSpreadStates) {
    struct Case {
        const char* name;
        bool connected;
        bool has_rows;
        std::optional<double> spread;
        std::string expected;
    };
    // The first state that applies wins: disconnected hides the book and spread even when both are
    // set, then missing rows give the waiting text. A spread of 0.01 or -0.02 has four decimals
    // and 1.5 has two; the minus sign of a crossed book comes after the dollar sign. Without a
    // spread, "--" takes its place.
    const Case cases[] = {
        {"disconnected", false, true, 0.01, " AAPL L2 | DISCONNECTED"},
        {"waiting", true, false, std::nullopt, " AAPL L2 | Waiting for data..."},
        {"cents", true, true, 0.01, " AAPL L2 | Depth: 10 | Spread: $0.0100 | Updates: 3"},
        {"dollars", true, true, 1.5, " AAPL L2 | Depth: 10 | Spread: $1.50 | Updates: 3"},
        {"crossed", true, true, -0.02, " AAPL L2 | Depth: 10 | Spread: $-0.0200 | Updates: 3"},
        {"one side", true, true, std::nullopt, " AAPL L2 | Depth: 10 | Spread: -- | Updates: 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameData frame = frame_of();
        frame.l2_link.connected = c.connected;
        frame.book_has_rows = c.has_rows;
        frame.spread = c.spread;
        frame.update_count = 3;
        // The status is one bold white span in every state, so comparing the whole Line checks
        // style as well as text.
        EXPECT_EQ(status_line(frame), (Line{{c.expected, bold(Color::White)}}));
    }
}

// The optional lines.

TEST(ContractLineTest, IndustryAndCategoryOnlyWhenEitherIsSet) {
    // The second span appears as soon as one of the two fields is set, and then has the slash even
    // if the other is empty. An empty name still leaves its leading space.
    EXPECT_EQ(contract_line({"Apple Inc", "", ""}), (Line{{" Apple Inc", YELLOW}}));
    EXPECT_EQ(contract_line({"Apple Inc", "Technology", ""}),
              (Line{{" Apple Inc", YELLOW}, {" | Technology / ", GRAY}}));
    EXPECT_EQ(contract_line({"", "", "ETF"}), (Line{{" ", YELLOW}, {" |  / ETF", GRAY}}));
}

TEST(StatsLineTest, ColoursFollowTheThresholds) {
    // Pressure is green above 1.0, red below it and white at exactly 1.0. The z-score is coloured
    // only beyond ±0.5, with 0.5 itself white. Delta takes its colour from its sign before
    // rounding, so -0.04 shows as a red "-0.0", while a true negative zero is white and printed
    // "+0.0". -2.25 is an exact tie and rounds to the even digit, "-2.2"; the double nearest 0.05
    // lies just above it and gives "+0.1".
    struct Case {
        const char* name;
        StatsSnapshot stats;
        Span pressure;
        Span z;
        Span delta;
    };
    // clang-format off
    const Case cases[] = {
        {"initial", {std::nullopt, 1.0, 0.0, 0, 0},
         {"1.00", WHITE}, {"--", WHITE}, {"+0.0", WHITE}},
        {"buyers", {0.51, 1.01, 0.05, 0, 0},
         {"1.01", GREEN}, {"+0.51", GREEN}, {"+0.1", GREEN}},
        {"at the z threshold", {0.5, 0.99, -2.25, 0, 0},
         {"0.99", RED}, {"+0.50", WHITE}, {"-2.2", RED}},
        {"sellers", {-0.51, 0.0, -12.0, 0, 0},
         {"0.00", RED}, {"-0.51", RED}, {"-12.0", RED}},
        {"at the negative z threshold", {-0.5, 1.0, 0.0, 0, 0},
         {"1.00", WHITE}, {"-0.50", WHITE}, {"+0.0", WHITE}},
        {"z of zero", {0.0, 1.0, 0.0, 0, 0},
         {"1.00", WHITE}, {"+0.00", WHITE}, {"+0.0", WHITE}},
        // A small negative delta rounds to zero but is still below it.
        {"tiny negative delta", {std::nullopt, 1.0, -0.04, 0, 0},
         {"1.00", WHITE}, {"--", WHITE}, {"-0.0", RED}},
        {"negative zero", {-0.0, 1.0, -0.0, 0, 0},
         {"1.00", WHITE}, {"+0.00", WHITE}, {"+0.0", WHITE}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The labels and ticks are the same in each case, so just the three coloured spans come
        // from the table. Zero ticks keep their green and red.
        const Line expected{
            {" Pressure: ", GRAY}, c.pressure, {"  Z: ", GRAY},     c.z,
            {"  Delta: ", GRAY},   c.delta,    {"  Ticks: ", GRAY}, {"0", GREEN},
            {"/", GRAY},           {"0", RED},
        };
        EXPECT_EQ(stats_line(c.stats), expected);
    }
    const Line ticks = stats_line({std::nullopt, 1.0, 0.0, 17, 3});
    // An ASSERT, because the indexing below is only valid when all ten spans are there. Spans 7
    // and 9 are the up and down counts, on either side of the slash.
    ASSERT_EQ(ticks.size(), 10u);
    EXPECT_EQ(ticks[7], (Span{"17", GREEN}));
    EXPECT_EQ(ticks[9], (Span{"3", RED}));
}

TEST(VolumeLineTest, VolumeFormatsAndVwap) {
    struct Case {
        double volume;
        double vwap;
        std::string volume_text;
        std::string vwap_text;
    };
    // The unit is picked from the raw value before rounding: 999'999 is still below a million, so
    // it rounds to "1000K" and not to "1.0M". Thousands have no decimals, so 1600 becomes "2K",
    // while millions have one. A VWAP below 1 has four decimals.
    const Case cases[] = {
        {999.0, 12.5, "999", "12.50"},       {1600.0, 12.5, "2K", "12.50"},
        {999'999.0, 12.5, "1000K", "12.50"}, {2'500'000.0, 0.75, "2.5M", "0.7500"},
        {1200.0, 0.0, "1K", "0.0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        EXPECT_EQ(
            volume_line(c.volume, c.vwap),
            (Line{
                {" Vol: ", GRAY}, {c.volume_text, CYAN}, {"  VWAP: ", GRAY}, {c.vwap_text, CYAN}}));
    }
}

TEST(VolumeLineTest, ShownWhenEitherValueHasArrived) {
    // A fresh frame has neither value, so the line is left out altogether. Once one is set the
    // line comes right after the status line, at index 1, and the other value is shown as zero.
    FrameData frame = frame_of();
    EXPECT_EQ(ladder_lines(frame).size(), 6u);  // status, blank, header, rule, blank, hints

    frame.total_volume = 1200.0;
    EXPECT_EQ(line_texts(ladder_lines(frame))[1], " Vol: 1K  VWAP: 0.0000");

    frame.total_volume = 0.0;
    frame.vwap = 10.5;
    EXPECT_EQ(line_texts(ladder_lines(frame))[1], " Vol: 0  VWAP: 10.50");
}

TEST(LuldLineTest, BandsOnlyWhenBothArrivedAndConnected) {
    // The bands need three things at once: a connection, an upper and a lower band. A band of 0.0
    // counts as not arrived yet. The calls below take one or more of these away.
    const Line connecting{{" LULD: connecting...", GRAY}};
    EXPECT_EQ(luld_line(0.0, 0.0, false), connecting);
    EXPECT_EQ(luld_line(0.0, 0.0, true), connecting);
    EXPECT_EQ(luld_line(12.3456, 0.0, true), connecting);
    EXPECT_EQ(luld_line(0.0, 0.8, true), connecting);
    EXPECT_EQ(luld_line(12.3456, 0.8, false), connecting);
    // The two bands choose their decimals separately: 12.3456 rounds to 12.35, and 0.8, being
    // below 1, gets four.
    EXPECT_EQ(luld_line(12.3456, 0.8, true),
              (Line{{" LULD: ", GRAY}, {"▲12.35", MAGENTA}, {" / ", GRAY}, {"▼0.8000", MAGENTA}}));
}

TEST(LadderLinesTest, LuldLineOnlyWhileSwitchedOn) {
    FrameData frame = frame_of();
    // Bands and connection are set while the switch is still off, which shows that data alone does
    // not bring up the line.
    frame.limit_up = 12.0;
    frame.limit_down = 11.0;
    frame.luld_connected = true;
    EXPECT_EQ(ladder_lines(frame).size(), 6u);
    frame.luld_enabled = true;
    EXPECT_EQ(line_texts(ladder_lines(frame))[1], " LULD: ▲12.00 / ▼11.00");
}

// Bars.

TEST(BarTest, CellsAreTheCeilingOfTheShareOfTheScale) {
    struct Case {
        std::int64_t size;
        std::int64_t scale;
        std::size_t cells;
    };
    // With 10 cells for a full bar, 501 of 1000 is 5.01 cells and rounds up to 6, and 999 gives
    // 9.99 and fills all 10. Rounding up means that even 1 of 1000 leaves a visible cell. Zero and
    // negative sizes draw nothing.
    const Case cases[] = {
        {500, 1000, 5}, {1000, 1000, 10}, {1, 1000, 1}, {501, 1000, 6},
        {0, 1000, 0},   {-5, 1000, 0},    {1, 1, 10},   {999, 1000, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " of " << c.scale);
        EXPECT_EQ(bar_cells(c.size, c.scale), c.cells);
    }
}

TEST(BarTest, ScaleIsTheLargestSizeOfBothSidesAndAtLeastOne) {
    // An empty book or one with only zero sizes still gives 1, so the scale can be used as a
    // divisor.
    EXPECT_EQ(bar_scale({}, {}), 1);
    EXPECT_EQ(bar_scale({level(10.0, 1)}, {level(10.1, 1)}), 1);
    EXPECT_EQ(bar_scale({level(10.0, 0)}, {}), 1);
    EXPECT_EQ(bar_scale({level(10.0, 2)}, {}), 2);
    // The scale looks at both sides together, which keeps bid and ask bars comparable: 700 on the
    // ask side outweighs 300 and 100 on the bid side.
    EXPECT_EQ(bar_scale({level(10.0, 300), level(9.9, 100)}, {level(10.1, 700)}), 700);
    EXPECT_EQ(bar_scale({level(10.0, 900)}, {level(10.1, 700)}), 900);
}

// Level rows.

// The level and venue rows of a frame: the lines after the rule under the
// header, up to the blank line before the hints.
std::vector<Line> level_rows(const FrameData& frame) {
    const std::vector<Line> lines = ladder_lines(frame);
    auto first = lines.begin();
    // The rule is found by its ┼, which the level and venue rows do not have; they use │. The size
    // check must come first, since a blank line has no spans and front() on it would be invalid.
    while (first != lines.end() &&
           !(first->size() == 1 && first->front().text.find("┼") != std::string::npos)) {
        ++first;
    }
    // These are EXPECT and not ASSERT because the ASSERT macros return without a value, which a
    // function returning a vector cannot do.
    EXPECT_NE(first, lines.end());
    // The rule, the blank and the hints are the least that must remain. With exactly those three
    // the result is empty.
    EXPECT_GE(lines.end() - first, 3);
    return {first + 1, lines.end() - 2};
}

TEST(LevelRowsTest, EveryLevelOfSizeOneFillsItsBar) {
    FrameData frame = frame_of();
    frame.book_has_rows = true;
    // The scale is 1 here, so 1 of 1 gives the full 10 cells on both sides. The spans are compared
    // one by one: size and bar in the side's colour, both prices white, the divider gray. The
    // right half mirrors the left, starting with the price.
    frame.bids = {level(10.0, 1)};
    frame.asks = {level(0.5, 1)};
    EXPECT_EQ(level_rows(frame), (std::vector<Line>{{
                                     {"        1", GREEN},
                                     {" ██████████", GREEN},
                                     {"    10.00", WHITE},
                                     {" │ ", GRAY},
                                     {"0.5000   ", WHITE},
                                     {"██████████ ", RED},
                                     {"1       ", RED},
                                 }}));
}

TEST(LevelRowsTest, BidsOnlyLeaveEveryRightHalfBlank) {
    FrameData frame = frame_of();
    frame.book_has_rows = true;
    // The scale is 200, so 100 draws 5 cells, set against the price on the right, and 0 draws a
    // blank bar while its level keeps its row.
    frame.bids = {level(10.00, 200), level(9.99, 100), level(9.98, 0)};
    const std::vector<Line> rows = level_rows(frame);
    EXPECT_EQ(line_texts(rows), (std::vector<std::string>{
                                    "      200 ██████████    10.00 │ " + SPACES_29,
                                    "      100      █████     9.99 │ " + SPACES_29,
                                    "        0                9.98 │ " + SPACES_29,
                                }));
    for (const Line& row : rows) {
        // The blank half of a level row has the default style, unlike the blank half of a venue
        // row, which is gray.
        EXPECT_EQ(row.back(), (Span{SPACES_29, Style{}}));
    }
    // With one side empty the spread has no value, and the status line says so even though the
    // book has rows.
    EXPECT_EQ(line_texts({status_line(frame)})[0],
              " AAPL L2 | Depth: 10 | Spread: -- | Updates: 0");
}

TEST(LevelRowsTest, AsksBeyondTheBidsHaveABlankLeftHalf) {
    FrameData frame = frame_of();
    frame.book_has_rows = true;
    frame.bids = {level(10.00, 400)};
    // The scale is 1000 from the ask side: the bid of 400 gets 4 cells and 501 gets 6. The row
    // count follows the longer side, so the second row has a blank left half in the default style.
    frame.asks = {level(10.01, 1000), level(10.02, 501)};
    EXPECT_EQ(line_texts(level_rows(frame)),
              (std::vector<std::string>{
                  "      400       ████    10.00 │ 10.01    ██████████ 1000    ",
                  SPACES_29 + " │ 10.02    ██████     501     ",
              }));
    EXPECT_EQ(level_rows(frame)[1].front(), (Span{SPACES_29, Style{}}));
}

// A size or price too wide for its field of 8 takes a compact form, so the
// divider stays where every other row has it and the row is 60 columns.
TEST(LevelRowsTest, ValuesTooWideForTheirFieldsTakeACompactFormAndKeepTheDivider) {
    struct Case {
        double price;
        std::int64_t size;
        std::string row;
    };
    // The largest value checks the bar as well: it must still be 10 cells, although ten times that
    // size does not fit in 64 bits.
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max();  // 19 digits
    // clang-format off
    const Case cases[] = {
        {12345.67, 99'999'999,
         " 99999999 ██████████ 12345.67 │ 12345.67 ██████████ 99999999"},
        {123456.789, 1'234'567'890,
         " 1.23e+09 ██████████ 123456.8 │ 123456.8 ██████████ 1.23e+09"},
        {1e308, largest,
         " 9.22e+18 ██████████ 1.0e+308 │ 1.0e+308 ██████████ 9.22e+18"},
        {1234567.891, -largest - 1,
         " -9.2e+18             1234568 │ 1234568             -9.2e+18"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        FrameData frame = frame_of();
        frame.book_has_rows = true;
        frame.bids = {level(c.price, c.size)};
        frame.asks = {level(c.price, c.size)};
        const std::vector<std::string> texts = line_texts(level_rows(frame));
        ASSERT_EQ(texts.size(), 1U);
        EXPECT_EQ(texts[0], c.row);
        // Measures columns, not bytes: a █ or │ is three bytes but one column.
        EXPECT_EQ(display_width(texts[0]), 60);
        // Drawing the row shows that the divider also ends up in columns 29 to 31 on screen, not
        // just in the string.
        Buffer buffer(Rect{0, 0, 80, 1});
        draw_paragraph(buffer, buffer.area(), level_rows(frame));
        EXPECT_EQ(row_text(buffer, 0, 29, 32), " │ ");
    }
}

TEST(VenueRowsTest, OneLinePerVenueUnderALevelWithSeveral) {
    FrameData frame = frame_of();
    frame.book_has_rows = true;
    // 300 and 200 in one level give two venue rows; the level at 9.99 has one venue and gets none,
    // so four rows in all. A venue without a name is shown as L1, padded to four columns like the
    // others.
    frame.bids = {level(10.00, {{"NSDQ", 300}, {"", 200}}), level(9.99, {{"ARCA", 100}})};
    frame.asks = {level(10.01, {{"EDGX", 500}})};
    const std::vector<Line> rows = level_rows(frame);
    ASSERT_EQ(rows.size(), 4u);
    // When the ask has no venue for a row, the third span is still there but empty, so venue rows
    // have three spans in this case too.
    EXPECT_EQ(rows[1], (Line{{"      300 [NSDQ]             ", GRAY}, {" │ ", GRAY}, {"", GRAY}}));
    EXPECT_EQ(rows[2], (Line{{"      200 [L1  ]             ", GRAY}, {" │ ", GRAY}, {"", GRAY}}));
    EXPECT_EQ(line_texts({rows[3]})[0], "      100         ██     9.99 │ " + SPACES_29);
}

TEST(VenueRowsTest, TheSideWithMoreVenuesSetsTheLineCount) {
    FrameData frame = frame_of();
    frame.book_has_rows = true;
    frame.bids = {level(10.00, {{"NSDQ", 300}, {"ARCA", 200}})};
    // The ask adds up to 5000 + 40 + 7 = 5047, which sets the scale, so the bid of 500 gives 0.99
    // cells and rounds up to 1. Three ask venues against two bid venues make three venue rows, the
    // last with a blank left half.
    frame.asks = {level(10.01, {{"EDGX", 5000}, {"IEX", 40}, {"LONGNAME", 7}})};
    const std::vector<std::string> texts = line_texts(level_rows(frame));
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "      500          █    10.00 │ 10.01    ██████████ 5047    ",
                         "      300 [NSDQ]              │               [EDGX] 5000",
                         "      200 [ARCA]              │               [IEX ] 40",
                         SPACES_29 + " │               [LONGNAME] 7",
                     }));
}

TEST(VenueRowsTest, AskVenuesUnderARowWithoutABid) {
    FrameData frame = frame_of();
    frame.book_has_rows = true;
    // The ask is the only level, so its row and both venue rows have nothing on the left. The
    // venue rows must still fill those 29 columns, or the divider would move.
    frame.asks = {level(10.01, {{"EDGX", 50}, {"", 40}})};
    const std::vector<Line> rows = level_rows(frame);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (Line{{SPACES_29, GRAY}, {" │ ", GRAY}, {"              [EDGX] 50", GRAY}}));
    EXPECT_EQ(rows[2], (Line{{SPACES_29, GRAY}, {" │ ", GRAY}, {"              [L1  ] 40", GRAY}}));
}

// A venue row keeps the divider where every other row has it, whatever the
// venue's name and size: the padding after the name shrinks, and a name too
// long for its half is cut (a cut wide character leaves a space). On the ask
// side the name gives way to the size, so the row ends inside its half.
TEST(VenueRowsTest, DividerStaysInItsColumnAndLongNamesAreCut) {
    struct Case {
        const char* name;
        std::int64_t size;
        std::string bid_half;
        std::string ask_half;
    };
    // The long names are held in local strings because the table below stores bare pointers to
    // their text, which must outlive it.
    const std::string name30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    const std::string tokyo = "東京証券取引所";                            // 14 columns
    const std::string tokyo_group = "東京証券取引所グループ";              // 22 columns
    const std::int64_t size20 = std::numeric_limits<std::int64_t>::min();  // 20 characters
    // clang-format off
    const Case cases[] = {
        {"",          1, "        1 [L1  ]             ", "              [L1  ] 1"},
        {"L1",        1, "        1 [L1  ]             ", "              [L1  ] 1"},
        {"BYX",       1, "        1 [BYX ]             ", "              [BYX ] 1"},
        {"ARCA",      1, "        1 [ARCA]             ", "              [ARCA] 1"},
        {"DRCTEDGE",  1, "        1 [DRCTEDGE]         ", "              [DRCTEDGE] 1"},
        {name30.c_str(), 1, "        1 [ABCDEFGHIJKLMNOPQ]", "              [ABCDEFGHIJK] 1"},
        {tokyo.c_str(), 1, "        1 [東京証券取引所]   ", "              [東京証券取 ] 1"},
        {tokyo_group.c_str(), 1, "        1 [東京証券取引所グ ]", "              [東京証券取 ] 1"},
        {"",          123456789, "123456789 [L1  ]             ", "              [L1 ] 123456789"},
        {"BYX",       123456789, "123456789 [BYX ]             ", "              [BYX] 123456789"},
        {"ARCA",      123456789, "123456789 [ARCA]             ", "              [ARC] 123456789"},
        {"DRCTEDGE",  123456789, "123456789 [DRCTEDGE]         ", "              [DRC] 123456789"},
        {name30.c_str(), 123456789, "123456789 [ABCDEFGHIJKLMNOPQ]", "              [ABC] 123456789"},
        {tokyo.c_str(), 123456789, "123456789 [東京証券取引所]   ", "              [東 ] 123456789"},
        {"",          size20, "-9223372036854775808 [L1  ]  ", "              [] -9223372036854775808"},
        {"ARCA",      size20, "-9223372036854775808 [ARCA]  ", "              [] -9223372036854775808"},
        {"DRCTEDGE",  size20, "-9223372036854775808 [DRCTED]", "              [] -9223372036854775808"},
        {name30.c_str(), size20, "-9223372036854775808 [ABCDEF]", "              [] -9223372036854775808"},
        {tokyo.c_str(), size20, "-9223372036854775808 [東京証]", "              [] -9223372036854775808"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.name << "\" " << c.size);
        FrameData frame = frame_of();
        frame.book_has_rows = true;
        // The second venue is what makes the level show venue rows at all. Its size is positive,
        // so adding it to the lowest 64-bit value cannot overflow.
        frame.bids = {level(10.00, {{c.name, c.size}, {"NSDQ", 1}})};
        frame.asks = {level(10.01, {{c.name, c.size}, {"NSDQ", 1}})};
        // A level row shifts with a long size on purpose; kept short here,
        // since only the venue rows are the subject.
        frame.bids[0].size = 500;
        // Replaces the sum worked out by level, so the level row no longer matches its venues; the
        // sizes in the venue rows come from the venues themselves.
        frame.asks[0].size = 500;

        const std::vector<Line> rows = level_rows(frame);
        // One level row and two venue rows. Row 1 belongs to the venue under test and has three
        // spans: bid half, divider, ask half.
        ASSERT_EQ(rows.size(), 3u);
        ASSERT_EQ(rows[1].size(), 3u);
        EXPECT_EQ(rows[1][0].text, c.bid_half);
        EXPECT_EQ(rows[1][2].text, c.ask_half);

        Buffer buffer(Rect{0, 0, 80, 3});
        draw_paragraph(buffer, buffer.area(), rows);
        for (int y = 0; y < 3; ++y) {
            SCOPED_TRACE(y);
            EXPECT_EQ(row_text(buffer, y, 29, 32), " │ ");
        }
        // The ask side's row ends inside its half but where the size alone
        // is too long for it.
        if (display_width(c.ask_half) > 29) {
            // With a 20-character size the ask half is 14 + 2 + 1 + 20 = 37 columns. The name must
            // then be gone completely, leaving the brackets right after the 14 blanks.
            EXPECT_EQ(rows[1][2].text.find("[]"), 14u);
        }
    }
}

TEST(LadderLinesTest, EmptyBookHasHeaderRuleAndHintsWithNoRowsBetween) {
    const FrameData frame = frame_of();
    const std::vector<Line> lines = ladder_lines(frame);
    // The rule's ┼ stands in the same column as the │ of the header and the level rows, so the two
    // strings must be changed together.
    const std::string rule = " ─────────────────────────────┼──────────────────────────────";
    // The lines are compared before drawing, so the hints are complete here, 71 columns with "q
    // quit", although a narrower box cuts them. With no rows the rule is followed at once by the
    // blank line, a Line without spans.
    EXPECT_EQ(
        lines,
        (std::vector<Line>{
            {{" AAPL L2 | Waiting for data...", bold(Color::White)}},
            {},
            {{"     Size  Bar          Price", GRAY},
             {" │ ", GRAY},
             {"Price          Bar  Size", GRAY}},
            {{rule, GRAY}},
            {},
            {{" +/- depth │ / symbol │ l luld │ c chart │ o settings │ ? help │ q quit", GRAY}},
        }));
}

}  // namespace
}  // namespace bookwatch
