/*
 * Checks how the program's connection settings are read from JSON text, written back, laid over
 * the command line, and loaded from and saved to a file under HOME. A settings text counts as a
 * whole or not at all: one bad member discards the good ones beside it. An absent field is kept
 * apart from an empty string or a port of 0, and that difference runs from the parser through the
 * writer to the merge with the command line. The tests that touch the disk point HOME at a
 * temporary folder first, since the file's path is worked out from it. HOME and the working folder
 * belong to the whole process, so they are changed for one scope at a time and these tests must
 * not share a process with others running in parallel.
 */
#include "shell/config/settings_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace bookwatch {

// Readable failure messages for records.
void PrintTo(const SavedSettings& settings, std::ostream* out) {
    // The quotation marks keep an empty string apart from an absent field, which matters here
    // because the two mean different things.
    const auto text = [](const std::optional<std::string>& value) {
        return value ? "\"" + *value + "\"" : std::string("absent");
    };
    *out << "{host: " << text(settings.host)
         << ", port: " << (settings.port ? std::to_string(*settings.port) : "absent")
         << ", api_key: " << text(settings.api_key) << "}";
}

namespace {

namespace fs = std::filesystem;
using bookwatch::testing::read_file;
using bookwatch::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sets (or, with none, unsets) HOME for one scope.
class HomeOverride {
public:
    // One override may be made while another is alive, as some SettingsFileTest tests do over the
    // fixture's home_. Scopes end them in the reverse order of their making.
    explicit HomeOverride(const std::optional<std::string>& value) : env_("HOME", value) {}

private:
    testing::ScopedEnv env_;
};

// Runs one scope in another working folder.
class WorkingFolderOverride {
public:
    // The old folder is read in the initialiser, before the body moves away from it. If the move
    // throws, the object was never built and its destructor does not run, which is right because
    // nothing changed.
    explicit WorkingFolderOverride(const fs::path& folder) : saved_(fs::current_path()) {
        fs::current_path(folder);
    }
    // A copy would hold the same saved folder and move the process back to it a second time, at
    // the end of its own scope.
    WorkingFolderOverride(const WorkingFolderOverride&) = delete;
    WorkingFolderOverride& operator=(const WorkingFolderOverride&) = delete;
    ~WorkingFolderOverride() {
        // The overload with an error code does not throw. An exception leaving a destructor would
        // end the whole test program.
        std::error_code ignored;
        fs::current_path(saved_, ignored);
    }

private:
    fs::path saved_;
};

// Permission bits without the file type: a regular file whose st_mode is 0100600 gives 0600. The
// mask also keeps setuid, setgid and sticky, so an unexpected one of these fails the comparison. A
// symbolic link is followed to its target.
mode_t mode_of(const fs::path& path) {
    // Zeroed first, so that a failed stat, which does not stop the test, gives mode 0 and not a
    // random value.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    // Hidden names are listed too, so a temporary file left behind shows up whatever it is called.
    // The order of a directory listing is unspecified, hence the sort below.
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Differs from an empty SavedSettings, which is what a usable text such as {} gives.
const std::optional<SavedSettings> UNUSABLE = std::nullopt;

struct ParseCase {
    const char* name;
    std::string text;
    // No value means that the text must be refused; a record, even one with every field absent,
    // means that it must be accepted.
    std::optional<SavedSettings> expected;
};

// Null counts as absent, and an empty string as present. Unknown members are skipped whatever they
// hold, and a key repeated inside one of them does no harm. The array form takes its values by
// place: host, port, api_key.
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

// Several cases put a good host or key beside the bad member, to show that neither is used on its
// own. Faults inside unknown members count as well: bad UTF-8, a lone surrogate, or the same name
// twice at the top level.
TEST(ParseSettings, RejectsTheWholeFile) {
    // A port must be written as plain digits, so -0, 30401.0 and 3e4 are refused although their
    // values would fit. 65536 must not wrap round to 0 in sixteen bits. 18446744073709551615 is
    // the largest 64-bit number, and the next case is one more, which no longer fits an integer of
    // that size.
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
        // Without this stop, reading error() below would be wrong for a text that was accepted
        // after all.
        ASSERT_FALSE(settings);
        EXPECT_EQ(settings.error().message, c.reason);
        // The same texts go through the plain parser as well, so the two entry points cannot
        // disagree on what is usable.
        EXPECT_EQ(parse_settings(c.text), std::nullopt);
    }
}

// An option is named when three things hold: it was given on the command line, the file has that
// field, and the two values differ. A default that the file replaces is not worth a mention.
TEST(OverriddenOptions, NamesTheGivenOptionsTheFileChanges) {
    struct Case {
        const char* name;
        GivenOptions given;
        SavedSettings settings;
        std::vector<std::string_view> overridden;
    };
    const GivenOptions all{.host = true, .port = true, .api_key = true};
    // The command line is h, 1 and k in each case. So port 0 is a change from 1, an empty key is a
    // change from k, and an absent field changes nothing.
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
        Args command_line;
        command_line.host = "h";
        command_line.port = 1;
        command_line.api_key = "k";
        // What was given is recorded apart from the values, since a value alone cannot tell a
        // typed option from a default.
        command_line.given = c.given;
        EXPECT_EQ(overridden_options(c.settings, command_line), c.overridden);
    }
}

