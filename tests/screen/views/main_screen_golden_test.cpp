// Whole screens as the terminal loop renders them, at the sizes where the
// layout changes, compared cell by cell (text and style) with golden files.
//
// After an intended change of the screen, rewrite the golden files with
//   BOOKWATCH_UPDATE_GOLDEN=1 build/asan/tests/screen/views/main_screen_golden_test
// and read their diff before committing it.
//
// Each case has two files in tests/screen/views/golden/: <case>.txt holds the text of
// each screen row followed by "¶" (so trailing spaces show), <case>.styles
// one letter per cell: '.' default, k black, r red, n green, y yellow,
// b blue, m magenta, c cyan, g gray, d dark gray, w white; upper case when
// bold; '?' anything else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "book/price_grouping.hpp"
#include "screen/views/key_map.hpp"
#include "screen/views/popups.hpp"
#include "screen/views/render_frame.hpp"
#include "screen_test_kit.hpp"
#include "support/book_of_levels.hpp"
#include "support/buffer_test_kit.hpp"

namespace bookwatch {
namespace {

constexpr std::string_view ROW_END = "¶";

char golden_style_letter(Style style) {
    struct Letter {
        Color color;
        char letter;
    };
    static constexpr Letter LETTERS[] = {
        {Color::Default, '.'}, {Color::Black, 'k'},    {Color::Red, 'r'},     {Color::Green, 'n'},
        {Color::Yellow, 'y'},  {Color::Blue, 'b'},     {Color::Magenta, 'm'}, {Color::Cyan, 'c'},
        {Color::Gray, 'g'},    {Color::DarkGray, 'd'}, {Color::White, 'w'},
    };
    for (const Letter& entry : LETTERS) {
        if (entry.color == style.fg) {
            if (!style.bold) {
                return entry.letter;
            }
            return entry.letter == '.' ? '?' : static_cast<char>(std::toupper(entry.letter));
        }
    }
    return '?';
}

std::vector<std::string> text_rows(const Buffer& buffer) {
    std::vector<std::string> rows = buffer.lines();
    for (std::string& row : rows) {
        row += ROW_END;
    }
    return rows;
}

std::vector<std::string> golden_style_rows(const Buffer& buffer) {
    const Rect area = buffer.area();
    std::vector<std::string> rows;
    for (int y = area.y; y < area.bottom(); ++y) {
        std::string row;
        for (int x = area.x; x < area.right(); ++x) {
            row += golden_style_letter(buffer.at(x, y).style);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::vector<std::string>> read_rows(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<std::string> rows;
    for (std::string row; std::getline(in, row);) {
        rows.push_back(std::move(row));
    }
    return rows;
}

void write_rows(const std::string& path, const std::vector<std::string>& rows) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& row : rows) {
        out << row << '\n';
    }
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

bool updating_goldens() {
    const char* update = std::getenv("BOOKWATCH_UPDATE_GOLDEN");
    return update != nullptr && std::string_view(update) == "1";
}

// Compares `got` with the golden file at `path` and names the first row that
// differs; rewrites the file instead when BOOKWATCH_UPDATE_GOLDEN=1.
void expect_golden(const std::string& path, const std::vector<std::string>& got) {
    if (updating_goldens()) {
        write_rows(path, got);
        return;
    }
    const std::optional<std::vector<std::string>> expected = read_rows(path);
    ASSERT_TRUE(expected.has_value())
        << "no golden file " << path << " (BOOKWATCH_UPDATE_GOLDEN=1 writes it)";
    const std::size_t rows = std::max(expected->size(), got.size());
    for (std::size_t y = 0; y < rows; ++y) {
        const std::string want = y < expected->size() ? (*expected)[y] : "(no row)";
        const std::string have = y < got.size() ? got[y] : "(no row)";
        if (want != have) {
            ADD_FAILURE() << path << ": row " << y << " differs\n  expected: " << want
                          << "\n  got:      " << have;
            return;
        }
    }
}

// One screen with everything on it: connected, a book of five levels a side
// with venue rows (names long and short), contract, statistics, volume,
// LULD bands, a tape and a price history.
struct Market {
    FrameData base = frame_of();

    Market() {
        base.symbol = "AAPL";
        base.contract = ContractInfo{"Apple Inc", "Technology", "Computers"};
        TradeTape tape;
        const double prices[] = {189.50, 189.52, 189.51, 189.55, 189.55, 189.49, 189.47,
                                 189.50, 189.53, 189.56, 189.58, 189.54, 189.52, 189.57};
        const char* venues[] = {"NSDQ", "ARCA", "", "DRCTEDGE", "BYX", "IEX", "EDGX"};
        int second = 0;
        for (int round = 0; round < 3; ++round) {
            for (std::size_t i = 0; i < std::size(prices); ++i, ++second) {
                const std::string time =
                    fmt::format("10:{:02}:{:02}", 30 + second / 60, second % 60);
                const Aggressor aggressors[] = {Aggressor::Buyer, Aggressor::Seller,
                                                Aggressor::Unknown};
                tape.push_back({time, prices[i], 100 + 25 * (second % 9),
                                venues[second % std::size(venues)], aggressors[second % 3]});
                base.price_history.push_back(prices[i] + 0.01 * round);
            }
        }
        base.trade_tape = all_trades(tape);
    }

    // Venues largest first, as the book gives them.
    FrameData frame(bool chart) const {
        FrameData frame = base;
        frame.book_has_rows = true;
        frame.display_depth = 5;
        frame.update_count = 48'213;
        // Live: 1912 data messages in the last second, the last 200 ms ago.
        frame.now = SteadyTime(std::chrono::hours(1000));
        frame.l2_link = LinkHealth{.connected = true,
                                   .last_data = frame.now - std::chrono::milliseconds(200),
                                   .rate = 1912.0};
        frame.spread = 0.01;
        frame.best_bid = 189.55;
        frame.best_ask = 189.56;
        frame.bids = {
            level(189.55, {{"DRCTEDGE", 1100}, {"NSDQ", 300}, {"", 200}}),
            level(189.54, {{"ARCA", 900}}),
            level(189.53, {{"BYX", 200}, {"IEX", 150}}),
            level(189.52, {{"EDGX", 2500}}),
            level(189.50, {{"MEMX", 40}}),
        };
        frame.asks = {
            level(189.56, {{"", 400}, {"BYX", 200}}),
            level(189.57, {{"DRCTEDGE", 1800}, {"NSDQ", 300}}),
            level(189.58, {{"ARCA", 750}}),
            level(189.60, {{"IEX", 100}}),
            level(189.61, {{"EDGX", 3100}}),
        };
        frame.stats = StatsSnapshot{.z_score = 1.23,
                                    .pressure = 1.45,
                                    .cumulative_delta = -120.5,
                                    .upticks = 12,
                                    .downticks = 7};
        set_market_lines(frame);
        frame.chart_enabled = chart;
        return frame;
    }

    static PriceLevel level(double price, std::vector<Contributor> venues) {
        PriceLevel out{.contributors = std::move(venues), .price = price, .size = 0};
        for (const Contributor& venue : out.contributors) {
            out.size += venue.size;
        }
        return out;
    }
};

struct GoldenCase {
    const char* name;  // the golden files' base name
    int width;
    int height;
    bool chart;
    bool help;
    const char* notice = "";
    ViewOptions view{};
};

void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.name;
}

class MainScreenGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(MainScreenGoldenTest, MatchesTheGoldenScreen) {
    const GoldenCase& c = GetParam();
    const Market market;
    Buffer buffer(Rect{0, 0, c.width, c.height});
    const UiMode mode = c.help ? UiMode{HelpMode{}} : UiMode{NormalMode{}};
    FrameData frame = market.frame(c.chart);
    // The ladder's view, applied as the terminal loop applies it.
    frame.view = c.view;
    if (c.view.grouping > 1) {
        frame.bids =
            testing::book_levels(frame.bids, Side::Bid, c.view.grouping, frame.display_depth);
        frame.asks =
            testing::book_levels(frame.asks, Side::Ask, c.view.grouping, frame.display_depth);
    }
    if (c.view.cumulative) {
        accumulate_sizes(frame.bids);
        accumulate_sizes(frame.asks);
    }
    render_frame(buffer, buffer.area(), frame, mode, c.notice);

    const std::string base = std::string(BOOKWATCH_GOLDEN_DIR) + "/" + c.name;
    expect_golden(base + ".txt", text_rows(buffer));
    expect_golden(base + ".styles", golden_style_rows(buffer));
}

const char* const SAVE_FAILED = " Settings not saved: HOME is not set ";
constexpr ViewOptions CUMULATIVE{.cumulative = true};
constexpr ViewOptions GROUPED{.grouping = 5};
constexpr ViewOptions NO_VENUES{.venue_rows = false};
constexpr ViewOptions PAUSED{.paused = true};
constexpr ViewOptions TRADE_DETAIL{.trade_detail = true};
constexpr ViewOptions EVERY_VIEW{
    .cumulative = true, .grouping = 25, .venue_rows = false, .paused = true, .trade_detail = true};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sizes, MainScreenGoldenTest, ::testing::Values(
    // The 65/35 split, as it always was.
    GoldenCase{"200x60", 200, 60, false, false},
    GoldenCase{"200x60_chart", 200, 60, true, false},
    GoldenCase{"200x60_help", 200, 60, false, true},
    GoldenCase{"200x60_chart_help", 200, 60, true, true},
    GoldenCase{"120x40", 120, 40, false, false},
    GoldenCase{"120x40_chart", 120, 40, true, false},
    GoldenCase{"120x40_help", 120, 40, false, true},
    GoldenCase{"120x40_chart_help", 120, 40, true, true},
    GoldenCase{"120x40_notice", 120, 40, false, false, SAVE_FAILED},
    // The ladder's views, one at a time and all together.
    GoldenCase{"120x40_cumulative", 120, 40, false, false, "", CUMULATIVE},
    GoldenCase{"120x40_grouped", 120, 40, false, false, "", GROUPED},
    GoldenCase{"120x40_no_venues", 120, 40, false, false, "", NO_VENUES},
    GoldenCase{"120x40_paused", 120, 40, false, false, "", PAUSED},
    GoldenCase{"120x40_every_view_help", 120, 40, true, true, "", EVERY_VIEW},
    GoldenCase{"120x40_trade_detail", 120, 40, false, false, "", TRADE_DETAIL},
    // No room for the right column beside the whole ladder: the ladder box
    // takes the whole width.
    GoldenCase{"80x24", 80, 24, false, false},
    GoldenCase{"80x24_chart", 80, 24, true, false},
    GoldenCase{"80x24_help", 80, 24, false, true},
    GoldenCase{"80x24_chart_help", 80, 24, true, true},
    GoldenCase{"80x24_notice", 80, 24, false, false, SAVE_FAILED},
    GoldenCase{"80x24_cumulative", 80, 24, false, false, "", CUMULATIVE},
    GoldenCase{"80x24_grouped", 80, 24, false, false, "", GROUPED},
    GoldenCase{"80x24_no_venues", 80, 24, false, false, "", NO_VENUES},
    GoldenCase{"80x24_paused", 80, 24, false, false, "", PAUSED},
    GoldenCase{"80x24_every_view", 80, 24, false, false, SAVE_FAILED, EVERY_VIEW},
    // The smallest main screen.
    GoldenCase{"64x12", 64, 12, false, false},
    GoldenCase{"64x12_chart", 64, 12, true, false},
    GoldenCase{"64x12_help", 64, 12, false, true},
    GoldenCase{"64x12_chart_help", 64, 12, true, true},
    // Too small: the one line, no popup, no notice.
    GoldenCase{"40x10", 40, 10, false, false},
    GoldenCase{"40x10_chart_help_notice", 40, 10, true, true, SAVE_FAILED}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });
// clang-format on

// The help covers its boxes and nothing else: round them the main screen
// shows as it does without the help.
TEST(MainScreenHelpTest, CoversItsBoxesAndNothingElse) {
    const Market market;
    for (const Rect screen :
         {Rect{0, 0, 64, 12}, Rect{0, 0, 80, 24}, Rect{0, 0, 120, 40}, Rect{0, 0, 200, 60}}) {
        SCOPED_TRACE(::testing::Message() << screen.width << "x" << screen.height);
        const FrameData frame = market.frame(true);
        Buffer plain(screen);
        render_frame(plain, screen, frame, NormalMode{}, "");
        Buffer help(screen);
        render_frame(help, screen, frame, HelpMode{}, "");
        const HelpLayout layout =
            help_layout(screen, help_key_count(KeyScope::Live, key_bindings()));
        EXPECT_EQ(layout.box, centered_popup(screen, 36, 17));
        int differing = 0;
        for (int y = 0; y < screen.height; ++y) {
            for (int x = 0; x < screen.width; ++x) {
                if (!layout.box.contains(x, y) && !layout.more.contains(x, y) &&
                    (help.at(x, y).symbol != plain.at(x, y).symbol ||
                     help.at(x, y).style != plain.at(x, y).style)) {
                    ++differing;
                }
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

// The colours the goldens carry, checked here on their own, so a rewrite of
// the goldens cannot take a wrong one in unnoticed.
TEST(MainScreenColoursTest, StatusLineLadderAndTooSmallLine) {
    const Market market;
    Buffer screen(Rect{0, 0, 80, 24});
    render_frame(screen, screen.area(), market.frame(false), NormalMode{}, "");
    // " AAPL L2 | Depth: 5 | Spread: $0.0100 | Updates: 48213", bold white.
    const std::string status = " AAPL L2 | Depth: 5 | Spread: $0.0100 | Updates: 48213";
    EXPECT_EQ(row_text(screen, 1, 1, 1 + static_cast<int>(status.size())), status);
    for (int x = 1; x <= static_cast<int>(status.size()); ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(screen.at(x, 1).style, bold(Color::White));
    }
    // The first level row: the ask size whole and red, the box's border gray.
    const int row = 9;
    EXPECT_EQ(row_text(screen, row, 33, 61), "189.56   ██         600     ");
    for (int x = 53; x < 61; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(screen.at(x, row).style, fg(Color::Red));
    }
    EXPECT_EQ(screen.at(79, row).symbol, "│");
    EXPECT_EQ(screen.at(79, row).style, fg(Color::Gray));

    Buffer small(Rect{0, 0, 58, 20});
    render_frame(small, small.area(), market.frame(false), HelpMode{}, SAVE_FAILED);
    EXPECT_EQ(row_text(small, 10, 10, 48), "terminal too small: 58×20 (need 64×12)");
    for (int x = 10; x < 48; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(small.at(x, 10).style, fg(Color::Yellow));
    }
}

}  // namespace
}  // namespace bookwatch
