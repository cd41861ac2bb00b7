/*
 * Draws the help, settings and symbol popups into in-memory buffers and compares the result with
 * hand-made screens. The full-screen tests start from a dotted background, draw one popup, build
 * the expected picture from text rows, lay the colours over it and compare whole buffers, so text,
 * colours and the cells around the popup are checked together. Other tests read back only the text
 * of chosen rows. The pictures spell out the key list by hand, while the scrolling test builds its
 * lines from the key bindings, so a changed binding can need edits in the former only.
 */
#include "screen/views/popups.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/toolkit/widgets.hpp"
#include "screen_test_kit.hpp"
#include "support/buffer_test_kit.hpp"

namespace bookwatch {
namespace {

// An 80 × 24 screen full of dots, so a popup that leaves a cell uncleared
// shows it.
Buffer dotted(int width = 80, int height = 24) {
    Buffer buffer(Rect{0, 0, width, height});
    for (int y = 0; y < height; ++y) {
        // The dots are green, so a popup that replaces the text but leaves the old colour behind
        // also differs from the expected screen.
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
        // The default style replaces the green of the dots under the popup. The limit of width - x
        // ends a row at the screen's right edge.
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
    // The space left over is halved and rounded down: 80 - 36 = 44 gives x = 22, and 24 - 17 = 7
    // gives y = 3. A popup larger than the screen shrinks to it on that axis and starts at 0, as
    // 36 columns on a 30-column screen do.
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
    // The last argument is the first help line to show. The box is 17 rows high, which leaves 15
    // inside its borders: an empty line, eight keys, three lines about closing, and room for three
    // more keys.
    draw_help_popup(buffer, buffer.area(), KeyScope::Live, 0);
    // The box of eight keys, then the views' keys in its blank rows, the rest
    // below them, out of sight.
    Buffer expected = expected_screen(22, 3,
                                      {
                                          "┌ Keybindings ─────────────────────┐",
                                          "│                                  │",
                                          "│  /  s    Change symbol           │",
                                          "│  +  =    Increase depth          │",
                                          "│  -       Decrease depth          │",
                                          "│  l       Toggle LULD bands       │",
                                          "│  c       Toggle price chart      │",
                                          "│  o       Settings                │",
                                          "│  ?  h    This help               │",
                                          "│  q       Quit                    │",
                                          "│                                  │",
                                          "│    Press any key to close        │",
                                          "│                                  │",
                                          "│  a       Cumulative sizes        │",
                                          "│  g       Group prices by ticks   │",
                                          "│  v       Venue rows              │",
                                          "└───────────────────────── ↓ more ─┘",
                                      });
    // The border is coloured as four strips, and the title after them, because it lies on the top
    // strip and its bold style has to win there.
    expected.set_style({22, 3, 36, 1}, fg(Color::Cyan));
    expected.set_style({22, 19, 36, 1}, fg(Color::Cyan));
    expected.set_style({22, 3, 1, 17}, fg(Color::Cyan));
    expected.set_style({57, 3, 1, 17}, fg(Color::Cyan));
    expected.set_style({23, 3, 13, 1}, bold(Color::Cyan));
    // Each width is the description plus the four spaces before it, since the key part covers just
    // six cells from column 23: "Change symbol" is 13 letters, so 17. Changing a description in
    // the picture means changing its width here.
    const int description_widths[] = {17, 18, 18, 21, 22, 12, 13, 8};
    for (int i = 0; i < 8; ++i) {
        expected.set_style({23, 5 + i, 6, 1}, fg(Color::Cyan));
        expected.set_style({29, 5 + i, description_widths[i], 1}, fg(Color::White));
    }
    // Row 14 is the box's row 11, and 26 is four spaces plus the 22 characters of the closing
    // line.
    expected.set_style({23, 14, 26, 1}, fg(Color::Gray));
    const int more_widths[] = {20, 25, 14};
    for (int i = 0; i < 3; ++i) {
        expected.set_style({23, 16 + i, 6, 1}, fg(Color::Cyan));
        expected.set_style({29, 16 + i, more_widths[i], 1}, fg(Color::White));
    }
    expected.set_style({49, 19, 6, 1}, fg(Color::Cyan));
    EXPECT_EQ(buffer, expected);
}

TEST(Popups, SettingsAt80x24WithThePortFocused) {
    Buffer buffer = dotted();
    // The key has six characters but seven bytes in UTF-8, because of its ë. Six stars therefore
    // show that the mask counts characters, not bytes.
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
    // A label with its margins fills 13 cells from column 15, so the values start at column 28.
    for (int row : {8, 10, 12}) {
        expected.set_style({15, row, 13, 1}, fg(Color::Gray));
    }
    expected.set_style({28, 8, 2, 1}, fg(Color::White));
    // Five cells, not four: the cursor mark after the focused value shares its yellow.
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
    // Only the focused field ends in the cursor mark. An empty key shows the mark alone when
    // focused and nothing otherwise.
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
            // Offsets here are bytes, and the border character takes three of them, so its length
            // is measured rather than counted as one. The 11 skips the label and its padding, as
            // in "IBKR Host  ".
            const std::size_t start = line.find("│  ") + std::string("│  ").size() + 11;
            // The search stops at a space or at any single byte of the border character, so the
            // values in the table must contain neither. For an empty value, start already is on a
            // space and the result is an empty string.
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
    // The order matters: the whole box turns yellow, then its inside goes back to the default,
    // which leaves only the border coloured. The title and the text are laid on after that.
    expected.set_style({23, 10, 34, 3}, fg(Color::Yellow));
    expected.set_style({24, 11, 32, 1}, Style{});
    expected.set_style({24, 10, 15, 1}, bold(Color::Yellow));
    // The white run covers the ten cells of the prompt with its cursor, and one blank cell after
    // them.
    expected.set_style({24, 11, 11, 1}, fg(Color::White));
    EXPECT_EQ(buffer, expected);
}

// The rows inside `box`'s side borders, from its row `first` to `end`.
std::vector<std::string> rows_inside(const Buffer& buffer, Rect box, int first, int end) {
    std::vector<std::string> rows;
    for (int row = first; row < end; ++row) {
        // Rows count from the box's top border, which is row 0, and `end` is not included. A box
        // 36 columns wide gives rows of 34.
        rows.push_back(row_text(buffer, box.y + row, box.x + 1, box.right() - 1));
    }
    return rows;
}

// A replay's help lists its pace keys in place of the symbol, LULD and
// settings keys, which do nothing there: its first eight in the box, the
// others beside it.
TEST(Popups, ReplayHelpListsTheReplayKeys) {
    Buffer buffer = dotted(120, 40);
    draw_help_popup(buffer, buffer.area(), KeyScope::Replay, 0);
    // The layout is asked for the same area and key count as the drawing, to learn where both
    // boxes lie.
    const HelpLayout layout =
        help_layout(buffer.area(), help_key_count(KeyScope::Replay, key_bindings()));
    // Without a second box the rows read below would mean nothing, so the test stops here.
    ASSERT_FALSE(layout.more.is_empty());
    // Row 0 is the border and row 1 is empty, so rows 2 to 9 hold the first eight keys. Rows 2 to
    // 6 of the second box hold the other five, 13 in all.
    std::vector<std::string> keys = rows_inside(buffer, layout.box, 2, 10);
    for (const std::string& row : rows_inside(buffer, layout.more, 2, 7)) {
        keys.push_back(row);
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
    draw_help_popup(buffer, buffer.area(), KeyScope::Live, 0);
    const auto lines = buffer.lines();
    EXPECT_EQ(lines[2], std::string(30, '.'));
    EXPECT_EQ(lines[3], "┌ Keybindings ───────────────┐");
    EXPECT_EQ(lines[5], "│  /  s    Change symbol     │");
    EXPECT_EQ(lines[14], "│    Press any key to close  │");
    // The hint is placed from the right end of the border, so it stays whole on a box cut from 36
    // to 30 columns, while the key lines lose their right end.
    EXPECT_EQ(lines[19], "└─────────────────── ↓ more ─┘");
    EXPECT_EQ(lines[20], std::string(30, '.'));
}

// The help's lines at 80x24, where every key follows in the one box: an empty
// line, the first eight keys, an empty line, how to close it, an empty line,
// then the other keys; a key's line is its keys from column 2 and what it does
// from column 10.
std::vector<std::string> help_box_lines(KeyScope scope) {
    std::vector<std::string> keys;
    for (const KeyBinding& binding : key_bindings()) {
        // Bindings without help text for their keys get no line, and neither do those that don't
        // apply in this scope.
        if (applies_in(binding.where, scope) && !binding.help_keys.empty()) {
            std::string line = "  " + std::string(binding.help_keys);
            // resize pads a short line with spaces, but would also cut a longer one. It counts
            // bytes, so bytes and columns agree only while the keys and descriptions are plain
            // ASCII.
            line.resize(10, ' ');
            line += binding.description;
            line.resize(34, ' ');
            keys.push_back(line);
        }
    }
    const std::string blank(34, ' ');
    std::vector<std::string> lines{blank};
    // At least eight keys must apply in the scope, or begin() + 8 would run past the end of the
    // list.
    lines.insert(lines.end(), keys.begin(), keys.begin() + 8);
    lines.insert(lines.end(), {blank, "    Press any key to close        ", blank});
    lines.insert(lines.end(), keys.begin() + 8, keys.end());
    return lines;
}

// Scrolled to its end, the box shows its last key on its last row and says
// that more lies above; a line past the end shows the same.
TEST(Popups, HelpScrolledToItsEnd) {
    const std::vector<std::string> expected = help_box_lines(KeyScope::Live);
    const HelpLayout layout =
        help_layout(Rect{0, 0, 80, 24}, help_key_count(KeyScope::Live, key_bindings()));
    // At 80 columns there is no room for a second box, so the remaining keys can be reached only
    // by scrolling.
    ASSERT_TRUE(layout.more.is_empty());
    const std::size_t last = layout.last_top();
    // The box shows 15 lines, so the last useful top line is the line count less 15: with 14 keys
    // there would be 18 lines and a last top of 3. Stopping on a mismatch also keeps the iterator
    // sum below within the list.
    ASSERT_EQ(last + 15, expected.size());
    // The second value lies far past the end and has to be held back to the last top line.
    for (const std::size_t top : {last, last + 97}) {
        SCOPED_TRACE(top);
        Buffer buffer = dotted();
        draw_help_popup(buffer, buffer.area(), KeyScope::Live, top);
        const std::vector<std::string> rows = rows_inside(buffer, layout.box, 1, 16);
        EXPECT_EQ(rows, std::vector<std::string>(
                            expected.begin() + static_cast<std::ptrdiff_t>(last), expected.end()));
        const auto lines = buffer.lines();
        // The dots on both sides show that scrolling neither moves nor widens the box.
        EXPECT_EQ(
            lines[3],
            "......................┌ Keybindings ─────────────────────┐......................");
        EXPECT_EQ(
            lines[19],
            "......................└───────────────────────── ↑ more ─┘......................");
    }
}

TEST(Popups, DrawPopupFollowsTheMode) {
    const Buffer blank(Rect{0, 0, 80, 24});
    Buffer normal = blank;
    draw_popup(normal, normal.area(), NormalMode{}, KeyScope::Live);
    // In normal mode there is no popup, so the buffer must come back unchanged.
    EXPECT_EQ(normal, blank);

    Buffer symbol = blank;
    draw_popup(symbol, symbol.area(), SymbolEntryMode{"MSFT"}, KeyScope::Live);
    // The box is three rows high and starts at row 10, so its text is on row 11. It is 34 columns
    // wide, which leaves 23 blank ones on either side of 80. The cursor mark follows the letters
    // typed so far.
    EXPECT_EQ(symbol.lines()[11],
              std::string(23, ' ') + "│ Symbol: MSFT_                  │" + std::string(23, ' '));
}

}  // namespace
}  // namespace bookwatch