// The text is compared byte for byte: members in a fixed order, two spaces of indent, null for an
// absent field, and no newline after the closing brace.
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

TEST(SerializeSettings, EscapesStrings) {
    struct Case {
        const char* name;
        std::string raw;
        std::string escaped;
    };
    // Quotation marks, backslashes and control characters below 0x20 are escaped, and the rest is
    // left as it is, including DEL and the slash. The NUL is built by count, because a string made
    // from a literal would end at the NUL and be empty.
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
        // The expected text is put together by hand instead of being parsed back, so a wrong
        // escape that the parser happens to accept is still caught.
        EXPECT_EQ(
            serialize_settings({.api_key = c.raw}),
            "{\n  \"host\": null,\n  \"port\": null,\n  \"api_key\": \"" + c.escaped + "\"\n}");
    }
}

// The bad byte FF is replaced by U+FFFD, the three bytes EF BF BD. Written as it was, it would
// make the parser refuse the file, and the next load would lose the good fields along with this
// one.
TEST(SerializeSettings, MalformedUtf8StillGivesALoadableFile) {
    EXPECT_EQ(parse_settings(serialize_settings({.host = "a\xFF"})),
              SavedSettings{.host = "a\xEF\xBF\xBD"});
}

TEST(SerializeSettings, RoundTripsThroughParse) {
    // The long host mixes characters that need an escape with some that do not. Its length of 11
    // is given explicitly, and the NUL is added after it, since a literal alone could not carry
    // one to the end.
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

// Only the path is worked out here; no file or folder has to exist. An empty HOME gives no path,
// because joining onto it would give a relative one that depends on the working folder.
TEST(SettingsPath, ComesFromHomeOnly) {
    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"not UTF-8", "/home/\xFF", std::nullopt},
        {"plain", "/home/someone", "/home/someone/.config/kestrane/bookwatch-tui.json"},
        {"non-ASCII", "/home/zo\xC3\xAB", "/home/zo\xC3\xAB/.config/kestrane/bookwatch-tui.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must stay alive across the call below, because settings_path reads HOME when it is
        // called.
        const HomeOverride home(c.home);
        EXPECT_EQ(settings_path(), c.expected);
    }
}

