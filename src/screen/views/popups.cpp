/*
 * Draws the popup of the current mode over what the buffer already holds. draw_popup picks a
 * drawing function by the mode; that builds its lines and ends in draw_popup_box, which clears the
 * rectangle, frames it and writes them. The help first gathers the bindings listed for the scope,
 * then has help_layout place them in one box or two. Nothing is kept between calls, so the scroll
 * position arrives with the mode and is limited again on each draw.
 */
#include "screen/views/popups.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "screen/toolkit/text_width.hpp"
#include "screen/toolkit/widgets.hpp"

namespace bookwatch {
namespace {

// The key-bindings box, and the second box's least height.
constexpr int HELP_WIDTH = 36;
constexpr int HELP_HEIGHT = 17;
// The box's lines around its keys: an empty line above them, and below them
// an empty line, how to close it and another empty line.
constexpr std::size_t HELP_LINES_ABOVE = 1;
constexpr std::size_t HELP_LINES_BELOW = 3;

// A box over a cleared rect with the lines inside it.
void draw_popup_box(Buffer& buffer, Rect area, std::string_view title, Color color,
                    const std::vector<Line>& lines) {
    clear_rect(buffer, area);
    const Rect content = draw_box(buffer, area, title, fg(color), bold(color));
    draw_paragraph(buffer, content, lines);
}

// `value` is a copy, so the cursor added here never reaches the settings being edited. The API key
// arrives already masked, so its cursor still shows as an underscore.
Line settings_line(std::string_view label, std::string value, bool focused) {
    if (focused) {
        value += "_";
    }
    return {{std::string(label), fg(Color::Gray)},
            {std::move(value), fg(focused ? Color::Yellow : Color::White)}};
}

// One asterisk per character, so the key's length shows but not the key.
std::string masked(std::string_view key) {
    // In UTF-8 the bytes after a character's first have the top bits 10: "é" is C3 A9, and A9 & C0
    // is 80, so only C3 counts and gives one asterisk.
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

bool has_help_line(const KeyBinding& binding, KeyScope scope) {
    return !binding.help_keys.empty() && applies_in(binding.where, scope);
}

// A help box whose `lines` show from line `top`; its bottom border tells
// which way more of them lie.
void draw_scrolled_box(Buffer& buffer, Rect area, std::string_view title,
                       const std::vector<Line>& lines, std::size_t top) {
    // `top` must not pass the end of `lines`; draw_help_popup sees to that by limiting it to
    // last_top, which never exceeds the line count.
    const std::vector<Line> shown(lines.begin() + static_cast<std::ptrdiff_t>(top), lines.end());
    draw_popup_box(buffer, area, title, Color::Cyan, shown);
    const bool above = top > 0;
    const bool below = shown.size() > static_cast<std::size_t>(inner(area).height);
    const std::string mark = std::string(" ") + (above ? "↑" : "") + (below ? "↓" : "") + " more ";
    const int width = display_width(mark);
    // On the bottom border, one "─" before the corner, where it fits.
    if ((above || below) && area.height >= 2 && area.width >= width + 4) {
        buffer.set_string(area.right() - 2 - width, area.bottom() - 1, mark, fg(Color::Cyan),
                          width);
    }
}

}  // namespace

Rect centered_popup(Rect screen, int width, int height) {
    // An odd remainder goes to the right or the bottom: 17 rows on a screen of 24 leave 7, so 3
    // above and 4 below. The max keeps a smaller screen from giving a negative offset.
    const int left = std::max(0, screen.width - width) / 2;
    const int top = std::max(0, screen.height - height) / 2;
    return {screen.x + left, screen.y + top, std::min(screen.width, width),
            std::min(screen.height, height)};
}

// Uses the same test as draw_help_popup, so help_layout given this count describes the layout that
// is drawn, with its true scroll limit.
std::size_t help_key_count(KeyScope scope, std::span<const KeyBinding> bindings) {
    return static_cast<std::size_t>(std::count_if(
        bindings.begin(), bindings.end(),
        [scope](const KeyBinding& binding) { return has_help_line(binding, scope); }));
}

HelpLayout help_layout(Rect screen, std::size_t key_count) {
    HelpLayout layout;
    layout.box = centered_popup(screen, HELP_WIDTH, HELP_HEIGHT);
    const std::size_t box_keys = std::min(key_count, HELP_BOX_KEYS);
    const std::size_t more_keys = key_count - box_keys;
    // The second box: an empty line and the keys, then a blank row.
    const std::size_t more_lines = HELP_LINES_ABOVE + more_keys;
    // The 3 are the blank row and the two borders. 20 keys leave 12 for this box, so 13 lines ask
    // for 16 rows and get the least, 17; 24 keys ask for 20.
    const int more_height = std::max(HELP_HEIGHT, static_cast<int>(more_lines) + 3);
    const Rect beside{layout.box.right(), layout.box.y, HELP_WIDTH,
                      std::min(more_height, screen.bottom() - layout.box.y)};
    // The first box stays centred, so the second needs a screen of at least 107 columns: (107 -
    // 36) / 2 = 35 on the left, then twice 36.
    if (more_keys > 0 && beside.right() <= screen.right() && inner(beside).height > 0) {
        layout.more = beside;
        layout.lines = more_lines;
        layout.rows = static_cast<std::size_t>(inner(beside).height);
    } else {
        // With 12 keys and no room beside, this is 1 + 8 + 3 + 4 = 16 lines for 15 rows, so
        // last_top is 1.
        layout.lines = HELP_LINES_ABOVE + box_keys + HELP_LINES_BELOW + more_keys;
        layout.rows = static_cast<std::size_t>(inner(layout.box).height);
    }
    return layout;
}

void draw_help_popup(Buffer& buffer, Rect screen, KeyScope scope,
                     std::span<const KeyBinding> bindings, std::size_t top) {
    std::vector<Line> keys;
    for (const KeyBinding& binding : bindings) {
        if (has_help_line(binding, scope)) {
            keys.push_back(help_line(binding));
        }
    }
    const HelpLayout layout = help_layout(screen, keys.size());
    // The mode's `top` can lie past the last useful line, as when the screen has grown since it
    // was set, and the slice in draw_scrolled_box needs it in range.
    top = std::min(top, layout.last_top());
    const auto box_end =
        keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), HELP_BOX_KEYS));
    std::vector<Line> lines{{}};
    lines.insert(lines.end(), keys.begin(), box_end);
    lines.push_back({});
    lines.push_back({{"    Press any key to close", fg(Color::Gray)}});
    lines.push_back({});
    // The lines of the scrolling box must match what help_layout counted in layout.lines: a line
    // added to it here has to be counted there too, or the last one cannot be reached.
    if (layout.more.is_empty()) {
        lines.insert(lines.end(), box_end, keys.end());
        draw_scrolled_box(buffer, layout.box, " Keybindings ", lines, top);
        return;
    }
    draw_popup_box(buffer, layout.box, " Keybindings ", Color::Cyan, lines);
    std::vector<Line> more{{}};
    more.insert(more.end(), box_end, keys.end());
    draw_scrolled_box(buffer, layout.more, " More keys ", more, top);
}

