/*
 * Checks the settings text without touching a file: settings_from_text turns JSON into a
 * SavedSettings record or a reason, and serialize_settings turns a record back into text. Two
 * further functions combine a record with the command line: overridden_options names the given
 * options that the record changes, and apply_to writes the present fields over the arguments. The
 * rule shared by them is that a field is either present or absent, and that an empty string or
 * port 0 counts as present. The tests are tables, one row per input, traced by name.
 */
#include "config/settings_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/saved_settings_print.hpp"

namespace bookwatch {
namespace {

// The record, or none when the text is unusable as a whole: what loading the
// file lays over the options.
std::optional<SavedSettings> parse_settings(std::string_view text) {
    // Drops the reason and keeps the record, so that accepted and rejected texts can be compared
    // in one way. Moving the result before dereferencing it moves the record out instead of
    // copying it.
    Expected<SavedSettings> settings = settings_from_text(text);
    return settings ? std::optional(*std::move(settings)) : std::nullopt;
}

// Differs from an empty SavedSettings: {} is a usable text that sets nothing, while this stands
// for a text that is refused as a whole.
const std::optional<SavedSettings> UNUSABLE = std::nullopt;

// Shared by the accepting and the rejecting table; an expected value of none means the text must
// be refused.
struct ParseCase {
    const char* name;
    std::string text;
    std::optional<SavedSettings> expected;
};

TEST(ParseSettings, AcceptsEveryAllowedForm) {
    const ParseCase cases[] = {
        {"only port", R"({"port": 30401})", SavedSettings{.port = 30401}},
        {"all three", R"({"host": "127.0.0.1", "port": 30401, "api_key": "secret"})",
         SavedSettings{.host = "127.0.0.1", .port = 30401, .api_key = "secret"}},
        {"any order", R"({"api_key": "k", "port": 0, "host": "localhost"})",
         SavedSettings{.host = "localhost", .port = 0, .api_key = "k"}},
        {"largest port", R"({"port": 65535})", SavedSettings{.port = 65535}},
        {"nulls are absent", R"({"host": null, "port": null, "api_key": null})", SavedSettings{}},
        {"empty object", "{}", SavedSettings{}},
        {"JSON whitespace everywhere",
         " \t\r\n{\n\t\"host\" :\r\n \"::1\" ,\"port\"\t:\t1 }\r\n\t ",
         SavedSettings{.host = "::1", .port = 1}},
        {"comment member skipped",
         R"({"comment": "edited by hand", "host": "127.0.0.1", "api_key": "k"})",
         SavedSettings{.host = "127.0.0.1", .api_key = "k"}},
        {"unknown members of any type skipped",
         R"({"a": 1.5, "b": -3, "c": true, "d": "x", "e": null, "f": [], "port": 7})",
         SavedSettings{.port = 7}},
        {"nested unknown member, with its own repeated key",
         R"({"extra": {"port": "x", "list": [1, {"k": 1, "k": 2}]}, "port": 8})",
         SavedSettings{.port = 8}},
        {"array form", R"(["127.0.0.1", 30401, "secret"])",
         SavedSettings{.host = "127.0.0.1", .port = 30401, .api_key = "secret"}},
        {"array of nulls", "[null, null, null]", SavedSettings{}},
        {"array with port only", "[null, 2, null]", SavedSettings{.port = 2}},
        {"escapes decoded", R"({"host": "a\"b\\c\/d\u00e9\ud83d\ude00\n\u0001"})",
         SavedSettings{.host = "a\"b\\c/d\u00e9\U0001F600\n\x01"}},
        {"raw non-ASCII", "{\"api_key\": \"cl\xC3\xA9\"}", SavedSettings{.api_key = "cl\xC3\xA9"}},
        {"empty strings are present", R"({"host": "", "api_key": ""})",
         SavedSettings{.host = "", .api_key = ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_settings(c.text), c.expected);
    }
}

// One bad part spoils the whole text: no field is salvaged from a file whose port is wrong, so the
// host and key beside it are not used either.
TEST(ParseSettings, RejectsTheWholeFile) {
    // A port must be written as a plain unsigned integer, so -0, 30401.0 and 3e4 are refused
    // although their values would fit. A repeated member is refused even if the first one was null
    // or the name is unknown. Encoding is checked in unknown members too, and the array form needs
    // exactly three elements.
    const ParseCase cases[] = {
        {"port above 65535 hides host and key",
         R"({"host": "127.0.0.1", "port": 65536, "api_key": "k"})", UNUSABLE},
        {"port as string hides host and key",
         R"({"host": "127.0.0.1", "port": "30401", "api_key": "k"})", UNUSABLE},
        {"negative port", R"({"port": -1})", UNUSABLE},
        {"negative zero port", R"({"port": -0})", UNUSABLE},
        {"fractional port", R"({"port": 30401.0})", UNUSABLE},
        {"exponent port", R"({"port": 3e4})", UNUSABLE},
        {"largest 64-bit port", R"({"port": 18446744073709551615})", UNUSABLE},
        {"port beyond 64 bits", R"({"port": 18446744073709551616})", UNUSABLE},
        {"port with leading zero", R"({"port": 030401})", UNUSABLE},
        {"port as boolean", R"({"port": true})", UNUSABLE},
        {"port in an array", R"({"port": [30401]})", UNUSABLE},
        {"host as number", R"({"host": 127})", UNUSABLE},
        {"host as object", R"({"host": {}})", UNUSABLE},
        {"api_key as boolean", R"({"api_key": false})", UNUSABLE},
        {"known member twice", R"({"port": 1, "port": 1})", UNUSABLE},
        {"null then value", R"({"host": null, "host": "127.0.0.1"})", UNUSABLE},
        {"unknown member twice", R"({"comment": 1, "port": 2, "comment": 3})", UNUSABLE},
        {"text after the object", R"({"port": 1} x)", UNUSABLE},
        {"second value", R"({"port": 1}{})", UNUSABLE},
        {"comma after the object", R"({"port": 1},)", UNUSABLE},
        {"text after the array", "[null, null, null] []", UNUSABLE},
        {"invalid UTF-8 in a value", "{\"host\": \"\xC3\x28\"}", UNUSABLE},
        {"invalid UTF-8 in an unknown member", "{\"x\": \"\xFF\", \"port\": 1}", UNUSABLE},
        {"overlong UTF-8", "{\"host\": \"\xC0\xAF\"}", UNUSABLE},
        {"UTF-8 encoded surrogate", "{\"host\": \"\xED\xA0\x80\"}", UNUSABLE},
        {"byte-order mark", "\xEF\xBB\xBF{\"port\": 1}", UNUSABLE},
        {"lone high surrogate", R"({"host": "\ud800"})", UNUSABLE},
        {"lone low surrogate", R"({"host": "\udc00x"})", UNUSABLE},
        {"lone surrogate in an unknown member", R"({"note": "\ud83d", "port": 1})", UNUSABLE},
        {"short array", R"(["127.0.0.1", 30401])", UNUSABLE},
        {"long array", R"(["127.0.0.1", 30401, null, null])", UNUSABLE},
        {"empty array", "[]", UNUSABLE},
        {"array of numbers", "[1, 2, 3]", UNUSABLE},
        {"array with port as string", R"(["127.0.0.1", "30401", null])", UNUSABLE},
        {"top-level null", "null", UNUSABLE},
        {"top-level string", R"("127.0.0.1")", UNUSABLE},
        {"top-level number", "30401", UNUSABLE},
        {"empty text", "", UNUSABLE},
        {"whitespace only", " \n\t", UNUSABLE},
        {"line comment", "// settings\n{}", UNUSABLE},
        {"block comment", R"(/* settings */ {"port": 1})", UNUSABLE},
        {"single quotes", "{'port': 1}", UNUSABLE},
        {"trailing comma", R"({"port": 1,})", UNUSABLE},
        {"raw tab in a string", "{\"host\": \"a\tb\"}", UNUSABLE},
        {"cut short", R"({"port": 1)", UNUSABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_settings(c.text), c.expected);
    }
}

// The reason goes into the log: short, with the line where there is one, and
// never a piece of the file, which may hold the key.
TEST(SettingsFromText, SaysWhyTheTextIsUnusable) {
    // The reason is the complete message, compared as a whole. SECRET stands where a real file
    // could hold a key, so a message quoting the file would fail the comparison.
    struct Case {
        const char* name;
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"trailing comma in an object", "{\n  \"host\": \"h\",\n  \"port\": 1,\n}",
         "line 3: trailing comma"},
        {"trailing comma, brace lines below", "{\"api_key\": \"SECRET\",\n\n  }",
         "line 1: trailing comma"},
        {"trailing comma in an array", "[null, null, null,]", "line 1: trailing comma"},
        {"cut after a value", "{\n  \"port\": 1", "line 2: unexpected end"},
        {"cut after a comma", "{\n  \"port\": 1,\n", "line 3: unexpected end"},
        {"cut inside the key", "{\"api_key\": \"SECR", "line 1: unexpected end"},
        {"empty text", "", "empty"},
        {"whitespace only", " \n\t", "empty"},
        {"single quotes", "{\n'port': 1}", "line 2: syntax error"},
        {"bare word", "{\"api_key\": SECRET}", "line 1: syntax error"},
        {"line comment", "// settings\n{}", "line 1: syntax error"},
        {"raw tab in a string", "{\n\n\"host\": \"a\tb\"}", "line 3: syntax error"},
        {"lone surrogate", R"({"host": "\ud800"})", "line 1: syntax error"},
        {"text after the object", "{\"port\": 1}\nSECRET", "line 2: text after the end"},
        {"second object", "{\"port\": 1}{}", "line 1: text after the end"},
        {"comma after the object", "{\"port\": 1},", "line 1: text after the end"},
        {"text after a number", "30401 x", "line 1: text after the end"},
        {"invalid UTF-8", "{\n\"api_key\": \"SE\xC3\x28\"}", "line 2: not valid UTF-8"},
        {"byte-order mark", "\xEF\xBB\xBF{\"port\": 1}", "line 1: byte-order mark"},
        {"top-level null", "null", "not a JSON object"},
        {"top-level string", R"("SECRET")", "not a JSON object"},
        {"top-level number", "30401", "not a JSON object"},
        {"port above 65535", R"({"port": 65536})", "port is not a number from 0 to 65535"},
        {"port as string", R"({"port": "30401"})", "port is not a number from 0 to 65535"},
        {"negative port", R"({"port": -1})", "port is not a number from 0 to 65535"},
        {"fractional port", R"({"port": 1.5})", "port is not a number from 0 to 65535"},
        {"host as number", R"({"host": 127})", "host is not a string"},
        {"api_key as boolean", R"({"api_key": false})", "api_key is not a string"},
        {"known member twice", R"({"port": 1, "port": 1})", "port is given twice"},
        {"unknown member twice", R"({"SECRET": 1, "SECRET": 2})", "a member is given twice"},
        {"short array", R"(["h", 1])", "an array must hold exactly host, port and api_key"},
        {"array with port as string", R"(["h", "1", null])",
         "port is not a number from 0 to 65535"},
        {"array of numbers", "[1, 2, 3]", "host is not a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Expected<SavedSettings> settings = settings_from_text(c.text);
        ASSERT_FALSE(settings);
        EXPECT_EQ(settings.error().message, c.reason);
        // The same text must also be refused by the helper, which ties this table to the accept
        // and reject tables above.
        EXPECT_EQ(parse_settings(c.text), std::nullopt);
    }
}

// An option is named when three things hold: it was given, the record has that field, and the two
// values differ. Since equal values report nothing, the comparison needs the arguments as they
// were before apply_to writes the record over them.
TEST(OverriddenOptions, NamesTheGivenOptionsTheFileChanges) {
    struct Case {
        const char* name;
        GivenOptions given;
        SavedSettings settings;
        std::vector<std::string_view> overridden;
    };
    // Marks the three options as given, so the rows using it depend on the record alone.
    const GivenOptions all{.host = true, .port = true, .api_key = true};
    // The names come in the order host, port, key. An empty stored key differs from "k" and is
    // reported, as port 0 differs from 1, while an absent field is no change. With nothing given,
    // the list is empty even though the three values differ.
    const Case cases[] = {
        {"every option changed",
         all,
         {.host = "h2", .port = 2, .api_key = "k2"},
         {"--host", "--port", "--api-key"}},
        {"defaults are not overridden", {}, {.host = "h2", .port = 2, .api_key = "k2"}, {}},
        {"only the key given",
         {.api_key = true},
         {.host = "h2", .port = 2, .api_key = "k2"},
         {"--api-key"}},
        {"same values change nothing", all, {.host = "h", .port = 1, .api_key = "k"}, {}},
        {"absent fields change nothing", all, {}, {}},
        {"an empty key is a change", all, {.api_key = ""}, {"--api-key"}},
        {"port only", all, {.port = 0}, {"--port"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The baseline is the same for each row: host "h", port 1 and key "k". Just the given
        // flags vary, so a row's result follows from its flags and its record.
        Args command_line;
        command_line.host = "h";
        command_line.port = 1;
        command_line.api_key = "k";
        command_line.given = c.given;
        EXPECT_EQ(overridden_options(c.settings, command_line), c.overridden);
    }
}

// The layout is fixed to the byte: two spaces of indent, the order host, port, api_key, null for
// an absent field, and no newline after the closing brace. Port 0 is written as 0, not as null.
TEST(SerializeSettings, WritesTheExactLayout) {
    struct Case {
        const char* name;
        SavedSettings settings;
        std::string text;
    };
    const Case cases[] = {
        {"host and port, no key",
         {.host = "127.0.0.1", .port = 30401},
         "{\n  \"host\": \"127.0.0.1\",\n  \"port\": 30401,\n  \"api_key\": null\n}"},
        {"every field absent",
         {},
         "{\n  \"host\": null,\n  \"port\": null,\n  \"api_key\": null\n}"},
        {"every field present",
         {.host = "localhost", .port = 0, .api_key = "k"},
         "{\n  \"host\": \"localhost\",\n  \"port\": 0,\n  \"api_key\": \"k\"\n}"},
        {"largest port",
         {.port = 65535},
         "{\n  \"host\": null,\n  \"port\": 65535,\n  \"api_key\": null\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serialize_settings(c.settings), c.text);
    }
}

// JSON requires escapes for the quotation mark, the backslash and control characters below 0x20.
// Other characters, DEL and the slash among them, are written as they are.
TEST(SerializeSettings, EscapesStrings) {
    struct Case {
        const char* name;
        std::string raw;
        std::string escaped;
    };
    // The raw strings on the right hold the escapes as they must stand in the file. NUL is built
    // with a count because a string made from the literal "\0" would end at once and be empty.
    const Case cases[] = {
        {"quotation mark", "a\"b", R"(a\"b)"},
        {"backslash", "a\\b", R"(a\\b)"},
        {"short escapes", "\b\f\n\r\t", R"(\b\f\n\r\t)"},
        {"NUL", std::string(1, '\0'), R"(\u0000)"},
        {"0x01", "\x01", R"(\u0001)"},
        {"0x1f in lower case", "\x1f", R"(\u001f)"},
        {"DEL unchanged", "\x7f", "\x7f"},
        {"slash unchanged", "a/b", "a/b"},
        {"non-ASCII unchanged", "\xC3\xA9", "\xC3\xA9"},
        {"astral unchanged", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key carries the text under test, and the other two fields stay null, so the complete
        // output can be compared.
        EXPECT_EQ(
            serialize_settings({.api_key = c.raw}),
            "{\n  \"host\": null,\n  \"port\": null,\n  \"api_key\": \"" + c.escaped + "\"\n}");
    }
}

// The parser refuses invalid UTF-8, so writing the bad byte through would make the saved file
// unusable as a whole. It is replaced by U+FFFD, the bytes EF BF BD, and the rest of the host
// survives: "a" and that character.
TEST(SerializeSettings, MalformedUtf8StillGivesALoadableFile) {
    EXPECT_EQ(parse_settings(serialize_settings({.host = "a\xFF"})),
              SavedSettings{.host = "a\xEF\xBF\xBD"});
}

// Whatever is saved must load as the same record. Absent fields have to return absent and empty
// strings present, which the first and third rows keep apart.
TEST(SerializeSettings, RoundTripsThroughParse) {
    const SavedSettings cases[] = {
        {},
        {.host = "127.0.0.1", .port = 30401, .api_key = "secret"},
        {.host = "", .port = 0, .api_key = ""},
        {.port = 65535},
        {.host = std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f", 11) + std::string(1, '\0'),
         .api_key = "cl\xC3\xA9 \xF0\x9F\x98\x80"},
    };
    for (const auto& settings : cases) {
        SCOPED_TRACE(::testing::PrintToString(settings));
        EXPECT_EQ(parse_settings(serialize_settings(settings)), settings);
    }
}

// The stored settings rank above the command line: a present field replaces the argument, and an
// absent one leaves it alone.
TEST(ApplyTo, PresentFieldsReplaceAbsentFieldsKeep) {
    // The last three members are the arguments expected afterwards. The key given on the command
    // line varies by row because, unlike host and port, it may be missing to begin with.
    struct Case {
        const char* name;
        std::optional<std::string> command_line_key;
        SavedSettings settings;
        std::string host;
        std::uint16_t port;
        std::optional<std::string> api_key;
    };
    // Present but empty still replaces: in the last row the stored empty key takes the place of
    // "cli". The expected value there is written std::string() to mean a present, empty key, as
    // opposed to std::nullopt.
    const Case cases[] = {
        {"empty record changes nothing", "cli", {}, "127.0.0.1", 30401, "cli"},
        {"only port", "cli", {.port = 4002}, "127.0.0.1", 4002, "cli"},
        {"only host", std::nullopt, {.host = "localhost"}, "localhost", 30401, std::nullopt},
        {"stored key wins", "cli", {.api_key = "stored"}, "127.0.0.1", 30401, "stored"},
        {"key added", std::nullopt, {.api_key = "stored"}, "127.0.0.1", 30401, "stored"},
        {"every field", "cli", {.host = "::1", .port = 0, .api_key = ""}, "::1", 0, std::string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand instead of parsed, so these rows do not depend on the command-line parser.
        Args args;
        args.host = "127.0.0.1";
        args.port = 30401;
        args.api_key = c.command_line_key;
        // Changes args in place, which is why the expectations below read the same object.
        apply_to(c.settings, args);
        EXPECT_EQ(args.host, c.host);
        EXPECT_EQ(args.port, c.port);
        EXPECT_EQ(args.api_key, c.api_key);
    }
}

}  // namespace
}  // namespace bookwatch
