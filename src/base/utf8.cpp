/*
 * Converts between UTF-8 bytes and code points, six bits per continuation byte, and classifies
 * text. A failed decode of non-empty text returns the lead byte with length 1, so a caller can
 * step past it and try again at the next byte. append_utf8 does no such checking: its caller
 * passes a valid code point.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace bookwatch {

Utf8Char decode_utf8(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length. Anything below it is an overlong form: C0 80
    // would decode to 0, under the 0x80 of two-byte sequences.
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        // A continuation byte with no lead before it, or a byte from 0xF8 up.
        return {lead, 1, false};
    }
    // Checked before the loop, which reads up to length bytes.
    if (text.size() < length) {
        return {lead, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {lead, 1, false};
        }
        // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {lead, 1, false};
    }
    return {cp, static_cast<int>(length), true};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // 0xE9 becomes C3 A9: the top bits 3 go into the lead, the low six bits 0x29 into the
        // continuation.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_ascii(std::string_view text) {
    // Eight bytes at a time: the high bits of all of them, gathered.
    std::uint64_t high = 0;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word = 0;
        // memcpy may read from any address, while a cast pointer would need alignment.
        std::memcpy(&word, text.data() + at, sizeof word);
        high |= word;
    }
    for (; at < text.size(); ++at) {
        high |= static_cast<unsigned char>(text[at]);
    }
    // The mask holds the top bit of each byte. The up to seven leftover bytes were gathered in the
    // lowest one, so the same test covers them.
    return (high & 0x8080808080808080ULL) == 0;
}

bool is_invisible_format(char32_t cp) {
    return cp == 0x061C                       // Arabic letter mark
           || (cp >= 0x200B && cp <= 0x200F)  // zero width space, (non-)joiner, LRM, RLM
           || cp == 0x2028 || cp == 0x2029    // line and paragraph separators
           || (cp >= 0x202A && cp <= 0x202E)  // embeddings and overrides
           || cp == 0x2060                    // word joiner
           || (cp >= 0x2066 && cp <= 0x2069)  // isolates
           || cp == 0xFEFF;                   // zero width no-break space
}

}  // namespace bookwatch
