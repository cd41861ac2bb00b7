// A key as the terminal loop sees it: a code, the character for character
// keys, and the modifiers.
#pragma once

#include <string>

namespace bookwatch {

enum class KeyCode { Char, Enter, Esc, Tab, BackTab, Backspace, Up, Down, PageUp, PageDown, Other };

struct KeyEvent {
    KeyCode code = KeyCode::Other;
    char32_t ch = 0;   // for Char: the character (the letter for Control+letter)
    std::string text;  // UTF-8 of ch
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

}  // namespace bookwatch
