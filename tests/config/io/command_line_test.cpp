/*
 * Feeds word lists to parse_args and checks which of two outcomes comes back: an Args record, or a
 * ParserExit holding a status, text for standard output and text for standard error. Words()
 * builds the list with the program name in front, and parse_ok() unwraps the result where success
 * is expected. Tables that expect an exit call parse_args directly and inspect the ParserExit.
 * Nothing is printed and the process is not ended by the parser, so one test can try many command
 * lines in a row.
 */
#include "config/io/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace bookwatch {
namespace {

using ::testing::HasSubstr;

// The first element stands for the program name, as in a C argv. With nothing after it no symbol
// is found, so parse_args does not take that element for one.
std::vector<std::string> words(std::initializer_list<std::string> rest) {
    std::vector<std::string> argv{"bookwatch-tui"};
    argv.insert(argv.end(), rest);
    return argv;
}

// Unwraps a parse that is expected to succeed. On an exit it records a failure and returns default
// Args, so the calling test runs on and may report further mismatches. A fatal ASSERT is not
// possible here because those need a function returning void.
Args parse_ok(std::initializer_list<std::string> rest) {
    auto parsed = parse_args(words(rest));
    // The pointer form of get_if gives null when the variant holds Args, so the block runs only
    // for an exit.
    if (auto* exit = std::get_if<ParserExit>(&parsed)) {
        ADD_FAILURE() << "parser ended the program: " << exit->err;
        return {};
    }
    return std::get<Args>(parsed);
}

// Pins the defaults as exact values. The symbol and the API key have no default and stay absent,
// which callers can tell apart from an empty string.
TEST(ParseArgs, NoArgumentsGiveEveryDefaultAndNoSymbol) {
    const Args args = parse_ok({});
    EXPECT_FALSE(args.symbol);
    EXPECT_EQ(args.host, "127.0.0.1");
    EXPECT_EQ(args.port, 30401);
    EXPECT_EQ(args.client_id, 1100);
    EXPECT_EQ(args.ibkr_rows, 10);
    EXPECT_EQ(args.depth, 15u);
    EXPECT_EQ(args.luld_ws_url, "ws://127.0.0.1:30083/api/ws/luld");
    EXPECT_FALSE(args.luld_enabled);
    EXPECT_FALSE(args.chart);
    EXPECT_EQ(args.remote, "ws://127.0.0.1:30083/api/ws/l2");
    EXPECT_FALSE(args.api_key);
    EXPECT_EQ(args.log_level, "info");
    EXPECT_EQ(args.log_file, "/tmp/bookwatch-tui.log");
}

// The values are picked from the edges: port 0 is accepted, a word such as -7 after --client-id is
// read as its value and not as an option, and a leading plus sign is allowed, so +0 gives depth 0.
// The two switches stand between valued options to show that they consume no word.
TEST(ParseArgs, EveryOptionTakesItsValue) {
    const Args args = parse_ok({"abat",
                                "--host",
                                "localhost",
                                "--port",
                                "0",
                                "--client-id",
                                "-7",
                                "--ibkr-rows",
                                "-1",
                                "--depth",
                                "+0",
                                "--luld-ws-url",
                                "wss://127.0.0.1/luld",
                                "--luld-enabled",
                                "--chart",
                                "--remote",
                                "ws://[::1]:1/l2",
                                "--api-key",
                                "k",
                                "--log-level",
                                "debug",
                                "--log-file",
                                "/tmp/x.log"});
    EXPECT_EQ(args.symbol, "abat");  // upper-cased later, by start-up
    EXPECT_EQ(args.host, "localhost");
    EXPECT_EQ(args.port, 0);
    EXPECT_EQ(args.client_id, -7);
    EXPECT_EQ(args.ibkr_rows, -1);
    EXPECT_EQ(args.depth, 0u);
    EXPECT_EQ(args.luld_ws_url, "wss://127.0.0.1/luld");
    EXPECT_TRUE(args.luld_enabled);
    EXPECT_TRUE(args.chart);
    EXPECT_EQ(args.remote, "ws://[::1]:1/l2");
    EXPECT_EQ(args.api_key, "k");
    EXPECT_EQ(args.log_level, "debug");
    EXPECT_EQ(args.log_file, "/tmp/x.log");
}

// Walks the extreme values that still fit each field's type. Each row lists all three numbers, so
// it also shows that setting one option leaves the other two at their defaults of 30401, 1100 and
// 15.
TEST(ParseArgs, NumericLimitsAreAccepted) {
    struct Case {
        std::vector<std::string> argv;
        std::uint16_t port;
        std::int32_t client_id;
        std::size_t depth;
    };
    // Numbers are read as decimal: 080 gives 80, although a leading zero would mean octal in C++.
    // The last row needs a 64-bit size_t, whose maximum is 18446744073709551615.
    const Case cases[] = {
        {{"--port", "65535"}, 65535, 1100, 15},
        {{"--port=+80"}, 80, 1100, 15},
        {{"--port", "080"}, 80, 1100, 15},
        {{"--client-id", "-2147483648"}, 30401, std::numeric_limits<std::int32_t>::min(), 15},
        {{"--client-id", "2147483647"}, 30401, std::numeric_limits<std::int32_t>::max(), 15},
        {{"--depth", "18446744073709551615"}, 30401, 1100, std::numeric_limits<std::size_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.front());
        auto argv = words({});
        // The row is a vector, which words() cannot take, so the program name is made first and
        // the row's words are appended.
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        auto parsed = parse_args(argv);
        // The streamed get<ParserExit> is evaluated only when the assertion fails, which is
        // exactly when the variant holds that type. On success it is skipped and cannot throw.
        ASSERT_TRUE(std::holds_alternative<Args>(parsed)) << std::get<ParserExit>(parsed).err;
        const auto& args = std::get<Args>(parsed);
        EXPECT_EQ(args.port, c.port);
        EXPECT_EQ(args.client_id, c.client_id);
        EXPECT_EQ(args.depth, c.depth);
    }
}

// The counterpart of the accepted limits: values one step outside a range, such as 65536 for the
// port or -2147483649 for the client ID, then malformed numbers, then misuse of the options
// themselves.
TEST(ParseArgs, BadValuesEndWithTheParserErrorOnStandardError) {
    // An option written twice is refused instead of letting the last one win, a switch refuses an
    // attached value, and a second positional word is refused because there is one symbol.
    // Negative depths are tried both as a separate word and with an equals sign, as the two
    // spellings reach the parser differently.
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port=-1"},
        {"--port", "0x10"},
        {"--port", ""},
        {"--port", "+"},
        {"--port", "8 0"},
        {"--client-id", "2147483648"},
        {"--client-id", "-2147483649"},
        {"--client-id", "+-1"},
        {"--ibkr-rows", "1.5"},
        {"--depth", "-1"},  // CLI11 alone would wrap this into a huge depth
        {"--depth=-1"},
        {"--depth", "18446744073709551616"},
        {"--depth", "1e3"},
        {"--port"},
        {"--bogus"},
        {"-p", "1"},
        {"--chart=true"},
        {"--luld-enabled=false"},
        {"--port", "1", "--port", "2"},
        {"A", "B"},
    };
    for (const auto& rest : cases) {
        SCOPED_TRACE(rest.front());
        auto argv = words({});
        argv.insert(argv.end(), rest.begin(), rest.end());
        auto parsed = parse_args(argv);
        ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
        const auto& exit = std::get<ParserExit>(parsed);
        // The exact status is left open here; the test asks just for failure, an empty standard
        // output, and an error text that carries the usage line.
        EXPECT_NE(exit.status, 0);
        EXPECT_TRUE(exit.out.empty());
        EXPECT_THAT(exit.err, HasSubstr("error: "));
        EXPECT_THAT(exit.err, HasSubstr("Usage: bookwatch [OPTIONS] [SYMBOL]"));
    }
}