// Presence decides, not the value: port 0 and an empty key replace what the command line set. A
// stored key wins over one from the command line, and with neither the key stays absent.
TEST(ApplyTo, PresentFieldsReplaceAbsentFieldsKeep) {
    struct Case {
        const char* name;
        std::optional<std::string> command_line_key;
        SavedSettings settings;
        std::string host;
        std::uint16_t port;
        std::optional<std::string> api_key;
    };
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
        Args args;
        args.host = "127.0.0.1";
        args.port = 30401;
        args.api_key = c.command_line_key;
        // Changes args in place, so the values set above are the starting point and whatever the
        // record leaves out must still be there afterwards.
        apply_to(c.settings, args);
        EXPECT_EQ(args.host, c.host);
        EXPECT_EQ(args.port, c.port);
        EXPECT_EQ(args.api_key, c.api_key);
    }
}

// HOME points at an empty temporary folder for each test.
class SettingsFileTest : public ::testing::Test {
protected:
    // These three only put a path together. A test that needs the folders must create them itself,
    // unless save_settings is what should do so.
    fs::path config_folder() const { return folder_.path() / ".config"; }
    fs::path settings_folder() const { return config_folder() / "kestrane"; }
    fs::path settings_file() const { return settings_folder() / "bookwatch-tui.json"; }

    // Must be declared before home_, which reads its path while being built. Members go in reverse
    // order, so HOME is put back before the folder it names is removed.
    bookwatch::testing::TempDir folder_;
    HomeOverride home_{folder_.path().string()};
    // Has all three fields, so a test can tell whether one was dropped on the way.
    const SavedSettings full_{.host = "127.0.0.1", .port = 30401, .api_key = "secret"};
};

// Both missing levels are created for the owner alone, and the file is 0600 because it may hold
// the key.
TEST_F(SettingsFileTest, FirstSaveCreatesPrivateFoldersAndFile) {
    ASSERT_TRUE(save_settings(full_));
    EXPECT_EQ(mode_of(config_folder()), 0700u);
    EXPECT_EQ(mode_of(settings_folder()), 0700u);
    EXPECT_EQ(mode_of(settings_file()), 0600u);
    EXPECT_EQ(read_file(settings_file()), serialize_settings(full_));
    EXPECT_EQ(load_settings(), full_);
}

TEST_F(SettingsFileTest, ExistingFolderKeepsItsMode) {
    fs::create_directory(config_folder());
    // Set explicitly, because the mode given by create_directory depends on the process's umask.
    // The save must leave 0755 alone here while still making the new folder inside it 0700.
    fs::permissions(config_folder(), fs::perms(0755));
    ASSERT_TRUE(save_settings(full_));
    EXPECT_EQ(mode_of(config_folder()), 0755u);
    EXPECT_EQ(mode_of(settings_folder()), 0700u);
}

TEST_F(SettingsFileTest, SecondSaveReplacesTheWholeContent) {
    // Longer than the second record on purpose: writing over the old content without cutting it
    // off would leave its tail behind, and the comparison below would fail.
    const SavedSettings longer{.host = std::string(200, 'h'), .port = 1, .api_key = "k"};
    const SavedSettings shorter{.port = 2};
    ASSERT_TRUE(save_settings(longer));
    ASSERT_TRUE(save_settings(shorter));
    EXPECT_EQ(read_file(settings_file()), serialize_settings(shorter));
    EXPECT_EQ(mode_of(settings_file()), 0600u);
    // The settings file is the single entry, so neither save left a temporary file beside it.
    EXPECT_THAT(names_in(settings_folder()), ElementsAre("bookwatch-tui.json"));
}

TEST_F(SettingsFileTest, ClearedKeyIsStoredAsNull) {
    ASSERT_TRUE(save_settings(full_));
    // A save writes the whole record and merges nothing from the file. The key left out here must
    // therefore not survive from the first save.
    ASSERT_TRUE(save_settings({.host = full_.host, .port = full_.port}));
    EXPECT_EQ(load_settings(), (SavedSettings{.host = full_.host, .port = full_.port}));
}

