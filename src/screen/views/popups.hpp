// The popups drawn over the main screen: key bindings, the settings editor
// and the change-symbol box. Each clears its rectangle first, so nothing of
// the main screen shows through.
#pragma once

#include <span>
#include <string_view>

#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/rect.hpp"
#include "screen/views/key_map.hpp"
#include "screen/views/ui_mode.hpp"

namespace bookwatch {

// A w × h rect centred on `screen`, cut to it; a screen smaller than the
// request puts the popup at its edge.
Rect centered_popup(Rect screen, int width, int height);

// The help: the bindings of the key map that work in `scope`, in its order.
void draw_help_popup(Buffer& buffer, Rect screen, KeyScope scope = KeyScope::live);
void draw_help_popup(Buffer& buffer, Rect screen, KeyScope scope,
                     std::span<const KeyBinding> bindings);
void draw_settings_popup(Buffer& buffer, Rect screen, const SettingsEditMode& settings);
void draw_symbol_popup(Buffer& buffer, Rect screen, std::string_view symbol_text);

// The popup of `mode`, if it has one.
void draw_popup(Buffer& buffer, Rect screen, const UiMode& mode, KeyScope scope = KeyScope::live);

}  // namespace bookwatch
