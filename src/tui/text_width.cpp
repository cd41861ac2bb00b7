/*
 * Splits UTF-8 text into code points, measures it in terminal columns and replaces what a screen
 * can't show. decode_utf8 reads the first character of a string; display_width and
 * sanitize_for_screen call it in a loop and drop as many bytes as it reports. A byte that can't be
 * decoded is taken alone, so both loops move forward on broken input. Widths come from a sorted
 * table of ranges, and a code point outside them takes one column.
 */
#include "tui/text_width.hpp"

#include <algorithm>

namespace bookwatch {
namespace {

struct WidthRange {
    char32_t first;
    char32_t last;
    int width;
};

constexpr WidthRange WIDTH_TABLE[] = {
#include "tui/char_width_table.inc"
};

// The binary search in code_point_width needs ascending range starts; an unsorted table stops the
// build.
static_assert(std::ranges::is_sorted(WIDTH_TABLE, {}, &WidthRange::first));

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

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
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return {lead, 1, false};
    }
    // A sequence cut off by the end of the text gives up its lead byte only; the continuation
    // bytes left over then fail one by one.
    if (text.size() < length) {
        return {lead, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {lead, 1, false};
        }
        // Each continuation byte adds six bits: E2 97 8F goes from 0x2 to 0x97 to 0x25CF.
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // Refuses overlong forms (C0 80 would give 0, below the two-byte minimum of 0x80), surrogates
    // and values past the end of Unicode.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {lead, 1, false};
    }
    return {cp, static_cast<int>(length), true};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // 0xE9 becomes C3 A9: the top bits go into the lead byte, the low six into the next.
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

int code_point_width(char32_t cp) {
    if (cp < WIDTH_TABLE[0].first) {
        return 1;  // Latin, and controls (shown as U+FFFD)
    }
    const auto* it = std::upper_bound(std::begin(WIDTH_TABLE), std::end(WIDTH_TABLE), cp,
                                      [](char32_t c, const WidthRange& r) { return c < r.first; });
    if (it == std::begin(WIDTH_TABLE)) {
        return 1;
    }
    --it;
    return cp <= it->last ? it->width : 1;
}

int display_width(std::string_view utf8) {
    int width = 0;
    while (!utf8.empty()) {
        const Utf8Char c = decode_utf8(utf8);
        // An undecodable byte counts one column, for the single U+FFFD that sanitize_for_screen
        // writes in its place.
        width += c.valid ? code_point_width(c.cp) : 1;
        utf8.remove_prefix(static_cast<std::size_t>(c.length));
    }
    return width;
}

std::string sanitize_for_screen(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Char c = decode_utf8(text);
        if (!c.valid || is_control(c.cp)) {
            out += REPLACEMENT;
        } else {
            out.append(text.substr(0, static_cast<std::size_t>(c.length)));
        }
        text.remove_prefix(static_cast<std::size_t>(c.length));
    }
    return out;
}

}  // namespace bookwatch