// Three different failures give the same empty record: no file, a file with a port of the wrong
// type, and a folder in the file's place. load_settings does not tell them apart;
// load_settings_checked does.
TEST_F(SettingsFileTest, MissingOrUnusableFileLoadsEmpty) {
    EXPECT_EQ(load_settings(), SavedSettings{});

    fs::create_directories(settings_folder());
    // Host and key are fine on their own; the port given as a string makes the load drop them too.
    write_file(settings_file(), R"({"host": "127.0.0.1", "port": "30401", "api_key": "k"})");
    EXPECT_EQ(load_settings(), SavedSettings{});

    // The file has to go first, as a folder cannot be created under a name that is taken.
    fs::remove(settings_file());
    fs::create_directory(settings_file());
    EXPECT_EQ(load_settings(), SavedSettings{});
}

TEST_F(SettingsFileTest, AFileThatIsThereButUnusableSaysWhy) {
    struct Case {
        const char* name;
        // Called with the settings folder in place and nothing at the file's path, so doing
        // nothing is itself a case: the file is missing.
        std::function<void(const fs::path& file)> arrange;
        std::optional<std::string> reason;  // none: no problem to report
    };
    const Case cases[] = {
        {"no file: the first run", [](const fs::path&) {}, std::nullopt},
        {"a usable file", [](const fs::path& file) { write_file(file, R"({"port": 1})"); },
         std::nullopt},
        {"a broken file",
         [](const fs::path& file) { write_file(file, "{\n  \"api_key\": \"SECRET\",\n}"); },
         "line 2: trailing comma"},
        {"a folder at the file's path", [](const fs::path& file) { fs::create_directory(file); },
         "is a directory"},
        {"a file where the settings folder should be",
         [](const fs::path& file) {
             // With a plain file as its parent, the path cannot be opened and the system answers
             // "Not a directory". That is not the same as a missing file, so it is reported and
             // not taken for a first run.
             fs::remove_all(file.parent_path());
             write_file(file.parent_path(), "x");
         },
         "cannot read: Not a directory"},
        // Opened without blocking: start-up is never held by a FIFO.
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "not a regular file"},
        {"over a mebibyte",
         [](const fs::path& file) {
             // The value alone is 1048576 bytes, exactly a mebibyte; the 12 bytes of JSON around
             // it take the file over. Apart from its size the text is valid, so the size must be
             // the reason.
             write_file(file, "{\"host\": \"" + std::string(1 << 20, 'h') + "\"}");
         },
         "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases leave a file, a folder or a FIFO at the same path, and one even replaces
        // the settings folder, so the tree is built anew each time.
        fs::remove_all(config_folder());
        fs::create_directories(settings_folder());
        c.arrange(settings_file());
        const SettingsLoad loaded = load_settings_checked();
        if (!c.reason) {
            EXPECT_EQ(loaded.problem, std::nullopt);
            continue;
        }
        ASSERT_TRUE(loaded.problem);
        EXPECT_EQ(loaded.problem->path, settings_file());
        EXPECT_EQ(loaded.problem->reason, *c.reason);
        // A problem comes with an empty record, so a caller that ignores the problem still gets
        // nothing from the broken file.
        EXPECT_EQ(loaded.settings, SavedSettings{});
    }
}

