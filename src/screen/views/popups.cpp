#include "screen/views/popups.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "screen/toolkit/widgets.hpp"

namespace bookwatch {
namespace {

// The help's column: the original box's 36 columns, and the rows that its
// 22 rows hold below the empty line and above the closing three.
constexpr int HELP_COLUMN_WIDTH = 34;
constexpr int HELP_WIDTH = HELP_COLUMN_WIDTH + 2;
constexpr int HELP_HEIGHT = 22;
constexpr std::size_t HELP_COLUMN_KEYS = HELP_HEIGHT - 2 - 4;

// A box over a cleared rect with the lines inside it.
void draw_popup_box(Buffer& buffer, Rect area, std::string_view title, Color color,
                    const std::vector<Line>& lines) {
    clear_rect(buffer, area);
    const Rect content = draw_box(buffer, area, title, fg(color), bold(color));
    draw_paragraph(buffer, content, lines);
}

Line settings_line(std::string_view label, std::string value, bool focused) {
    if (focused) {
        value += "_";
    }
    return {{std::string(label), fg(Color::Gray)},
            {std::move(value), fg(focused ? Color::Yellow : Color::White)}};
}

// One asterisk per character, so the key's length shows but not the key.
std::string masked(std::string_view key) {
    const auto characters = std::count_if(key.begin(), key.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // not a continuation byte
    });
    return std::string(static_cast<std::size_t>(characters), '*');
}

// "  c       Toggle price chart": the keys from the third column, padded to
// the sixth, and the description from the eleventh.
Line help_line(const KeyBinding& binding) {
    std::string keys = "  " + std::string(binding.help_keys);
    keys.resize(std::max<std::size_t>(keys.size(), 6), ' ');
    std::string description(std::max<std::size_t>(10 - keys.size(), 1), ' ');
    description += binding.description;
    return {{std::move(keys), fg(Color::Cyan)}, {std::move(description), fg(Color::White)}};
}

}  // namespace

Rect centered_popup(Rect screen, int width, int height) {
    const int left = std::max(0, screen.width - width) / 2;
    const int top = std::max(0, screen.height - height) / 2;
    return {screen.x + left, screen.y + top, std::min(screen.width, width),
            std::min(screen.height, height)};
}

void draw_help_popup(Buffer& buffer, Rect screen, KeyScope scope,
                     std::span<const KeyBinding> bindings) {
    std::vector<Line> keys;
    for (const KeyBinding& binding : bindings) {
        if (!binding.help_keys.empty() && applies_in(binding.where, scope)) {
            keys.push_back(help_line(binding));
        }
    }
    // The box keeps its size while its column has room, so a new key moves
    // none of the lines above it; past HELP_COLUMN_KEYS the rest go to a
    // second column, top-aligned with the first.
    const bool two_columns = keys.size() > HELP_COLUMN_KEYS;
    const auto first_column_end =
        keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), HELP_COLUMN_KEYS));
    std::vector<Line> lines{{}};
    lines.insert(lines.end(), keys.begin(), first_column_end);
    lines.push_back({});
    lines.push_back({{"    Press any key to close", fg(Color::Gray)}});
    lines.push_back({});
    const Rect area = centered_popup(
        screen, two_columns ? HELP_WIDTH + HELP_COLUMN_WIDTH : HELP_WIDTH, HELP_HEIGHT);
    draw_popup_box(buffer, area, " Keybindings ", Color::Cyan, lines);
    if (two_columns && area.width > HELP_COLUMN_WIDTH + 2) {
        const Rect second{area.x + 1 + HELP_COLUMN_WIDTH, area.y + 2,
                          area.width - 2 - HELP_COLUMN_WIDTH, area.height - 3};
        draw_paragraph(buffer, second, std::vector<Line>(first_column_end, keys.end()));
    }
}

void draw_help_popup(Buffer& buffer, Rect screen, KeyScope scope) {
    draw_help_popup(buffer, screen, scope, key_bindings());
}

void draw_settings_popup(Buffer& buffer, Rect screen, const SettingsEditMode& settings) {
    const auto focused = [&](SettingsField field) { return settings.focus == field; };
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
    draw_popup_box(buffer, centered_popup(screen, 52, 11), " Settings ", Color::Yellow, lines);
}

void draw_symbol_popup(Buffer& buffer, Rect screen, std::string_view symbol_text) {
    const std::vector<Line> lines{
        {{" Symbol: " + std::string(symbol_text) + "_ ", fg(Color::White)}},
    };
    draw_popup_box(buffer, centered_popup(screen, 34, 3), " Change Symbol ", Color::Yellow, lines);
}

void draw_popup(Buffer& buffer, Rect screen, const UiMode& mode, KeyScope scope) {
    if (std::holds_alternative<HelpMode>(mode)) {
        draw_help_popup(buffer, screen, scope);
    } else if (const auto* settings = std::get_if<SettingsEditMode>(&mode)) {
        draw_settings_popup(buffer, screen, *settings);
    } else if (const auto* symbol = std::get_if<SymbolEntryMode>(&mode)) {
        draw_symbol_popup(buffer, screen, symbol->symbol_text);
    }
}

}  // namespace bookwatch