// One line that names the option and says what is wrong, status 1, and
// never a part of the URL: it may hold a key or a password.
TEST(ParseArgs, AFeedUrlThatCanNeverConnectIsAnOptionError) {
    // The reason is the part of the message after the option's name. SECRET marks the places in a
    // URL where a key or password could stand: query, user information and fragment.
    struct Case {
        std::string url;
        std::string reason;
    };
    // An empty URL is an error too and does not fall back to the default. In the port case, 99999
    // is above the largest port number, 65535.
    const Case cases[] = {
        {"127.0.0.1:36645", "invalid URL: no scheme"},
        {"127.0.0.1:36645/l2?api_key=SECRET", "invalid URL: no scheme"},
        {"http://127.0.0.1:30083/api/ws/l2?api_key=SECRET",
         "invalid URL: the scheme must be ws or wss"},
        {"ws://127.0.0.1:99999/l2?API_KEY=SECRET", "invalid URL: bad port"},
        {"ws://user:SECRET@127.0.0.1/l2", "invalid URL: user information is not supported"},
        {"ws:///l2?api_key=SECRET", "invalid URL: no host"},
        {"ws://127.0.0.1/l2#SECRET",
         "invalid URL: a WebSocket URL has no fragment; write a \"#\" as %23"},
        {"", "invalid URL: no scheme"},
    };
    // Both URL options must obey the same rules. The loop variable is a std::string, not a char
    // pointer, because the trace and the expected message are built by joining text to it.
    for (const std::string option : {"--remote", "--luld-ws-url"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(option + " " + c.url);
            auto parsed = parse_args(words({"ABAT", option, c.url}));
            ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
            const auto& exit = std::get<ParserExit>(parsed);
            EXPECT_EQ(exit.status, 1);
            EXPECT_EQ(exit.out, "");
            // Comparing the whole text is what proves that no piece of the URL leaks; a substring
            // match would let extra text pass. A full example is "Error: --remote: invalid URL:
            // bad port" and a newline.
            EXPECT_EQ(exit.err, "Error: " + option + ": " + c.reason + "\n");
        }
    }
    // Both schemes, in any letter case, with or without a port.
    for (const std::string url : {"ws://h/l2", "WSS://h:1/l2?api_key=k", "wss://[::1]/"}) {
        SCOPED_TRACE(url);
        // The text must come back unchanged, so WSS is not lower-cased. The second option's value
        // is not compared, but parse_ok() would record a failure if that option refused the URL.
        EXPECT_EQ(parse_ok({"--remote", url, "--luld-ws-url", url}).remote, url);
    }
}