// The key is used all the same; only a key that the group or other users
// can read is worth a word.
TEST_F(SettingsFileTest, AKeyThatOthersCanReadIsNoted) {
    struct Case {
        const char* name;
        std::string text;
        fs::perms mode;
        bool noted;
    };
    // Read permission for the group or for others is enough on its own: 0640 has the first, 0604
    // the second. An empty key counts as a key because it is present, while null does not.
    const Case cases[] = {
        {"a key, readable by all", R"({"api_key": "SECRET"})", fs::perms(0644), true},
        {"a key, readable by the group", R"({"api_key": "SECRET"})", fs::perms(0640), true},
        {"a key, the owner's only", R"({"api_key": "SECRET"})", fs::perms(0600), false},
        {"an empty key, readable by all", R"({"api_key": ""})", fs::perms(0604), true},
        {"no key, readable by all", R"({"host": "h", "api_key": null})", fs::perms(0644), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(settings_folder());
        write_file(settings_file(), c.text);
        // Set after writing, so that the mode under test does not depend on the umask or on what
        // the previous case left on the same file.
        fs::permissions(settings_file(), c.mode);
        const SettingsLoad loaded = load_settings_checked();
        EXPECT_EQ(loaded.problem, std::nullopt);
        // The note does not stop the settings from being used. The texts are all valid, so the
        // parsed value can be dereferenced.
        EXPECT_EQ(loaded.settings, *parse_settings(c.text));
        // The note is the file's path, so a caller can name the file; no value means there is
        // nothing to say.
        EXPECT_EQ(loaded.key_readable_by_others,
                  c.noted ? std::optional(settings_file()) : std::nullopt);
    }
}

TEST_F(SettingsFileTest, WithoutHomeThereIsNoProblemToReport) {
    // Hides the fixture's HOME for this test. Without it there is no path to look at, which a load
    // treats like a first run; saving, in the next test, does fail.
    const HomeOverride home(std::nullopt);
    const SettingsLoad loaded = load_settings_checked();
    EXPECT_EQ(loaded.settings, SavedSettings{});
    EXPECT_EQ(loaded.problem, std::nullopt);
}

// Nothing can be kept, and the caller is told so: the user's edit would
// otherwise vanish silently.
TEST_F(SettingsFileTest, WithoutHomeNothingIsWrittenAndTheReasonIsReturned) {
    struct Case {
        const char* name;
        std::optional<std::string> home;
        const char* reason;
    };
    const Case cases[] = {
        {"HOME unset", std::nullopt, "HOME is not set"},
        {"empty HOME", "", "HOME is empty"},
        {"HOME not UTF-8", "/home/\xFF", "HOME is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HomeOverride home(c.home);
        // Moves into the empty temporary folder, so a file written to a relative path by mistake
        // would land where names_in sees it, and not in the folder the tests were started from.
        const WorkingFolderOverride working_folder(folder_.path());
        const Status saved = save_settings(full_);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message, "no settings folder");
        // The message is the same in the three cases; the cause tells an unset HOME from an empty
        // or malformed one.
        EXPECT_THAT(saved.error().causes, ElementsAre(c.reason));
        EXPECT_EQ(load_settings(), SavedSettings{});
        EXPECT_THAT(names_in(folder_.path()), ::testing::IsEmpty());
    }
}

// Each failure names what failed and gives the operating system's reason as
// its cause, which is what the settings editor shows.
TEST(SaveFailures, CarryTheOperatingSystemsReason) {
    // A fresh HOME per case; its settings folder and file.
    struct Home {
        // Each case builds its own Home, so what one case puts in the way cannot affect the next.
        bookwatch::testing::TempDir folder;
        fs::path config() const { return folder.path() / ".config"; }
        fs::path settings_folder() const { return config() / "kestrane"; }
        fs::path settings_file() const { return settings_folder() / "bookwatch-tui.json"; }
    };
    struct Case {
        const char* name;
        std::function<void(const Home&)> arrange;
        // A function and not a path, because the temporary folder does not exist until the case
        // runs.
        std::function<fs::path(const Home&)> failed_path;
        const char* action;
        const char* reason;
    };
    // The cases fail at different stages: creating the folder, writing, and replacing the file at
    // the end. With a file where the configuration folder should be, the message still names the
    // settings folder below it, the one the save was trying to create.
    const Case cases[] = {
        {"a folder at the file's path",
         [](const Home& h) { fs::create_directories(h.settings_file()); },
         [](const Home& h) { return h.settings_file(); }, "cannot replace", "Is a directory"},
        {"a file where the settings folder should be",
         [](const Home& h) {
             fs::create_directories(h.config());
             write_file(h.settings_folder(), "x");
         },
         [](const Home& h) { return h.settings_folder(); }, "cannot create folder",
         "Not a directory"},
        {"a file where the configuration folder should be",
         [](const Home& h) { write_file(h.config(), "x"); },
         [](const Home& h) { return h.settings_folder(); }, "cannot create folder",
         "Not a directory"},
        {"a link loop at the file's path",
         [](const Home& h) {
             fs::create_directories(h.settings_folder());
             // The link's target is its own name, resolved in its own folder, so following it
             // leads back to itself until the system gives up.
             fs::create_symlink("bookwatch-tui.json", h.settings_file());
         },
         [](const Home& h) { return h.settings_file(); }, "cannot write",
         "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Home home;
        // Declared after home, so HOME is changed back before that temporary folder is deleted.
        const HomeOverride home_variable(home.folder.path().string());
        c.arrange(home);
        const Status saved = save_settings({.port = 1});
        ASSERT_FALSE(saved);
        // The message is the action, a space and the full path; the system's reason is kept out of
        // it and stands as the single cause.
        EXPECT_EQ(saved.error().message,
                  std::string(c.action) + " " + c.failed_path(home).string());
        EXPECT_THAT(saved.error().causes, ElementsAre(c.reason));
    }
}

TEST_F(SettingsFileTest, FolderThatCannotBeCreatedIsAnError) {
    const fs::path plain_file = folder_.path() / "plain";
    write_file(plain_file, "x");
    // HOME names a plain file, so no folder can be made inside it. The save must report this and
    // leave the file's content as it was.
    const HomeOverride home(plain_file.string());
    const Status saved = save_settings(full_);
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().message, HasSubstr((plain_file / ".config").string()));
    EXPECT_EQ(read_file(plain_file), "x");
}

TEST_F(SettingsFileTest, FailedReplaceLeavesNoTemporaryFile) {
    // A folder in the file's place makes the final rename fail.
    fs::create_directories(settings_file());
    // Lets the end of the test show that the folder in the way was not emptied or removed to make
    // room for the new file.
    write_file(settings_file() / "inside", "x");
    const Status saved = save_settings(full_);
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().message, HasSubstr(settings_file().string()));
    // The one name left is the folder itself, so the temporary file was cleaned up after the
    // failure.
    EXPECT_THAT(names_in(settings_folder()), ElementsAre("bookwatch-tui.json"));
    EXPECT_EQ(read_file(settings_file() / "inside"), "x");
}

