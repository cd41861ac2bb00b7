// The key map: every key of the main screen, of the text popups and of the
// help, with what it does, where it works, its line in the help and its place
// on the hint line. The key handler, the help popup and the hint line all read it,
// so a new key is one row here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "screen/toolkit/key_event.hpp"

namespace bookwatch {

enum class KeyAction : std::uint8_t {
    Deeper,
    Shallower,
    ChangeSymbol,
    Help,
    ToggleLuld,
    ToggleChart,
    Settings,
    Quit,
    Cumulative,
    Grouping,
    VenueRows,
    PauseScreen,
    TradeDetail,
    PauseReplay,
    Step,
    Faster,
    Slower,
    Jump,
    ClearText,
    DeleteWord,
    LineUp,
    LineDown,
    PageUp,
    PageDown,
};

// Which modifiers a key may be held with and still act.
enum class KeyModifiers : std::uint8_t {
    Any,          // not looked at
    Plain,        // neither Control nor Alt
    WithoutCtrl,  // anything but Control
    CtrlAlone,    // Control, and neither Alt nor Shift
    CtrlNoAlt,    // Control, and not Alt
};

// Where a key works: on the live main screen, on a replay's, in the text
// popups (the symbol box and the settings editor), in the help.
enum class KeyScope : std::uint8_t { Live, Replay, Popups, Help };

struct KeyScopes {
    bool live = false;
    bool replay = false;
    bool popups = false;
    bool help = false;
};

// A key's entry on the main screen's hint line, which lists the entries in
// `order`; none when `text` is empty.
struct KeyHint {
    std::string_view text;
    int order = 0;
    KeyScopes where;
};

struct KeyBinding {
    std::u32string_view chars;  // for a character key, the characters that trigger it, as typed
    KeyModifiers modifiers = KeyModifiers::Any;
    KeyAction action = KeyAction::Quit;
    KeyScopes where;
    // The help's line: the keys as shown and what they do; none when empty
    // (a key that shares the line of the row before it).
    std::string_view help_keys;
    std::string_view description;
    KeyHint hint;
    KeyCode code = KeyCode::Char;  // a key other than a character: Up, Page Down, ...
};

std::span<const KeyBinding> key_bindings();

bool applies_in(const KeyScopes& where, KeyScope scope);

// The binding of a key in `scope` held with its modifiers, if it has one.
const KeyBinding* find_binding(const KeyEvent& key, KeyScope scope);

// The main screen's line of key hints in `scope`.
std::string_view key_hints(KeyScope scope);

}  // namespace bookwatch
