/*
 * Pins the exact text of a log line. format_line has append_line write into an empty fmt buffer
 * and hands back the result as a string, so the tests can compare whole lines or cut them at a
 * known prefix. A line is a UTC time with six decimals, the level, the target, a colon, the
 * escaped message and one newline. Except where the clock is read, the times are fixed, so the
 * expected strings can be written out in full.
 */
#include "base/io/log_line.hpp"

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/line_shape.hpp"

namespace bookwatch::log {
namespace {

using namespace std::chrono;

std::string format_line(system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message) {
    fmt::memory_buffer out;
    append_line(out, time, level, target, message);
    return fmt::to_string(out);
}

// 2026-02-24T09:15:02.123456Z
sys_time<microseconds> example_time() {
    return sys_days{year{2026} / February / 24} + hours{9} + minutes{15} + seconds{2} +
           microseconds{123456};
}

TEST(FormatLine, LaysOutTimeLevelTargetAndMessage) {
    struct Case {
        Level level;
        std::string_view target;
        std::string_view expected;
    };
    // The level takes five columns, aligned right: INFO and WARN get a second space before them,
    // so the targets of all levels start in the same column.
    const Case cases[] = {
        {Level::Trace, "bookwatch::luld", "2026-02-24T09:15:02.123456Z TRACE bookwatch::luld: m\n"},
        {Level::Debug, "bookwatch::ws_client",
         "2026-02-24T09:15:02.123456Z DEBUG bookwatch::ws_client: m\n"},
        {Level::Info, "bookwatch_tui", "2026-02-24T09:15:02.123456Z  INFO bookwatch_tui: m\n"},
        {Level::Warn, "bookwatch_tui", "2026-02-24T09:15:02.123456Z  WARN bookwatch_tui: m\n"},
        {Level::Error, "spdlog", "2026-02-24T09:15:02.123456Z ERROR spdlog: m\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_line(example_time(), c.level, c.target, "m"), c.expected);
    }
}

TEST(FormatLine, PadsTimeFieldsAndDropsSubMicroseconds) {
    struct Case {
        system_clock::time_point time;
        std::string_view prefix;
    };
    // The fraction is cut, not rounded: 42 microseconds and 999 nanoseconds read .000042, where
    // rounding would give .000043. The nanoseconds convert to the clock's time_point only if the
    // clock is that fine; with a coarser one this does not compile.
    const Case cases[] = {
        {sys_days{year{1970} / January / 1}, "1970-01-01T00:00:00.000000Z "},
        {sys_days{year{2026} / March / 5} + hours{7} + minutes{8} + seconds{9} + microseconds{42} +
             nanoseconds{999},
         "2026-03-05T07:08:09.000042Z "},
        {sys_days{year{2024} / December / 31} + hours{23} + minutes{59} + seconds{59} +
             microseconds{999999},
         "2024-12-31T23:59:59.999999Z "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        const auto line = format_line(c.time, Level::Info, "t", "m");
        EXPECT_EQ(line.substr(0, c.prefix.size()), c.prefix);
    }
}

TEST(FormatLine, CurrentTimeMatchesTheLayout) {
    const auto line = format_line(system_clock::now(), Level::Info, "bookwatch_tui", "hello");
    // The time can't be known here, so only its shape is checked. after_time gives an optional,
    // and an empty one equals no string, so a malformed timestamp fails too.
    EXPECT_EQ(after_time(line), " INFO bookwatch_tui: hello\n") << line;
}

TEST(FormatLine, DifferentMessagesNeverReadTheSame) {
    // Pairs that an escaping without the doubled backslash wrote alike.
    struct Case {
        std::string_view one;
        std::string_view other;
    };
    // The left text holds a real control character, the right one the characters of its escape. In
    // the last pair, a backslash and a newline become `\\\n`, while two backslashes and an n
    // become `\\\\n`; with single backslashes both would read `\\n`.
    const Case cases[] = {
        {"a\nb", R"(a\nb)"},
        {"a\rb", R"(a\rb)"},
        {"\x1b", R"(\x1b)"},
        {"\\\n", R"(\\n)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.other);
        EXPECT_NE(format_line(example_time(), Level::Info, "t", c.one),
                  format_line(example_time(), Level::Info, "t", c.other));
    }
}

TEST(FormatLine, EscapesControlCharactersInTheMessage) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view message;
        std::string_view written;
    };
    // The text with a NUL needs the sv suffix, since a view made from a plain literal would end at
    // the NUL. Some literals are split in two because a hex escape takes in every hex digit after
    // it: \x9b followed directly by 31 would be read as one number.
    const Case cases[] = {
        {"a\nb", R"(a\nb)"},
        {"a\r\nFAKE  INFO bookwatch_tui: x", R"(a\r\nFAKE  INFO bookwatch_tui: x)"},
        {"\x1b[31mred\x1b[0m", R"(\x1b[31mred\x1b[0m)"},
        {"nul\0end"sv, R"(nul\x00end)"},
        {"bell\x07 del\x7f us\x1f", R"(bell\x07 del\x7f us\x1f)"},
        {"tab\tkept", "tab\tkept"},
        // A backslash is doubled, so no text can pass for an escape.
        {R"(C:\path\n is literal)", R"(C:\\path\\n is literal)"},
        {R"({"text":"a\nb"})", R"({"text":"a\\nb"})"},
        {"\\\n", R"(\\\n)"},
        {R"(\x1b[2J)", R"(\\x1b[2J)"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        // C1 controls in UTF-8, e.g. CSI U+009B and NEL U+0085.
        {"\xc2\x9b"
         "31m \xc2\x85",
         R"(\xc2\x9b31m \xc2\x85)"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
        {"trailing \xc2", "trailing \xc2"},
        // Bidi controls, which would show the rest of the line reversed or
        // moved: the right-to-left override, an isolate, a mark.
        {"price \xe2\x80\xae"
         "98.01",
         R"(price \xe2\x80\xae98.01)"},
        {"\xe2\x81\xa6"
         "x\xe2\x81\xa9 \xe2\x80\x8f \xd8\x9c",
         R"(\xe2\x81\xa6x\xe2\x81\xa9 \xe2\x80\x8f \xd8\x9c)"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\x8e",
         R"(\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\x8e)"},
        // Other right-to-left text stays as it is.
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const auto line = format_line(example_time(), Level::Info, "t", c.message);
        const std::string_view prefix = "2026-02-24T09:15:02.123456Z  INFO t: ";
        // This has to be fatal: the substr below throws when the line is shorter than the prefix,
        // while this one merely gives a shorter string.
        ASSERT_EQ(line.substr(0, prefix.size()), prefix);
        // The newline added here is the only raw one allowed, and it must come last; a newline
        // from the message has already turned into a backslash and an n.
        EXPECT_EQ(line.substr(prefix.size()), std::string(c.written) + "\n");
    }
}

}  // namespace
}  // namespace bookwatch::log