TEST_F(SettingsFileTest, SaveThroughALinkWritesTheLinkedFile) {
    const fs::path dotfiles = folder_.path() / "dotfiles";
    fs::create_directories(dotfiles);
    fs::create_directories(settings_folder());
    // Longer than the new text, so that any old bytes left at the end would show in the
    // comparison.
    write_file(dotfiles / "settings.json", "old content that is longer than the new one");
    // A relative link is resolved from the folder it lies in: two levels up from the settings
    // folder is HOME, where dotfiles is.
    fs::create_symlink("../../dotfiles/settings.json", settings_file());

    ASSERT_TRUE(save_settings({.port = 1}));
    // Renaming a new file onto the link's own path would put a plain file there and leave the
    // linked one with its old content. The save has to follow the link first and replace its
    // target.
    EXPECT_TRUE(fs::is_symlink(settings_file()));
    EXPECT_EQ(read_file(dotfiles / "settings.json"), serialize_settings({.port = 1}));
    EXPECT_EQ(load_settings(), SavedSettings{.port = 1});
    // Looks in the target's folder for leftovers, because that is where the file was replaced.
    EXPECT_THAT(names_in(dotfiles), ElementsAre("settings.json"));
}

// Since a save follows links, one that leads to itself must end in an error, not in an endless
// search or in a plain file taking the link's place.
TEST_F(SettingsFileTest, LinkLoopIsAnError) {
    fs::create_directories(settings_folder());
    fs::create_symlink("bookwatch-tui.json", settings_file());
    EXPECT_FALSE(save_settings(full_));
}

}  // namespace
}  // namespace bookwatch
