#include "screen/views/key_map.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace bookwatch {
namespace {

constexpr KeyScopes LIVE{.live = true};
constexpr KeyScopes REPLAY{.replay = true};
constexpr KeyScopes BOTH{.live = true, .replay = true};
constexpr KeyScopes POPUPS{.popups = true};
constexpr KeyScopes HELP{.help = true};
constexpr KeyHint NO_HINT{};

using enum KeyAction;
using enum KeyModifiers;

// The help lists a scope's keys in this order: the original eight first, as
// they always were, in its box, then the views, then a replay's pace. A new
// key goes after them, so that it moves none of those lines.
constexpr KeyBinding KEY_BINDINGS[] = {
    {U"/s", any, change_symbol, LIVE, "/  s", "Change symbol", {"/ symbol", 6, LIVE}},
    {U"+=", any, deeper, BOTH, "+  =", "Increase depth", {"+/- depth", 5, BOTH}},
    {U"-", any, shallower, BOTH, "-", "Decrease depth", NO_HINT},
    {U"l", any, toggle_luld, LIVE, "l", "Toggle LULD bands", {"l luld", 7, LIVE}},
    {U"c", without_ctrl, toggle_chart, BOTH, "c", "Toggle price chart", {"c chart", 8, LIVE}},
    {U"o", any, settings, LIVE, "o", "Settings", {"o settings", 9, LIVE}},
    {U"?h", any, help, BOTH, "?  h", "This help", {"? help", 10, BOTH}},
    {U"q", without_ctrl, quit, BOTH, "q", "Quit", {"q quit", 11, BOTH}},
    {U"c", ctrl_alone, quit, BOTH, "", "", NO_HINT},
    {U"a", plain, cumulative, BOTH, "a", "Cumulative sizes", NO_HINT},
    {U"g", plain, grouping, BOTH, "g", "Group prices by ticks", NO_HINT},
    {U"v", plain, venue_rows, BOTH, "v", "Venue rows", NO_HINT},
    {U" ", plain, pause_screen, LIVE, "Space", "Pause the screen", NO_HINT},
    {U"t", plain, trade_detail, BOTH, "t", "Trade detail", NO_HINT},
    {U" ", plain, pause_replay, REPLAY, "Space", "Pause the replay", {"Space pause", 1, REPLAY}},
    {U".", plain, step, REPLAY, ".", "One record on, paused", {". step", 2, REPLAY}},
    {U">", plain, faster, REPLAY, ">  <", "Faster, slower", {"> < speed", 3, REPLAY}},
    {U"<", plain, slower, REPLAY, "", "", NO_HINT},
    {U"]", plain, jump, REPLAY, "]", "Jump 10 s ahead", {"] +10 s", 4, REPLAY}},
    {U"u", ctrl_no_alt, clear_text, POPUPS, "", "", NO_HINT},
    {U"w", ctrl_no_alt, delete_word, POPUPS, "", "", NO_HINT},
    {U"", any, line_up, HELP, "", "", NO_HINT, KeyCode::Up},
    {U"", any, line_down, HELP, "", "", NO_HINT, KeyCode::Down},
    {U"", any, page_up, HELP, "", "", NO_HINT, KeyCode::PageUp},
    {U"", any, page_down, HELP, "", "", NO_HINT, KeyCode::PageDown},
};

bool accepts(KeyModifiers modifiers, const KeyEvent& key) {
    switch (modifiers) {
        case any:
            return true;
        case plain:
            return !key.ctrl && !key.alt;
        case without_ctrl:
            return !key.ctrl;
        case ctrl_alone:
            return key.ctrl && !key.alt && !key.shift;
        case ctrl_no_alt:
            return key.ctrl && !key.alt;
    }
    return false;
}

std::string hint_line(KeyScope scope) {
    std::vector<const KeyBinding*> hinted;
    for (const KeyBinding& binding : KEY_BINDINGS) {
        if (!binding.hint.text.empty() && applies_in(binding.hint.where, scope)) {
            hinted.push_back(&binding);
        }
    }
    std::stable_sort(hinted.begin(), hinted.end(), [](const KeyBinding* a, const KeyBinding* b) {
        return a->hint.order < b->hint.order;
    });
    std::string line;
    for (const KeyBinding* binding : hinted) {
        line += line.empty() ? " " : " │ ";
        line += binding->hint.text;
    }
    return line;
}

}  // namespace

std::span<const KeyBinding> key_bindings() {
    return KEY_BINDINGS;
}

bool applies_in(const KeyScopes& where, KeyScope scope) {
    switch (scope) {
        case KeyScope::live:
            return where.live;
        case KeyScope::replay:
            return where.replay;
        case KeyScope::popups:
            return where.popups;
        case KeyScope::help:
            return where.help;
    }
    return false;
}

const KeyBinding* find_binding(const KeyEvent& key, KeyScope scope) {
    for (const KeyBinding& binding : KEY_BINDINGS) {
        if (applies_in(binding.where, scope) && binding.code == key.code &&
            (key.code != KeyCode::Char ||
             binding.chars.find(key.ch) != std::u32string_view::npos) &&
            accepts(binding.modifiers, key)) {
            return &binding;
        }
    }
    return nullptr;
}

std::string_view key_hints(KeyScope scope) {
    static const std::array<std::string, 4> lines{
        hint_line(KeyScope::live), hint_line(KeyScope::replay), hint_line(KeyScope::popups),
        hint_line(KeyScope::help)};
    return lines.at(static_cast<std::size_t>(scope));
}

}  // namespace bookwatch
