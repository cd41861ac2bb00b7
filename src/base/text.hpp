// Unicode helpers for text that users type and that the feed sends.
#pragma once

#include <string>
#include <string_view>

namespace bookwatch {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);

// Full Unicode upper-casing (for example "ß" becomes "SS"); code points
// without an upper-case form, and malformed bytes, are kept as they are.
std::string to_upper(std::string_view text);

// `text` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

// Removes the last whole character (all bytes of its UTF-8 form).
void pop_last_character(std::string& text);

// Removes the white space at the end of `text`, then the word before it (up
// to the white space before that), as Control-W does on a shell's line.
void pop_last_word(std::string& text);

}  // namespace bookwatch
