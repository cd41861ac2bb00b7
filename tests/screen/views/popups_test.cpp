#include "screen/views/popups.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/toolkit/widgets.hpp"
#include "support/buffer_test_kit.hpp"

namespace bookwatch {
namespace {

// An 80 × 24 screen full of dots, so a popup that leaves a cell uncleared
// shows it.
Buffer dotted(int width = 80, int height = 24) {
    Buffer buffer(Rect{0, 0, width, height});
    for (int y = 0; y < height; ++y) {
        buffer.set_string(0, y, std::string(width, '.'), fg(Color::Green), width);
    }
    return buffer;
}

// The expected screen: dots, with `rows` of the popup placed at (x, y) in
// the default style; the caller sets the colours it expects.
Buffer expected_screen(int x, int y, const std::vector<std::string>& rows, int width = 80,
                       int height = 24) {
    Buffer buffer = dotted(width, height);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        buffer.set_string(x, y + static_cast<int>(i), rows[i], Style{}, width - x);
    }
    return buffer;
}

TEST(CenteredPopup, Table) {
    struct Case {
        Rect screen;
        int width, height;
        Rect expected;
    };
    const Case cases[] = {
        {{0, 0, 80, 24}, 36, 17, {22, 3, 36, 17}}, {{0, 0, 80, 24}, 52, 11, {14, 6, 52, 11}},
        {{0, 0, 80, 24}, 34, 3, {23, 10, 34, 3}},  {{0, 0, 30, 24}, 36, 17, {0, 3, 30, 17}},
        {{0, 0, 30, 10}, 36, 17, {0, 0, 30, 10}},  {{0, 0, 81, 25}, 34, 3, {23, 11, 34, 3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(centered_popup(c.screen, c.width, c.height), c.expected);
    }
}

TEST(Popups, HelpAt80x24) {
    Buffer buffer = dotted();
    draw_help_popup(buffer, buffer.area());
    // The original eight keys, then the views' five below them: the box is
    // five rows taller than the original's 17.
    Buffer expected = expected_screen(
        22, 1,
        {
            "┌ Keybindings ─────────────────────┐", "│                                  │",
            "│  /  s    Change symbol           │", "│  +  =    Increase depth          │",
            "│  -       Decrease depth          │", "│  l       Toggle LULD bands       │",
            "│  c       Toggle price chart      │", "│  o       Settings                │",
            "│  ?  h    This help               │", "│  q       Quit                    │",
            "│  a       Cumulative sizes        │", "│  g       Group prices by ticks   │",
            "│  v       Venue rows              │", "│  Space   Pause the screen        │",
            "│  t       Trade detail            │", "│                                  │",
            "│    Press any key to close        │", "│                                  │",
            "│                                  │", "│                                  │",
            "│                                  │", "└──────────────────────────────────┘",
        });
    expected.set_style({22, 1, 36, 1}, fg(Color::Cyan));
    expected.set_style({22, 22, 36, 1}, fg(Color::Cyan));
    expected.set_style({22, 1, 1, 22}, fg(Color::Cyan));
    expected.set_style({57, 1, 1, 22}, fg(Color::Cyan));
    expected.set_style({23, 1, 13, 1}, bold(Color::Cyan));
    const int description_widths[] = {17, 18, 18, 21, 22, 12, 13, 8, 20, 25, 14, 19, 16};
    for (int i = 0; i < 13; ++i) {
        const int row = 3 + i;
        const int keys = i == 11 ? 7 : 6;  // "  Space"
        expected.set_style({23, row, keys, 1}, fg(Color::Cyan));
        expected.set_style({23 + keys, row, description_widths[i], 1}, fg(Color::White));
    }
    expected.set_style({23, 17, 26, 1}, fg(Color::Gray));
    EXPECT_EQ(buffer, expected);
}

TEST(Popups, SettingsAt80x24WithThePortFocused) {
    Buffer buffer = dotted();
    draw_settings_popup(buffer, buffer.area(), {"gw", "4002", "sëcret", SettingsField::Port});
    Buffer expected = expected_screen(14, 6,
                                      {
                                          "┌ Settings ────────────────────────────────────────┐",
                                          "│                                                  │",
                                          "│  IBKR Host  gw                                   │",
                                          "│                                                  │",
                                          "│  IBKR Port  4002_                                │",
                                          "│                                                  │",
                                          "│  API Key    ******                               │",
                                          "│                                                  │",
                                          "│  Tab: next field   Enter: save   Esc: cancel     │",
                                          "│                                                  │",
                                          "└──────────────────────────────────────────────────┘",
                                      });
    expected.set_style({14, 6, 52, 1}, fg(Color::Yellow));
    expected.set_style({14, 16, 52, 1}, fg(Color::Yellow));
    expected.set_style({14, 6, 1, 11}, fg(Color::Yellow));
    expected.set_style({65, 6, 1, 11}, fg(Color::Yellow));
    expected.set_style({15, 6, 10, 1}, bold(Color::Yellow));
    for (int row : {8, 10, 12}) {
        expected.set_style({15, row, 13, 1}, fg(Color::Gray));
    }
    expected.set_style({28, 8, 2, 1}, fg(Color::White));
    expected.set_style({28, 10, 5, 1}, fg(Color::Yellow));
    expected.set_style({28, 12, 6, 1}, fg(Color::White));
    expected.set_style({15, 14, 45, 1}, fg(Color::DarkGray));
    EXPECT_EQ(buffer, expected);
}

TEST(Popups, SettingsValuesAndFocus) {
    struct Case {
        SettingsEditMode mode;
        std::string host, port, key;  // the rows' values as shown
    };
    const Case cases[] = {
        {{"", "", "", SettingsField::ApiKey}, "", "", "_"},
        {{"h", "1", "abcde", SettingsField::Host}, "h_", "1", "*****"},
        {{"h", "1", "", SettingsField::Host}, "h_", "1", ""},
    };
    for (const Case& c : cases) {
        Buffer buffer(Rect{0, 0, 80, 24});
        draw_settings_popup(buffer, buffer.area(), c.mode);
        const auto lines = buffer.lines();
        const auto value = [&](int row) {
            const std::string line = lines[static_cast<std::size_t>(row)];
            const std::size_t start = line.find("│  ") + std::string("│  ").size() + 11;
            const std::size_t end = line.find_first_of(" │", start);
            return line.substr(start, end - start);
        };
        EXPECT_EQ(value(8), c.host);
        EXPECT_EQ(value(10), c.port);
        EXPECT_EQ(value(12), c.key);
    }
}

TEST(Popups, SymbolAt80x24) {
    Buffer buffer = dotted();
    draw_symbol_popup(buffer, buffer.area(), "");
    Buffer expected = expected_screen(23, 10,
                                      {
                                          "┌ Change Symbol ─────────────────┐",
                                          "│ Symbol: _                      │",
                                          "└────────────────────────────────┘",
                                      });
    expected.set_style({23, 10, 34, 3}, fg(Color::Yellow));
    expected.set_style({24, 11, 32, 1}, Style{});
    expected.set_style({24, 10, 15, 1}, bold(Color::Yellow));
    expected.set_style({24, 11, 11, 1}, fg(Color::White));
    EXPECT_EQ(buffer, expected);
}

// A replay's help lists its pace keys in place of the symbol, LULD and
// settings keys, which do nothing there.
TEST(Popups, ReplayHelpListsTheReplayKeys) {
    Buffer buffer = dotted();
    draw_help_popup(buffer, buffer.area(), KeyScope::replay);
    const auto lines = buffer.lines();
    const std::vector<std::string> rows(lines.begin() + 3, lines.begin() + 16);
    std::vector<std::string> keys;
    for (const std::string& row : rows) {
        keys.push_back(row.substr(22 + std::string_view("│").size(), 34));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "  +  =    Increase depth          ", "  -       Decrease depth          ",
                        "  c       Toggle price chart      ", "  ?  h    This help               ",
                        "  q       Quit                    ", "  a       Cumulative sizes        ",
                        "  g       Group prices by ticks   ", "  v       Venue rows              ",
                        "  t       Trade detail            ", "  Space   Pause the replay        ",
                        "  .       One record on, paused   ", "  >  <    Faster, slower          ",
                        "  ]       Jump 10 s ahead         "}));
}

TEST(Popups, HelpOnANarrowScreenStartsAtTheEdgeAndIsCut) {
    Buffer buffer = dotted(30, 24);
    draw_help_popup(buffer, buffer.area());
    const auto lines = buffer.lines();
    EXPECT_EQ(lines[0], std::string(30, '.'));
    EXPECT_EQ(lines[1], "┌ Keybindings ───────────────┐");
    EXPECT_EQ(lines[3], "│  /  s    Change symbol     │");
    EXPECT_EQ(lines[22], "└────────────────────────────┘");
    EXPECT_EQ(lines[23], std::string(30, '.'));
}

TEST(Popups, DrawPopupFollowsTheMode) {
    const Buffer blank(Rect{0, 0, 80, 24});
    Buffer normal = blank;
    draw_popup(normal, normal.area(), NormalMode{});
    EXPECT_EQ(normal, blank);

    Buffer symbol = blank;
    draw_popup(symbol, symbol.area(), SymbolEntryMode{"MSFT"});
    EXPECT_EQ(symbol.lines()[11],
              std::string(23, ' ') + "│ Symbol: MSFT_                  │" + std::string(23, ' '));
}

}  // namespace
}  // namespace bookwatch
