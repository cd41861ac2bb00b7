// The popups drawn over the main screen: key bindings, the settings editor
// and the change-symbol box. Each clears its rectangle first, so nothing of
// the main screen shows through.
#pragma once

#include <cstddef>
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

// Where the help goes. Its key-bindings box keeps one size and place,
// whatever the keys: an empty line, the first HELP_BOX_KEYS keys, an empty
// line, how to close it, an empty line, and blank rows below. The keys after
// those go in a second box beside it where the screen has the room, or else
// follow in the first box after its own lines, reached by scrolling.
inline constexpr std::size_t HELP_BOX_KEYS = 8;

struct HelpLayout {
    Rect box;   // the key-bindings box
    Rect more;  // the second box; empty when the keys follow in the first
    // The lines of the part that scrolls (the second box, or else the first)
    // and the rows it shows at once.
    std::size_t lines = 0;
    std::size_t rows = 0;

    // The greatest first line: the last line on the last row.
    std::size_t last_top() const { return lines > rows ? lines - rows : 0; }
};

// How many of `bindings` have a line in the help of `scope`.
std::size_t help_key_count(KeyScope scope, std::span<const KeyBinding> bindings);

HelpLayout help_layout(Rect screen, std::size_t key_count);

// The help: the bindings of the key map that work in `scope`, in its order,
// the part that scrolls from its line `top` (kept within the layout).
void draw_help_popup(Buffer& buffer, Rect screen, KeyScope scope, std::size_t top);
void draw_help_popup(Buffer& buffer, Rect screen, KeyScope scope,
                     std::span<const KeyBinding> bindings, std::size_t top);
void draw_settings_popup(Buffer& buffer, Rect screen, const SettingsEditMode& settings);
void draw_symbol_popup(Buffer& buffer, Rect screen, std::string_view symbol_text);

// The popup of `mode`, if it has one.
void draw_popup(Buffer& buffer, Rect screen, const UiMode& mode, KeyScope scope);

}  // namespace bookwatch
