/*
 * Draws modal boxes over whatever the buffer already holds. draw_popup picks a drawer by the
 * alternative the mode holds; the drawer builds styled lines, gets its rect from centered_popup
 * and hands both to draw_popup_box. No state is kept between calls, so the text shown comes from
 * the arguments and the fixed key tables. Box heights are worked out from the number of lines, so
 * a line added to the settings or symbol box needs a larger height too.
 */
#include "ui/popups.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "ui/widgets.hpp"

namespace bookwatch {
namespace {

// A box over a cleared rect with the lines inside it.
void draw_popup_box(Buffer& buffer, Rect area, std::string_view title, Color color,
                    const std::vector<Line>& lines) {
    // The order matters: clearing after draw_box would wipe the border, and draw_paragraph needs
    // the content rect that draw_box returns.
    clear_rect(buffer, area);
    const Rect content = draw_box(buffer, area, title, fg(color), bold(color));
    draw_paragraph(buffer, content, lines);
}

// The focused field is marked twice, by a trailing "_" as cursor and by yellow text. `value` is
// the function's own copy, so the cursor never gets into the edited setting.
Line settings_line(std::string_view label, std::string value, bool focused) {
    if (focused) {
        value += "_";
    }
    return {{std::string(label), fg(Color::Gray)},
            {std::move(value), fg(focused ? Color::Yellow : Color::White)}};
}

// One asterisk per character, so the key's length shows but not the key.
std::string masked(std::string_view key) {
    // Counts only the bytes that start a UTF-8 character: "é" is C3 A9, where C3 counts and A9
    // does not, giving one asterisk.
    const auto characters = std::count_if(key.begin(), key.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // not a continuation byte
    });
    return std::string(static_cast<std::size_t>(characters), '*');
}

}  // namespace

Rect centered_popup(Rect screen, int width, int height) {
    // The clamp to 0 keeps a popup larger than the screen from starting left of it. An odd spare
    // column goes to the right: width 36 on 81 columns leaves 45, so 22 left and 23 right.
    const int left = std::max(0, screen.width - width) / 2;
    const int top = std::max(0, screen.height - height) / 2;
    return {screen.x + left, screen.y + top, std::min(screen.width, width),
            std::min(screen.height, height)};
}

void draw_help_popup(Buffer& buffer, Rect screen, HelpKeys keys) {
    struct Binding {
        const char* keys;
        const char* description;
    };
    // Key text and the leading spaces of the description add up to ten columns, which lines the
    // descriptions up; "  Space" is one longer, so its description has one space less.
    static constexpr Binding live_bindings[] = {
        {"  /  s", "    Change symbol"},
        {"  +  =", "    Increase depth"},
        {"  -   ", "    Decrease depth"},
        {"  l   ", "    Toggle LULD bands"},
        {"  c   ", "    Toggle price chart"},
        {"  o   ", "    Settings"},
        {"  ?  h", "    This help"},
        {"  q   ", "    Quit"},
        // The views beyond the original keys, below them.
        {"  a   ", "    Cumulative sizes"},
        {"  g   ", "    Group prices by ticks"},
        {"  v   ", "    Venue rows"},
        {"  Space", "   Pause the screen"},
        {"  t   ", "    Trade detail"},
    };
    // A replay has no symbol, settings or LULD switch of its own to change;
    // it has its pace.
    static constexpr Binding replay_bindings[] = {
        {"  +  =", "    Increase depth"},
        {"  -   ", "    Decrease depth"},
        {"  c   ", "    Toggle price chart"},
        {"  ?  h", "    This help"},
        {"  q   ", "    Quit"},
        {"  a   ", "    Cumulative sizes"},
        {"  g   ", "    Group prices by ticks"},
        {"  v   ", "    Venue rows"},
        {"  t   ", "    Trade detail"},
        {"  Space", "   Pause the replay"},
        {"  .   ", "    One record on, paused"},
        {"  >  <", "    Faster, slower"},
        {"  ]   ", "    Jump 10 s ahead"},
    };
    // A span drops the array length from the type, so the two tables may differ in size.
    const std::span<const Binding> bindings = keys == HelpKeys::replay
                                                  ? std::span<const Binding>(replay_bindings)
                                                  : std::span<const Binding>(live_bindings);
    // The original box held its eight keys with three rows to spare.
    const int height = 17 + static_cast<int>(bindings.size()) - 8;
    // The inner braces make one empty line, the blank row above the keys. With 13 bindings the
    // height is 17 + 13 - 8 = 22.
    std::vector<Line> lines{{}};
    for (const Binding& binding : bindings) {
        lines.push_back({{binding.keys, fg(Color::Cyan)}, {binding.description, fg(Color::White)}});
    }
    lines.push_back({});
    lines.push_back({{"    Press any key to close", fg(Color::Gray)}});
    lines.push_back({});
    draw_popup_box(buffer, centered_popup(screen, 36, height), " Keybindings ", Color::Cyan, lines);
}

void draw_settings_popup(Buffer& buffer, Rect screen, const SettingsEditMode& settings) {
    const auto focused = [&](SettingsField field) { return settings.focus == field; };
    // The key is masked before settings_line adds the cursor, so the "_" stays visible after the
    // asterisks.
    const std::vector<Line> lines{
        {},
        settings_line("  IBKR Host  ", settings.host_text, focused(SettingsField::Host)),
        {},
        settings_line("  IBKR Port  ", settings.port_text, focused(SettingsField::Port)),
        {},
        settings_line("  API Key    ", masked(settings.api_key_text), focused(SettingsField::ApiKey)),
        {},
        {{"  Tab: next field   Enter: save   Esc: cancel", fg(Color::DarkGray)}},
        {},
    };
    // 11 rows are the nine lines above plus the two border rows.
    draw_popup_box(buffer, centered_popup(screen, 52, 11), " Settings ", Color::Yellow, lines);
}

void draw_symbol_popup(Buffer& buffer, Rect screen, std::string_view symbol_text) {
    // The cursor is unconditional because this box has a single field.
    const std::vector<Line> lines{
        {{" Symbol: " + std::string(symbol_text) + "_ ", fg(Color::White)}},
    };
    draw_popup_box(buffer, centered_popup(screen, 34, 3), " Change Symbol ", Color::Yellow, lines);
}

// A mode that holds none of these three alternatives draws nothing. `keys` matters only to the
// help.
void draw_popup(Buffer& buffer, Rect screen, const UiMode& mode, HelpKeys keys) {
    if (std::holds_alternative<HelpMode>(mode)) {
        draw_help_popup(buffer, screen, keys);
    } else if (const auto* settings = std::get_if<SettingsEditMode>(&mode)) {
        draw_settings_popup(buffer, screen, *settings);
    } else if (const auto* symbol = std::get_if<SymbolEntryMode>(&mode)) {
        draw_symbol_popup(buffer, screen, symbol->symbol_text);
    }
}

}  // namespace bookwatch
