/*
 * Maps one key press and the current mode to the next mode and a single effect, which is data for
 * the caller to carry out; nothing here changes shared state. handle_key picks the handler by the
 * mode, and in normal mode during a replay the replay's keys are looked at before the ordinary
 * ones. Modes are passed by value and moved through the handlers, so the text typed into a popup
 * lives only in its mode and is gone once a handler returns NormalMode.
 */
#include "ui/key_handling.hpp"

#include <string>
#include <utility>

#include "common/decimal.hpp"
#include "common/text.hpp"
#include "core/price_grouping.hpp"

namespace bookwatch {
namespace {

using namespace key_effect;

KeyResult stay(UiMode mode) {
    return {std::move(mode), None{}};
}

// The view with one setting changed; a key held with Control or Alt does
// nothing.
template <class Change>
KeyResult change_view(const KeyEvent& key, const KeyContext& context, Change change) {
    if (key.ctrl || key.alt) {
        return stay(NormalMode{});
    }
    // The change is made to a copy of the context's options, and SetView carries the whole set, so
    // the other settings go back as the context had them.
    ViewOptions view = context.view;
    change(view);
    return {NormalMode{}, SetView{view}};
}

// A replay's own keys; nothing for the others. With Control or Alt held, a
// key does nothing.
std::optional<KeyResult> replay_key(const KeyEvent& key) {
    const auto command = [&key](ReplayCommand command) {
        return key.ctrl || key.alt ? stay(NormalMode{}) : KeyResult{NormalMode{}, Replay{command}};
    };
    switch (key.ch) {
        // Comes ahead of normal_key's own space, so during a replay the space pauses the replay
        // and leaves the view's `paused` as it is.
        case U' ':
            return command(ReplayCommand::toggle_pause);
        case U'.':
            return command(ReplayCommand::step);
        case U'>':
            return command(ReplayCommand::faster);
        case U'<':
            return command(ReplayCommand::slower);
        case U']':
            return command(ReplayCommand::jump);
        // In normal_key these would open the symbol entry or the settings editor, or toggle LULD.
        // An engaged result that does nothing stops them here; nullopt would let them through.
        case U'/':
        case U's':
        case U'o':
        case U'l':
            return stay(NormalMode{});
        default:
            return std::nullopt;
    }
}

KeyResult normal_key(const KeyEvent& key, const KeyContext& context) {
    if (key.code != KeyCode::Char) {
        return stay(NormalMode{});
    }
    if (context.replay) {
        if (auto result = replay_key(key)) {
            return std::move(*result);
        }
    }
    switch (key.ch) {
        case U'a':
            return change_view(key, context, [](ViewOptions& v) { v.cumulative = !v.cumulative; });
        case U'g':
            return change_view(key, context,
                               [](ViewOptions& v) { v.grouping = next_grouping(v.grouping); });
        case U'v':
            return change_view(key, context, [](ViewOptions& v) { v.venue_rows = !v.venue_rows; });
        case U' ':
            return change_view(key, context, [](ViewOptions& v) { v.paused = !v.paused; });
        case U't':
            return change_view(key, context,
                               [](ViewOptions& v) { v.trade_detail = !v.trade_detail; });
        case U'+':
        case U'=':
            // With max_depth 20, a depth of 19 becomes 20, and at 20 the key does nothing.
            if (context.display_depth < context.max_depth) {
                return {NormalMode{}, SetDisplayDepth{context.display_depth + 1}};
            }
            return stay(NormalMode{});
        case U'-':
            // A depth of 2 becomes 1 and stays there, so the key never asks for a depth of 0.
            if (context.display_depth >= 2) {
                return {NormalMode{}, SetDisplayDepth{context.display_depth - 1}};
            }
            return stay(NormalMode{});
        case U'/':
        case U's':
            return stay(SymbolEntryMode{});
        case U'?':
        case U'h':
            return stay(HelpMode{});
        case U'l':
            return {NormalMode{}, ToggleLuld{}};
        case U'c':
            if (!key.ctrl) {
                return {NormalMode{}, ToggleChart{}};
            }
            // Control alone quits; with further modifiers the key does nothing.
            if (!key.alt && !key.shift) {
                return {NormalMode{}, End{Quit{}}};
            }
            return stay(NormalMode{});
        case U'o':
            // The editor starts from the context's values, the port as decimal text, so Enter
            // without an edit saves what is in use.
            return stay(SettingsEditMode{context.host, std::to_string(context.port),
                                         context.api_key, SettingsField::Host});
        case U'q':
            if (!key.ctrl) {
                return {NormalMode{}, End{Quit{}}};
            }
            return stay(NormalMode{});
        default:
            return stay(NormalMode{});
    }
}

// A key that types its character: none held with Control or Alt, so that no
// shortcut leaves a letter behind in a text (unseen, in a masked one).
bool types_character(const KeyEvent& key) {
    return key.code == KeyCode::Char && !key.ctrl && !key.alt;
}

// The keys that edit a text field as on a shell's command line: Backspace
// removes the last character, Control-U the whole text, Control-W the last
// word. True when `key` was one of them.
bool edit_text(std::string& text, const KeyEvent& key) {
    // Tested before the modifiers, so Backspace held with Alt also removes one character. An empty
    // text still counts as handled.
    if (key.code == KeyCode::Backspace) {
        pop_last_character(text);
        return true;
    }
    // Control-U arrives from the key decoder as the letter with `ctrl` set: byte 21 gives 'a' +
    // 20, which is 'u'.
    if (key.code != KeyCode::Char || !key.ctrl || key.alt) {
        return false;
    }
    if (key.ch == U'u') {
        text.clear();
        return true;
    }
    if (key.ch == U'w') {
        pop_last_word(text);
        return true;
    }
    return false;
}

KeyResult symbol_key(SymbolEntryMode mode, const KeyEvent& key) {
    // Editing keys go first, because Control-U and Control-W are also KeyCode::Char and would end
    // in the case below, which ignores them.
    if (edit_text(mode.symbol_text, key)) {
        return stay(std::move(mode));
    }
    switch (key.code) {
        case KeyCode::Char:
            // The limit counts bytes and is checked before the character is added, so a four-byte
            // character typed one byte below it ends three bytes above it.
            if (types_character(key) && mode.symbol_text.size() < SYMBOL_TEXT_LIMIT) {
                if (key.ch >= U'a' && key.ch <= U'z') {
                    mode.symbol_text += static_cast<char>(key.ch - U'a' + U'A');
                } else {
                    mode.symbol_text += key.text;
                }
            }
            return stay(std::move(mode));
        case KeyCode::Enter: {
            // Spaces are accepted while typing and trimmed only here, so " aapl" gives "AAPL"; a
            // text of nothing but white space closes the popup without a switch.
            std::string symbol = to_upper(trim_white_space(mode.symbol_text));
            if (symbol.empty()) {
                return stay(NormalMode{});
            }
            return {NormalMode{}, End{SwitchSymbol{std::move(symbol)}}};
        }
        case KeyCode::Esc:
            return stay(NormalMode{});
        default:
            return stay(std::move(mode));
    }
}

// The reference points into `mode`, so it must not be used after `mode` has been moved from.
std::string& focused_text(SettingsEditMode& mode) {
    switch (mode.focus) {
        case SettingsField::Host:
            return mode.host_text;
        case SettingsField::Port:
            return mode.port_text;
        case SettingsField::ApiKey:
            break;
    }
    return mode.api_key_text;
}

// A blank field becomes an absent setting, not an empty string. The result is a copy because
// `trimmed` only views the caller's text.
std::optional<std::string> trimmed_or_absent(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

KeyResult settings_key(SettingsEditMode mode, const KeyEvent& key) {
    if (edit_text(focused_text(mode), key)) {
        return stay(std::move(mode));
    }
    switch (key.code) {
        case KeyCode::Char: {
            std::string& text = focused_text(mode);
            if (types_character(key) && text.size() < SETTINGS_TEXT_LIMIT) {
                text += key.text;
            }
            return stay(std::move(mode));
        }
        case KeyCode::Tab:
            mode.focus = mode.focus == SettingsField::Host   ? SettingsField::Port
                         : mode.focus == SettingsField::Port ? SettingsField::ApiKey
                                                             : SettingsField::Host;
            return stay(std::move(mode));
        case KeyCode::BackTab:
            mode.focus = mode.focus == SettingsField::Host     ? SettingsField::ApiKey
                         : mode.focus == SettingsField::ApiKey ? SettingsField::Port
                                                               : SettingsField::Host;
            return stay(std::move(mode));
        case KeyCode::Enter: {
            // Checked before anything is built: a port that does not parse keeps the editor open
            // with all three texts as typed.
            const std::optional<std::uint16_t> port = parse_port_text(mode.port_text);
            if (!port) {
                return stay(std::move(mode));
            }
            SavedSettings settings{.host = trimmed_or_absent(mode.host_text),
                                   .port = port,
                                   .api_key = trimmed_or_absent(mode.api_key_text)};
            return {NormalMode{}, SaveSettings{std::move(settings)}};
        }
        case KeyCode::Esc:
            return stay(NormalMode{});
        default:
            return stay(std::move(mode));
    }
}

}  // namespace

// The result type bounds the port to 0 to 65535; nullopt is what makes Enter in the settings
// editor do nothing.
std::optional<std::uint16_t> parse_port_text(std::string_view text) {
    return parse_decimal<std::uint16_t>(text);
}

KeyResult handle_key(UiMode mode, const KeyEvent& key, const KeyContext& context) {
    // Any key closes the help and is used up by that: 'q' here returns to normal mode and does not
    // quit.
    if (std::holds_alternative<HelpMode>(mode)) {
        return stay(NormalMode{});
    }
    if (auto* symbol = std::get_if<SymbolEntryMode>(&mode)) {
        return symbol_key(std::move(*symbol), key);
    }
    if (auto* settings = std::get_if<SettingsEditMode>(&mode)) {
        return settings_key(std::move(*settings), key);
    }
    return normal_key(key, context);
}

}  // namespace bookwatch
