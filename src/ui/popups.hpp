// The popups drawn over the main screen: key bindings, the settings editor
// and the change-symbol box. Each clears its rectangle first, so nothing of
// the main screen shows through.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/buffer.hpp"
#include "ui/rect.hpp"
#include "ui/ui_mode.hpp"

namespace bookwatch {

// A w × h rect centred on `screen`, cut to it; a screen smaller than the
// request puts the popup at its edge.
Rect centered_popup(Rect screen, int width, int height);

// Which keys the help lists: a replay's differ.
enum class HelpKeys : std::uint8_t { live, replay };

void draw_help_popup(Buffer& buffer, Rect screen, HelpKeys keys = HelpKeys::live);
void draw_settings_popup(Buffer& buffer, Rect screen, const SettingsEditMode& settings);
void draw_symbol_popup(Buffer& buffer, Rect screen, std::string_view symbol_text);

// The popup of `mode`, if it has one.
void draw_popup(Buffer& buffer, Rect screen, const UiMode& mode, HelpKeys keys = HelpKeys::live);

}  // namespace bookwatch
