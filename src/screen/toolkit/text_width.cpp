/*
 * Measures UTF-8 text in terminal columns and splits it into glyphs for the screen. Both walks go
 * through decode_utf8 and must agree: what next_screen_glyph turns into U+FFFD has to count one
 * column in display_width. No state is kept between calls.
 */
#include "screen/toolkit/text_width.hpp"

#include <algorithm>

namespace bookwatch {
namespace {

struct WidthRange {
    char32_t first;
    char32_t last;
    int width;
};

constexpr WidthRange WIDTH_TABLE[] = {
#include "screen/toolkit/char_width_table.inc"
};

// The binary search in code_point_width needs ascending starts.
static_assert(std::ranges::is_sorted(WIDTH_TABLE, {}, &WidthRange::first));

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

bool is_replaced(char32_t cp) {
    return is_control(cp) || is_invisible_format(cp);
}

}  // namespace

int code_point_width(char32_t cp) {
    if (is_invisible_format(cp)) {
        return 1;  // shown as U+FFFD
    }
    if (cp < WIDTH_TABLE[0].first) {
        return 1;  // Latin, and controls (shown as U+FFFD)
    }
    const auto* it = std::upper_bound(std::begin(WIDTH_TABLE), std::end(WIDTH_TABLE), cp,
                                      [](char32_t c, const WidthRange& r) { return c < r.first; });
    if (it == std::begin(WIDTH_TABLE)) {
        return 1;
    }
    // Only the last range starting at or before cp can hold it: with ranges 10-12 and 20-25, 15
    // steps back to 10-12, lies past its end and gets 1.
    --it;
    return cp <= it->last ? it->width : 1;
}

int display_width(std::string_view utf8) {
    int width = 0;
    while (!utf8.empty()) {
        // ASCII, most of what is measured: a column a byte (controls count 1
        // too, as the U+FFFD shown in their place).
        if (static_cast<unsigned char>(utf8.front()) < 0x80) {
            ++width;
            utf8.remove_prefix(1);
            continue;
        }
        const Utf8Char c = decode_utf8(utf8);
        width += c.valid ? code_point_width(c.cp) : 1;
        utf8.remove_prefix(static_cast<std::size_t>(c.length));
    }
    return width;
}

ScreenGlyph next_screen_glyph(std::string_view text) {
    const Utf8Char c = decode_utf8(text);
    const auto length = static_cast<std::size_t>(c.length);
    if (!c.valid || is_replaced(c.cp)) {
        // For ESC this is three bytes to write but one consumed, so callers must advance by
        // `consumed`, not by the size of `bytes`.
        return {REPLACEMENT, U'\uFFFD', length};
    }
    // This view points into `text` and lasts only as long as its storage.
    return {text.substr(0, length), c.cp, length};
}

}  // namespace bookwatch
