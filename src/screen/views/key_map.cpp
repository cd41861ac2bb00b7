/*
 * Ties keys, with their modifiers and scopes, to actions, help text and hints in one constant
 * table. A key press is looked up from the top of the table, and the first row that fits the
 * scope, key code, character and modifiers wins. The hint lines come from the same rows, sorted by
 * their own order numbers and built once for each scope. The table never changes, so pointers to
 * its rows stay good.
 */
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
// Its empty text is what keeps a row off the hint lines.
constexpr KeyHint NO_HINT{};

using enum KeyAction;
using enum KeyModifiers;

// The help lists a scope's keys in this order: the original eight first, as
// they always were, in its box, then the views, then a replay's pace. A new
// key goes after them, so that it moves none of those lines.
constexpr KeyBinding KEY_BINDINGS[] = {
    {U"/s", Any, ChangeSymbol, LIVE, "/  s", "Change symbol", {"/ symbol", 6, LIVE}},
    {U"+=", Any, Deeper, BOTH, "+  =", "Increase depth", {"+/- depth", 5, BOTH}},
    {U"-", Any, Shallower, BOTH, "-", "Decrease depth", NO_HINT},
    {U"l", Any, ToggleLuld, LIVE, "l", "Toggle LULD bands", {"l luld", 7, LIVE}},
    {U"c", WithoutCtrl, ToggleChart, BOTH, "c", "Toggle price chart", {"c chart", 8, LIVE}},
    {U"o", Any, Settings, LIVE, "o", "Settings", {"o settings", 9, LIVE}},
    {U"?h", Any, Help, BOTH, "?  h", "This help", {"? help", 10, BOTH}},
    {U"q", WithoutCtrl, Quit, BOTH, "q", "Quit", {"q quit", 11, BOTH}},
    {U"c", CtrlAlone, Quit, BOTH, "", "", NO_HINT},
    {U"a", Plain, Cumulative, BOTH, "a", "Cumulative sizes", NO_HINT},
    {U"g", Plain, Grouping, BOTH, "g", "Group prices by ticks", NO_HINT},
    {U"v", Plain, VenueRows, BOTH, "v", "Venue rows", NO_HINT},
    {U" ", Plain, PauseScreen, LIVE, "Space", "Pause the screen", NO_HINT},
    {U"t", Plain, TradeDetail, BOTH, "t", "Trade detail", NO_HINT},
    {U" ", Plain, PauseReplay, REPLAY, "Space", "Pause the replay", {"Space pause", 1, REPLAY}},
    {U".", Plain, Step, REPLAY, ".", "One record on, paused", {". step", 2, REPLAY}},
    {U">", Plain, Faster, REPLAY, ">  <", "Faster, slower", {"> < speed", 3, REPLAY}},
    {U"<", Plain, Slower, REPLAY, "", "", NO_HINT},
    {U"]", Plain, Jump, REPLAY, "]", "Jump 10 s ahead", {"] +10 s", 4, REPLAY}},
    {U"u", CtrlNoAlt, ClearText, POPUPS, "", "", NO_HINT},
    {U"w", CtrlNoAlt, DeleteWord, POPUPS, "", "", NO_HINT},
    {U"", Any, LineUp, HELP, "", "", NO_HINT, KeyCode::Up},
    {U"", Any, LineDown, HELP, "", "", NO_HINT, KeyCode::Down},
    {U"", Any, PageUp, HELP, "", "", NO_HINT, KeyCode::PageUp},
    {U"", Any, PageDown, HELP, "", "", NO_HINT, KeyCode::PageDown},
};

// Only CtrlAlone looks at Shift; Plain lets it pass, since typing a character such as ">" may need
// it.
bool accepts(KeyModifiers modifiers, const KeyEvent& key) {
    switch (modifiers) {
        case Any:
            return true;
        case Plain:
            return !key.ctrl && !key.alt;
        case WithoutCtrl:
            return !key.ctrl;
        case CtrlAlone:
            return key.ctrl && !key.alt && !key.shift;
        case CtrlNoAlt:
            return key.ctrl && !key.alt;
    }
    return false;
}

// A hint has scopes of its own, apart from its key's: "c" works in a replay too, but its hint
// shows only live.
std::string hint_line(KeyScope scope) {
    std::vector<const KeyBinding*> hinted;
    for (const KeyBinding& binding : KEY_BINDINGS) {
        if (!binding.hint.text.empty() && applies_in(binding.hint.where, scope)) {
            hinted.push_back(&binding);
        }
    }
    // In a replay this puts "Space pause" (1) before "+/- depth" (5), though its row stands lower
    // in the table.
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
        case KeyScope::Live:
            return where.live;
        case KeyScope::Replay:
            return where.replay;
        case KeyScope::Popups:
            return where.popups;
        case KeyScope::Help:
            return where.help;
    }
    return false;
}

// Rows that share a character are told apart by scope or modifiers: Control+C fails the chart
// row's WithoutCtrl and goes on to the Quit row. Null when no row fits.
const KeyBinding* find_binding(const KeyEvent& key, KeyScope scope) {
    for (const KeyBinding& binding : KEY_BINDINGS) {
        // Characters count only for KeyCode::Char: the rows for keys such as Up have an empty set,
        // in which no character is found.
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
    // Built on the first call; the returned views point into these strings. The scope's value is
    // the index, so the lines must stand in the enumerators' order, and a scope beyond the fourth
    // would make at() throw.
    static const std::array<std::string, 4> lines{
        hint_line(KeyScope::Live), hint_line(KeyScope::Replay), hint_line(KeyScope::Popups),
        hint_line(KeyScope::Help)};
    return lines.at(static_cast<std::size_t>(scope));
}

}  // namespace bookwatch