void draw_help_popup(Buffer& buffer, Rect screen, KeyScope scope, std::size_t top) {
    draw_help_popup(buffer, screen, scope, key_bindings(), top);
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
    // Nine lines and two borders make up the 11 rows, so another line needs a taller box.
    draw_popup_box(buffer, centered_popup(screen, 52, 11), " Settings ", Color::Yellow, lines);
}

void draw_symbol_popup(Buffer& buffer, Rect screen, std::string_view symbol_text) {
    const std::vector<Line> lines{
        {{" Symbol: " + std::string(symbol_text) + "_ ", fg(Color::White)}},
    };
    draw_popup_box(buffer, centered_popup(screen, 34, 3), " Change Symbol ", Color::Yellow, lines);
}

void draw_popup(Buffer& buffer, Rect screen, const UiMode& mode, KeyScope scope) {
    if (const auto* help = std::get_if<HelpMode>(&mode)) {
        draw_help_popup(buffer, screen, scope, help->top);
    } else if (const auto* settings = std::get_if<SettingsEditMode>(&mode)) {
        draw_settings_popup(buffer, screen, *settings);
    } else if (const auto* symbol = std::get_if<SymbolEntryMode>(&mode)) {
        draw_symbol_popup(buffer, screen, symbol->symbol_text);
    }
}

}  // namespace bookwatch
