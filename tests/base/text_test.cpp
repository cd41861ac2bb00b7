/*
 * Checks the text helpers on UTF-8 strings, both well formed and malformed. They work on whole
 * characters, not bytes, and a malformed byte is kept or treated as an ordinary character instead
 * of stopping them. to_upper and trim_white_space return their result, while the two pop functions
 * shorten the string they are given.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace bookwatch {
namespace {

TEST(ToUpper, MapsEveryLowerCaseLetterAndKeepsTheRest) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // The result can differ in length from the input: the ligature and x take four bytes, FIX
    // takes three. So upper case can't be written over the input byte by byte. The digraph must
    // become its capital form, not the title case one that has a small second letter.
    const Case cases[] = {
        {"abat", "ABAT"},
        {"brk.b", "BRK.B"},
        {"AbC-1 x", "ABC-1 X"},
        {"", ""},
        {"straße", "STRASSE"},  // one letter becomes two
        {"ﬁx", "FIX"},          // ligature expands
        {"ǆ", "Ǆ"},
        {"éü", "ÉÜ"},
        {"αβγ", "ΑΒΓ"},
        {"日本", "日本"},  // no case: unchanged
        {"a\xff"
         "b",
         "A\xff"
         "B"},  // malformed byte kept in place
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(to_upper(c.input), c.expected);
    }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // White space within the text stays. The no-break space takes two bytes and the ideographic
    // one three, so a trim that looks at single bytes would miss them or cut a character apart.
    const Case cases[] = {
        {"  abc  ", "abc"},
        {"\t\n abc\r\n", "abc"},
        {"a b", "a b"},
        {"   ", ""},
        {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero width space is not white space
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trim_white_space(c.input), c.expected);
    }
}

TEST(Utf8, ValidationRejectsMalformedSequences) {
    EXPECT_TRUE(is_valid_utf8("plain ascii"));
    EXPECT_TRUE(is_valid_utf8("é日𝄞"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    // Each sequence breaks one rule: C0 AF would decode to 2F, which fits in one byte; ED A0 80 is
    // U+D800; E6 97 lacks its third byte; F4 90 80 80 is U+110000, one past the last code point.
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong "/"
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xE6\x97"));          // truncated
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

TEST(IsAscii, LooksAtEveryByteWhereverItIs) {
    struct Case {
        std::string text;
        bool ascii;
    };
    const std::string long_text(100, 'a');
    // The lengths suit a check that takes eight bytes at a time. 100 letters are 12 words and 4
    // bytes over, so a character appended to them lies in the tail. The last text has 16 bytes
    // with \xff at offset 8, so no tail is left and a full word must catch it.
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\x7f", true},
        {long_text, true},
        {"\x80", false},
        {"caf\xc3\xa9", false},
        {"\xc3\xa9" + long_text, false},                                    // in the first word
        {long_text + "\xc3\xa9", false},                                    // in the tail
        {long_text.substr(0, 8) + "\xff" + long_text.substr(0, 7), false},  // within a word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_ascii(c.text), c.ascii);
    }
}

TEST(PopLastCharacter, RemovesAWholeCharacter) {
    // The characters take 1, 2, 3 and 4 bytes, so the length goes from 10 to 6, 3, 1 and 0.
    // Popping from the empty string leaves it empty.
    std::string text = "aé日𝄞";
    pop_last_character(text);
    EXPECT_EQ(text, "aé日");
    pop_last_character(text);
    EXPECT_EQ(text, "aé");
    pop_last_character(text);
    EXPECT_EQ(text, "a");
    pop_last_character(text);
    EXPECT_EQ(text, "");
    pop_last_character(text);
    EXPECT_EQ(text, "");
}

TEST(PopLastWord, RemovesTrailingWhiteSpaceThenOneWord) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // White space at the end goes first, then the word, and the space before that word stays: "gw
    // one" followed by two spaces becomes "gw" and one space. A text of white space alone becomes
    // empty.
    const Case cases[] = {
        {"gw one", "gw "},
        {"gw one  ", "gw "},
        {"one", ""},
        {"   ", ""},
        {"", ""},
        {"a.b-c", ""},  // punctuation is part of the word, as on a shell's line
        {"abc d\xC3\xA9"
         "f",
         "abc "},
        {"abc\xE3\x80\x80\xE6\x97\xA5", "abc\xE3\x80\x80"},  // ideographic space
        {"ab \xFF"
         "cd",
         "ab "},  // a malformed byte is part of the word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        pop_last_word(text);
        EXPECT_EQ(text, c.expected);
    }
}

}  // namespace
}  // namespace bookwatch
