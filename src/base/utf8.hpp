// UTF-8: one code point at a time, in and out.
#pragma once

#include <string>
#include <string_view>

namespace bookwatch {

// One code point at the start of a UTF-8 text.
struct Utf8Char {
    char32_t cp = 0;
    int length = 0;      // bytes taken from the text (at least 1; 0 for an empty text)
    bool valid = false;  // false: the first byte does not start well-formed UTF-8
};
Utf8Char decode_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t cp);

// Every byte is below 0x80: the text is ASCII, and so valid UTF-8.
bool is_ascii(std::string_view text);

// Bidi controls reorder what follows them on a bidi-capable terminal (a row
// could show a price in another column, a log line another level); the
// zero-width characters hide text or split a name invisibly, and the
// separators break a line on some terminals. None belongs in text from the
// network, on the screen or in the log.
bool is_invisible_format(char32_t cp);

}  // namespace bookwatch
