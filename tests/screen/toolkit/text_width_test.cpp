/*
 * Measures strings in terminal columns and cleans them for the screen, then checks that the two
 * operations agree. Both tests walk a table of named cases. The width table goes through
 * display_width twice, once raw and once after sanitize_for_screen, so a character that will be
 * replaced must already count as the one column its replacement takes.
 */
#include "screen/toolkit/text_width.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/buffer_test_kit.hpp"

namespace bookwatch {
namespace {

TEST(TextWidthTest, CountsColumns) {
    struct Case {
        const char* name;
        std::string text;
        int width;
    };
    const Case cases[] = {
        {"ascii", "NASDAQ", 6},
        {"empty", "", 0},
        {"cjk is wide", "日本", 4},
        {"fullwidth form", "\xEF\xBC\xA1", 2},  // U+FF21
        {"emoji is wide", "\xF0\x9F\x98\x80", 2},
        {"combining acute adds nothing", "e\xCC\x81", 1},
        {"zero width joiner counts as its replacement", "\xE2\x80\x8D", 1},
        {"right-to-left override counts as its replacement", "a\u202Eb", 3},
        {"byte order mark counts as its replacement", "\uFEFF", 1},
        {"invisible times keeps no width", "\u2062", 0},
        {"variation selector", "\xEF\xB8\x8F", 0},
        {"braille is narrow", "\xE2\xA3\xBF", 1},
        {"box drawing is narrow", "┌─┐", 3},
        {"control counts as its replacement", "a\x1b", 2},
        {"invalid byte counts as its replacement", "a\xFF", 2},
        // As the terminal counts them (the C library's wcwidth).
        {"prepended concatenation marks are one column", "\u0600\u0605\u06DD\u070F\u08E2", 5},
        {"Kaithi number sign", "\U000110BD", 1},
        {"circled numbers on black squares are wide", "\u3248\u324F", 4},
        {"hexagram symbols are wide", "\u4DC0\u4DFF", 4},
        {"Hangul jongseong of Jamo Extended-B add nothing", "\uD7B0\uD7FB", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Raw and cleaned text must measure the same: "a\xFF" is two columns either way, one for
        // the letter and one for the replacement. If the two functions disagreed on a character,
        // text measured before cleaning would take a different width once cleaned.
        EXPECT_EQ(display_width(c.text), c.width);
        EXPECT_EQ(display_width(sanitize_for_screen(c.text)), c.width);
    }
}

TEST(TextWidthTest, SanitizeReplacesControlsAndInvalidBytes) {
    // U+FFFD, the replacement character, in UTF-8.
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        // A std::string, not a C string, so the nul case can pass its length of 3; built from the
        // bare literal it would end at the zero byte.
        std::string text;
        std::string expected;
    };
    // Malformed input gives one replacement per byte: the truncated \xE6\x97 gives two,
    // \xF4\x90\x80\x80 four. A well-formed character that is refused gives one, however many bytes
    // it has. The literal before "31m" is split because the hex escape would otherwise take in the
    // digits.
    const Case cases[] = {
        {"plain text is kept", "ARCA é 日本 10:31:02", "ARCA é 日本 10:31:02"},
        {"escape sequence", "\x1b[2J", R + "[2J"},
        {"bell and tab", "a\x07\tb", "a" + R + R + "b"},
        {"nul", std::string("a\0b", 3), "a" + R + "b"},
        {"delete", "x\x7F", "x" + R},
        {"C1 control sequence introducer",
         "\xC2\x9B"
         "31m",
         R + "31m"},
        {"C1 next line", "\xC2\x85", R},
        {"stray continuation byte", "\x80", R},
        {"invalid lead byte", "\xFF\xFE", R + R},
        {"truncated sequence", "\xE6\x97", R + R},
        {"overlong slash", "\xC0\xAF", R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"no-break space is kept", "\xC2\xA0", "\xC2\xA0"},
        {"arabic letter mark", "a\u061Cb", "a" + R + "b"},
        {"zero width space, non-joiner and joiner", "\u200B\u200C\u200D", R + R + R},
        {"left-to-right and right-to-left marks", "\u200E\u200F", R + R},
        {"embeddings, pop and overrides", "\u202A\u202B\u202C\u202D\u202E", R + R + R + R + R},
        {"word joiner", "\u2060", R},
        {"isolates", "\u2066\u2067\u2068\u2069", R + R + R + R},
        {"line and paragraph separators", "A\u2028B\u2029", "A" + R + "B" + R},
        {"byte order mark", "\uFEFFARCA", R + "ARCA"},
        {"neighbours of the replaced ranges are kept", "\u200A\u2010\u2027\u202F\u2065\u206A",
         "\u200A\u2010\u2027\u202F\u2065\u206A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_for_screen(c.text), c.expected);
    }
}

}  // namespace
}  // namespace bookwatch