// If a switch took an optional value, msft would be swallowed and the symbol would be missing.
TEST(ParseArgs, SwitchesTakeNoValueSoTheNextWordIsTheSymbol) {
    const Args args = parse_ok({"--chart", "msft"});
    EXPECT_TRUE(args.chart);
    EXPECT_EQ(args.symbol, "msft");
    const Args luld = parse_ok({"--luld-enabled", "ibm"});
    EXPECT_TRUE(luld.luld_enabled);
    EXPECT_EQ(luld.symbol, "ibm");
}

// A value given equal to the default still counts as given: the settings
// file replacing it is news to the user.
TEST(ParseArgs, KnowsWhichOverridableOptionsWereGiven) {
    // The three flags are the expected members of Args::given, one for each option that the
    // settings file can replace.
    struct Case {
        const char* name;
        // An initializer_list because parse_ok() takes one and a vector does not convert to it.
        // The list does not own its words; they live as long as the cases array because aggregate
        // initialization extends their lifetime.
        std::initializer_list<std::string> words;
        bool host;
        bool port;
        bool api_key;
    };
    // What counts is that the option was written, not its value: --api-key with an empty string
    // sets its flag, and --port=30401 sets one though nothing changes. Options outside the three,
    // such as --depth, set none of them.
    const Case cases[] = {
        {"none", {"ABAT"}, false, false, false},
        {"host", {"ABAT", "--host", "localhost"}, true, false, false},
        {"port at its default", {"ABAT", "--port=30401"}, false, true, false},
        {"empty key", {"ABAT", "--api-key", ""}, false, false, true},
        {"all three", {"--api-key=k", "--port", "1", "--host=h", "ABAT"}, true, true, true},
        {"other options only", {"ABAT", "--depth", "3"}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Args args = parse_ok(c.words);
        EXPECT_EQ(args.given.host, c.host);
        EXPECT_EQ(args.given.port, c.port);
        EXPECT_EQ(args.given.api_key, c.api_key);
    }
}

// Without the double dash, --chart=x would be refused, since the switch takes no value. After it,
// the word is taken as it stands.
TEST(ParseArgs, AWordAfterDoubleDashIsTheSymbolEvenWithADash) {
    EXPECT_EQ(parse_ok({"--", "--chart=x"}).symbol, "--chart=x");
}

// Help is a success, so it goes to standard output with status 0 and leaves standard error empty.
// Both spellings must give the same content.
TEST(ParseArgs, HelpPrintsEveryOptionOnStandardOutputAndSucceeds) {
    for (const std::string flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        auto parsed = parse_args(words({flag}));
        ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
        const auto& exit = std::get<ParserExit>(parsed);
        EXPECT_EQ(exit.status, 0);
        EXPECT_TRUE(exit.err.empty());
        const std::string& help = exit.out;
        EXPECT_THAT(help, HasSubstr("Level II market depth viewer"));
        EXPECT_THAT(help, HasSubstr("Usage: bookwatch [OPTIONS] [SYMBOL]"));
        EXPECT_THAT(help,
                    HasSubstr("Stock symbol (e.g. ABAT). Optional for GUI — prompts if omitted"));
        // Each heading pairs the option with its value name and default, as in --depth DEPTH=15;
        // --api-key shows no default because it has none. The two string pieces of its description
        // have no comma between them and join into one expected text.
        for (const char* expected :
             {"--host HOST=127.0.0.1",
              "IBKR host",
              "--port PORT=30401",
              "IBKR port",
              "--client-id CLIENT_ID=1100",
              "IBKR client ID",
              "--ibkr-rows IBKR_ROWS=10",
              "Number of depth rows to request from IBKR",
              "--depth DEPTH=15",
              "Initial display depth (runtime-adjustable with +/- keys)",
              "--luld-ws-url LULD_WS_URL=ws://127.0.0.1:30083/api/ws/luld",
              "Kestrane API LULD WebSocket URL (ws://host:port/api/ws/luld)",
              "--luld-enabled",
              "Enable LULD price band display on startup",
              "--chart",
              "Enable price chart on startup",
              "--remote REMOTE=ws://127.0.0.1:30083/api/ws/l2",
              "Remote WebSocket URL for L2 relay",
              "--api-key API_KEY",
              "API key for kestrane-api WebSocket endpoints (LULD and remote L2) Can also embed "
              "in the URL as ?api_key=<key>",
              "--log-level LOG_LEVEL=info",
              "Log level (trace, debug, info, warn, error)",
              "--log-file LOG_FILE=/tmp/bookwatch-tui.log",
              "Log file path"}) {
            EXPECT_THAT(help, HasSubstr(expected));
        }
        EXPECT_THAT(help, HasSubstr("--version"));
    }
}

// --version ends the program wherever it stands and whatever else is given,
// as --help does; only words the parser cannot read at all (an option
// without its value) come first.
TEST(ParseArgs, VersionPrintsTheInstalledNameAndTheProjectVersion) {
    // MatchesRegex must match the complete text, so a suffix after the third number would fail.
    EXPECT_THAT(std::string(program_version()),
                ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
    struct Case {
        std::vector<std::string> rest;
        int status;
        std::string out;
    };
    const std::string version = "bookwatch-tui " + std::string(program_version()) + "\n";
    // Bad values and unknown options do not stop the version from being printed, even 70000 for a
    // port. The last row differs: --port has no value after it, so the parser's error wins and
    // standard output stays empty.
    const Case cases[] = {
        {{"--version"}, 0, version},
        {{"abat", "--depth", "3", "--version"}, 0, version},
        {{"--version", "--replay", "x.jsonl"}, 0, version},
        {{"--version", "--port", "70000"}, 0, version},
        {{"--version", "--bogus"}, 0, version},
        {{"--version", "--port"}, 114, ""},
    };
    for (const auto& c : cases) {
        // The whole list is traced because several rows begin with the same word, which would not
        // tell them apart.
        SCOPED_TRACE(::testing::PrintToString(c.rest));
        auto argv = words({});
        argv.insert(argv.end(), c.rest.begin(), c.rest.end());
        auto parsed = parse_args(argv);
        ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
        const auto& exit = std::get<ParserExit>(parsed);
        EXPECT_EQ(exit.status, c.status);
        EXPECT_EQ(exit.out, c.out);
        // Standard error is empty exactly when the status is 0; its text is shown if that does not
        // hold.
        EXPECT_EQ(exit.err.empty(), c.status == 0) << exit.err;
    }
}

}  // namespace
}  // namespace bookwatch
