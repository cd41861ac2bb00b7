// What a key does in each mode: a pure function from the mode and the key to
// the next mode and one effect, which the terminal loop carries out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/saved_settings.hpp"
#include "screen/toolkit/key_event.hpp"
#include "screen/toolkit/rect.hpp"
#include "screen/views/key_map.hpp"
#include "screen/views/popups.hpp"
#include "screen/views/ui_mode.hpp"
#include "screen/views/ui_outcome.hpp"
#include "screen/views/view_options.hpp"
#include "session/replay_clock.hpp"

namespace bookwatch {

inline constexpr std::size_t SYMBOL_TEXT_LIMIT = 10;    // bytes, tested before appending
inline constexpr std::size_t SETTINGS_TEXT_LIMIT = 64;  // bytes, tested before appending

// What the keys read besides the mode.
struct KeyContext {
    std::size_t display_depth = 0;
    std::size_t max_depth = 0;
    // The settings in force, which pre-fill the settings editor; they
    // outlive the loop that reads them.
    std::string_view host;
    std::uint16_t port = 0;
    std::string_view api_key;  // empty when there is none
    ViewOptions view{};
    // The feeds come from a recording: the replay's keys work, and those of
    // the symbol, the settings and the LULD switch do nothing.
    bool replay = false;
    // The screen as the last frame drew it: how far the help scrolls.
    Rect screen{};
};

namespace key_effect {
struct None {
    friend bool operator==(const None&, const None&) = default;
};
struct SetDisplayDepth {
    std::size_t depth = 0;
    friend bool operator==(const SetDisplayDepth&, const SetDisplayDepth&) = default;
};
struct ToggleLuld {
    friend bool operator==(const ToggleLuld&, const ToggleLuld&) = default;
};
struct ToggleChart {
    friend bool operator==(const ToggleChart&, const ToggleChart&) = default;
};
struct Replay {
    ReplayCommand command;
    friend bool operator==(const Replay&, const Replay&) = default;
};
struct SetView {
    ViewOptions view;
    friend bool operator==(const SetView&, const SetView&) = default;
};
// Save these settings, then end with SettingsSaved (whose notice tells of a
// failed save).
struct SaveSettings {
    SavedSettings settings;
    friend bool operator==(const SaveSettings&, const SaveSettings&) = default;
};
struct End {
    UiOutcome outcome;
    friend bool operator==(const End&, const End&) = default;
};
}  // namespace key_effect

using KeyEffect = std::variant<key_effect::None, key_effect::SetDisplayDepth,
                               key_effect::ToggleLuld, key_effect::ToggleChart, key_effect::SetView,
                               key_effect::Replay, key_effect::SaveSettings, key_effect::End>;

struct KeyResult {
    UiMode mode;
    KeyEffect effect;
    friend bool operator==(const KeyResult&, const KeyResult&) = default;
};

KeyResult handle_key(UiMode mode, const KeyEvent& key, const KeyContext& context);

// The help moved by one of its scrolling keys' actions, from line to line or
// a screenful at a time, within `layout`.
HelpMode scroll_help(HelpMode help, KeyAction action, const HelpLayout& layout);

// The settings editor's port: an optional "+" and one or more ASCII digits
// worth at most 65535, taken as typed (no trimming).
std::optional<std::uint16_t> parse_port_text(std::string_view text);

}  // namespace bookwatch
