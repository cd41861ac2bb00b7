// The columns the screen code counts for each code point against those that
// the terminal gives what is written for it: the C library's
// wcwidth() in C.UTF-8. The screen code keeps its own table so that it does
// not depend on the process locale; tools/gen_char_width_table.py makes it
// from wcwidth(), and this test finds where the two part.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wchar.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "screen/toolkit/text_width.hpp"

namespace bookwatch {
namespace {

TEST(CharWidth, AgreesWithTheCLibraryOnEveryCodePoint) {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    std::vector<std::string> disagreements;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;  // surrogates: not characters, never decoded
        }
        std::string text;
        append_utf8(text, cp);
        // A control or a hiding character is written as U+FFFD.
        const char32_t written = next_screen_glyph(text).cp;
        const int theirs = ::wcwidth(static_cast<wchar_t>(written));
        if (theirs < 0) {
            continue;  // unassigned: the C library gives it no width to agree with
        }
        if (const int ours = code_point_width(cp); ours != theirs) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
            disagreements.push_back(std::string(name) + ": " + std::to_string(ours) + " to us, " +
                                    std::to_string(theirs) + " to wcwidth");
        }
    }
    std::setlocale(LC_ALL, "C");
    EXPECT_THAT(disagreements, ::testing::IsEmpty())
        << disagreements.size() << " code points; run tools/gen_char_width_table.py";
}

}  // namespace
}  // namespace bookwatch
