/*
 * Turns one key press into the next UI mode plus an effect for the caller to carry out; nothing
 * here applies a change itself. handle_key picks the handler by the current mode: help, symbol
 * entry, settings or the main screen. The main screen and the help look keys up in the key map
 * under their scope and act on the binding found. The two text popups offer a key to edit_text
 * first and only then look at its code. Text typed so far lives in the mode, which is passed in by
 * value and handed back in the result.
 */
#include "screen/views/key_handling.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/decimal.hpp"
#include "base/text.hpp"
#include "book/price_grouping.hpp"
#include "screen/views/key_map.hpp"

namespace bookwatch {
namespace {

using namespace key_effect;

// The mode given need not be the current one: opening the help or a popup also goes through here,
// as it has no effect to carry out.
KeyResult stay(UiMode mode) {
    return {std::move(mode), None{}};
}

// The view with one setting changed.
template <class Change>
KeyResult change_view(const KeyContext& context, Change change) {
    // The change is made on a copy and the whole view is sent, so the other settings travel along
    // with their present values.
    ViewOptions view = context.view;
    change(view);
    return {NormalMode{}, SetView{view}};
}

KeyResult replay(ReplayCommand command) {
    return {NormalMode{}, Replay{command}};
}

// What a main-screen key's action does; the key map has already matched
// the key and its modifiers.
KeyResult act(KeyAction action, const KeyContext& context) {
    switch (action) {
        case KeyAction::Deeper:
            // At the maximum depth the key is accepted but has no effect.
            if (context.display_depth < context.max_depth) {
                return {NormalMode{}, SetDisplayDepth{context.display_depth + 1}};
            }
            break;
        case KeyAction::Shallower:
            // A depth of 2 still goes down to 1; at 1 the key does nothing, so this key cannot
            // bring the depth to 0.
            if (context.display_depth >= 2) {
                return {NormalMode{}, SetDisplayDepth{context.display_depth - 1}};
            }
            break;
        case KeyAction::ChangeSymbol:
            return stay(SymbolEntryMode{});
        case KeyAction::Help:
            return stay(HelpMode{});
        case KeyAction::ToggleLuld:
            return {NormalMode{}, ToggleLuld{}};
        case KeyAction::ToggleChart:
            return {NormalMode{}, ToggleChart{}};
        case KeyAction::Settings:
            // The popup starts from copies of the current settings, so leaving it with Esc
            // discards the edits without having to undo anything.
            return stay(SettingsEditMode{std::string(context.host), std::to_string(context.port),
                                         std::string(context.api_key), SettingsField::Host});
        case KeyAction::Quit:
            return {NormalMode{}, End{Quit{}}};
        case KeyAction::Cumulative:
            return change_view(context, [](ViewOptions& v) { v.cumulative = !v.cumulative; });
        case KeyAction::Grouping:
            return change_view(context,
                               [](ViewOptions& v) { v.grouping = next_grouping(v.grouping); });
        case KeyAction::VenueRows:
            return change_view(context, [](ViewOptions& v) { v.venue_rows = !v.venue_rows; });
        case KeyAction::PauseScreen:
            return change_view(context, [](ViewOptions& v) { v.paused = !v.paused; });
        case KeyAction::TradeDetail:
            return change_view(context, [](ViewOptions& v) { v.trade_detail = !v.trade_detail; });
        case KeyAction::PauseReplay:
            return replay(ReplayCommand::TogglePause);
        case KeyAction::Step:
            return replay(ReplayCommand::Step);
        case KeyAction::Faster:
            return replay(ReplayCommand::Faster);
        case KeyAction::Slower:
            return replay(ReplayCommand::Slower);
        case KeyAction::Jump:
            return replay(ReplayCommand::Jump);
        // Actions used by the text popups and the help; on the main screen they change nothing.
        case KeyAction::ClearText:
        case KeyAction::DeleteWord:
        case KeyAction::LineUp:
        case KeyAction::LineDown:
        case KeyAction::PageUp:
        case KeyAction::PageDown:
            break;
    }
    return stay(NormalMode{});
}

// Used both to look up main-screen keys and to count the keys the help lists, so that the two
// agree on live or replay.
KeyScope screen_scope(const KeyContext& context) {
    return context.replay ? KeyScope::Replay : KeyScope::Live;
}

KeyResult normal_key(const KeyEvent& key, const KeyContext& context) {
    const KeyBinding* binding = find_binding(key, screen_scope(context));
    return binding ? act(binding->action, context) : stay(NormalMode{});
}

// The help's scrolling keys move it while some of it is out of sight; any
// other key closes it, and so do they when all of it shows.
KeyResult help_key(HelpMode help, const KeyEvent& key, const KeyContext& context) {
    const KeyBinding* binding = find_binding(key, KeyScope::Help);
    // Worked out anew for each key from the current screen, so scrolling follows a change of the
    // screen's size.
    const HelpLayout layout =
        help_layout(context.screen, help_key_count(screen_scope(context), key_bindings()));
    // The null test also guards the use of binding->action below.
    if (binding == nullptr || layout.last_top() == 0) {
        return stay(NormalMode{});
    }
    return stay(scroll_help(help, binding->action, layout));
}

// A key that types its character: none held with Control or Alt, so that no
// shortcut leaves a letter behind in a text (unseen, in a masked one).
bool types_character(const KeyEvent& key) {
    return key.code == KeyCode::Char && !key.ctrl && !key.alt;
}

// The keys that edit a text field as on a shell's command line: Backspace
// removes the last character, and the popups' keys of the key map the whole
// text or its last word. True when `key` was one of them.
bool edit_text(std::string& text, const KeyEvent& key) {
    if (key.code == KeyCode::Backspace) {
        pop_last_character(text);
        return true;
    }
    // A popup binding with some other action falls through to false, and the caller goes on to
    // handle the key by its code.
    const KeyBinding* binding = find_binding(key, KeyScope::Popups);
    if (binding != nullptr && binding->action == KeyAction::ClearText) {
        text.clear();
        return true;
    }
    if (binding != nullptr && binding->action == KeyAction::DeleteWord) {
        pop_last_word(text);
        return true;
    }
    return false;
}

KeyResult symbol_key(SymbolEntryMode mode, const KeyEvent& key) {
    // Has to come before the switch: an editing shortcut made of a character with Control would
    // otherwise end in the Char case and be ignored.
    if (edit_text(mode.symbol_text, key)) {
        return stay(std::move(mode));
    }
    switch (key.code) {
        case KeyCode::Char:
            // The limit is compared with the size in bytes before the key's text is added. A key
            // that fails either test is swallowed and leaves the popup as it is.
            if (types_character(key) && mode.symbol_text.size() < SYMBOL_TEXT_LIMIT) {
                // Only the letters a to z are shifted here, for example 'b' - 'a' + 'A' gives 'B';
                // other characters are added as the key's own text.
                if (key.ch >= U'a' && key.ch <= U'z') {
                    mode.symbol_text += static_cast<char>(key.ch - U'a' + U'A');
                } else {
                    mode.symbol_text += key.text;
                }
            }
            return stay(std::move(mode));
        case KeyCode::Enter: {
            std::string symbol = to_upper(trim_white_space(mode.symbol_text));
            // Enter on an empty or blank text works like Esc: the popup closes and no switch is
            // asked for.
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

// Gives a reference into `mode` itself, so an edit through it is already part of the mode that is
// returned. It must not be used once that mode has been moved from.
std::string& focused_text(SettingsEditMode& mode) {
    switch (mode.focus) {
        case SettingsField::Host:
            return mode.host_text;
        case SettingsField::Port:
            return mode.port_text;
        case SettingsField::ApiKey:
            break;
    }
    // Reached for ApiKey; it stands after the switch so that every path returns a reference.
    return mode.api_key_text;
}

std::optional<std::string> trimmed_or_absent(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    // A blank field is saved as absent, not as an empty string.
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
            // All three fields take any typed character, the port included; whether the port is a
            // number is checked only on Enter.
            if (types_character(key) && text.size() < SETTINGS_TEXT_LIMIT) {
                text += key.text;
            }
            return stay(std::move(mode));
        }
        case KeyCode::Tab:
            // Tab goes round Host, Port, ApiKey and back to Host; BackTab below takes the same
            // ring in reverse.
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
            const std::optional<std::uint16_t> port = parse_port_text(mode.port_text);
            // Without a valid port nothing is saved, and the popup stays open with all its text so
            // that it can be corrected. The port text is parsed as typed, while the other two are
            // trimmed first.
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

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
    return parse_decimal<std::uint16_t>(text);
}

HelpMode scroll_help(HelpMode help, KeyAction action, const HelpLayout& layout) {
    const std::size_t last = layout.last_top();
    // At least one line, so that the page keys still move when the layout has no rows.
    const std::size_t page = std::max<std::size_t>(layout.rows, 1);
    // The stored position may lie beyond the end of the present layout. With top 12 and last 5,
    // scrolling starts from 5, so LineUp leads to 4 at once.
    std::size_t top = std::min(help.top, last);
    switch (action) {
        case KeyAction::LineUp:
            // Takes away 0 when already at the top, as an unsigned value would wrap round below 0.
            top -= std::min<std::size_t>(top, 1);
            break;
        case KeyAction::LineDown:
            top = std::min(top + 1, last);
            break;
        case KeyAction::PageUp:
            top -= std::min(top, page);
            break;
        case KeyAction::PageDown:
            // With top 8, a page of 10 and last 12 this stops at 12, so the last page stays full.
            top = std::min(top + page, last);
            break;
        // Other actions do not scroll, but the position returned is still the clamped one.
        default:
            break;
    }
    return HelpMode{top};
}

KeyResult handle_key(UiMode mode, const KeyEvent& key, const KeyContext& context) {
    if (const auto* help = std::get_if<HelpMode>(&mode)) {
        return help_key(*help, key, context);
    }
    // Taken by non-const pointer so that the typed text can be moved out of `mode`, which is not
    // read again afterwards.
    if (auto* symbol = std::get_if<SymbolEntryMode>(&mode)) {
        return symbol_key(std::move(*symbol), key);
    }
    if (auto* settings = std::get_if<SettingsEditMode>(&mode)) {
        return settings_key(std::move(*settings), key);
    }
    // What remains is the normal mode, which carries no data, so only the key and the context are
    // passed on.
    return normal_key(key, context);
}

}  // namespace bookwatch
