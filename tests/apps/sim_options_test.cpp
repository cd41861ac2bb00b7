/*
 * Checks how the simulator's command-line words turn into settings or into an early exit, without
 * starting a process or opening a socket. Each test hands its words to one helper and looks at
 * which alternative of the returned variant came back. A SimOptions means the program may run. A
 * ParserExit covers both refusals, with a nonzero status and text in err, and the help and version
 * requests, with status 0 and text in out. The tests share no state, so they can run in any order.
 */
#include "apps/bookwatch-sim/sim_options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace bookwatch {
namespace {

// Puts a program name in front, as in argv, so callers list only the words a user would type. The
// vector is taken by value, so the insert leaves the caller's table rows unchanged for later trace
// output.
std::variant<SimOptions, ParserExit> parse(std::vector<std::string> words) {
    words.insert(words.begin(), "bookwatch-sim");
    return parse_sim_args(words);
}

TEST(SimOptions, Defaults) {
    const auto parsed = parse({});
    ASSERT_TRUE(std::holds_alternative<SimOptions>(parsed));
    const auto& options = std::get<SimOptions>(parsed);
    EXPECT_EQ(options.host, "127.0.0.1");
    EXPECT_EQ(options.port, 30083);
    // The seed, the key and the recording have no default: they stay unset, which differs from
    // being set to 0 or to an empty text.
    EXPECT_FALSE(options.seed);
    EXPECT_EQ(options.rate, 20u);
    EXPECT_FALSE(options.api_key);
    EXPECT_FALSE(options.replay);
    EXPECT_EQ(options.speed, 1.0);
    EXPECT_FALSE(options.loop);
}

TEST(SimOptions, EveryOption) {
    // Uses both spellings, "--port 0" and "--rate=50000". The seed is 2^64 - 1, the largest 64-bit
    // value, which a detour through a signed integer or a double would not keep. Port 0 is the
    // lowest one accepted.
    const auto parsed = parse({"--host", "::1", "--port", "0", "--seed", "18446744073709551615",
                               "--rate=50000", "--api-key", "k&y"});
    ASSERT_TRUE(std::holds_alternative<SimOptions>(parsed));
    const auto& options = std::get<SimOptions>(parsed);
    EXPECT_EQ(options.host, "::1");
    EXPECT_EQ(options.port, 0);
    EXPECT_EQ(options.seed, 18446744073709551615ULL);
    EXPECT_EQ(options.rate, 50000u);
    EXPECT_EQ(options.api_key, "k&y");
}

TEST(SimOptions, NumbersAreStrictDecimals) {
    // Rows sit just past a limit or break the plain-digits form. 65536 is one above the largest
    // 16-bit port, 18446744073709551616 is 2^64, and 0 and 1000001 lie on either side of the
    // accepted rates. "1e3" and "0x10" name values that would fit, so they are refused for their
    // spelling alone.
    const std::vector<std::vector<std::string>> refused = {
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "0x10"},
        {"--port", ""},
        {"--seed", "-5"},
        {"--seed", "1e3"},
        {"--seed", "18446744073709551616"},
        {"--rate", "0"},
        {"--rate", "1000001"},
        {"--rate", "20.5"},
        {"--rate", "010x"},
        {"--unknown"},
        {"positional"},
    };
    for (const auto& words : refused) {
        SCOPED_TRACE(words.front() + (words.size() > 1 ? " " + words.back() : ""));
        const auto parsed = parse(words);
        // Must be an ASSERT: std::get on the wrong alternative would throw. It also ends the test
        // at the first row that fails this way.
        ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
        EXPECT_NE(std::get<ParserExit>(parsed).status, 0);
        EXPECT_FALSE(std::get<ParserExit>(parsed).err.empty());
    }
    // The upper limit itself is accepted, and it remains a number: only the word "max" sets
    // max_rate.
    const auto rate = parse({"--rate", "1000000"});
    ASSERT_TRUE(std::holds_alternative<SimOptions>(rate));
    EXPECT_EQ(std::get<SimOptions>(rate).rate, 1000000u);
    EXPECT_FALSE(std::get<SimOptions>(rate).max_rate);
}

TEST(SimOptions, RateMaxIsTheOneWordTaken) {
    const auto max = parse({"--rate", "max"});
    ASSERT_TRUE(std::holds_alternative<SimOptions>(max));
    EXPECT_TRUE(std::get<SimOptions>(max).max_rate);
    // Neither case folding, prefix matching nor trimming of spaces may make a near miss count as
    // "max".
    for (const std::string word : {"MAX", "maximum", "max1", " max"}) {
        SCOPED_TRACE(word);
        const auto parsed = parse({"--rate", word});
        ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
        EXPECT_NE(std::get<ParserExit>(parsed).status, 0);
    }
}

TEST(SimOptions, ReplayTakesASpeedAndLoop) {
    struct Row {
        std::vector<std::string> words;
        double speed;
        bool loop;
    };
    // The fourth row puts --loop and --speed ahead of --replay, so the requirement can't depend on
    // word order. Unlimited speed is held as HUGE_VAL, an infinity. The finite speeds are exact in
    // binary, which lets the check below use plain equality.
    const std::vector<Row> rows = {
        {{"--replay", "s.jsonl"}, 1.0, false},
        {{"--replay=s.jsonl", "--speed", "0.25"}, 0.25, false},
        {{"--replay", "s.jsonl", "--speed", "64", "--loop"}, 64.0, true},
        {{"--loop", "--speed=2.5", "--replay", "s.jsonl"}, 2.5, true},
        {{"--replay", "s.jsonl", "--speed", "max"}, HUGE_VAL, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.words));
        const auto parsed = parse(row.words);
        // The streamed std::get runs only when the assertion fails, which is when the variant
        // holds a ParserExit.
        ASSERT_TRUE(std::holds_alternative<SimOptions>(parsed)) << std::get<ParserExit>(parsed).err;
        const auto& options = std::get<SimOptions>(parsed);
        EXPECT_EQ(options.replay, "s.jsonl");
        EXPECT_EQ(options.speed, row.speed);
        EXPECT_EQ(options.loop, row.loop);
    }
    // The key and the address stay as they are.
    const auto guarded =
        parse({"--replay", "s.jsonl", "--api-key", "k", "--port", "0", "--host", "::1"});
    ASSERT_TRUE(std::holds_alternative<SimOptions>(guarded));
    EXPECT_EQ(std::get<SimOptions>(guarded).api_key, "k");
}

TEST(SimOptions, ReplayOptionsAreRefusedWithTheirReason) {
    struct Row {
        std::vector<std::string> words;
        std::string said;  // in the error
    };
    // The speeds 0.2 and 65 fall just outside the accepted 0.25 and 64. "1e1" would be 10, within
    // range, but the exponent form is refused, and so is "inf" although "max" is stored as
    // infinity. The "-1" and empty rows ask only that the message name the option.
    const std::vector<Row> rows = {
        {{"--speed", "2"}, "--speed requires --replay"},
        {{"--loop"}, "--loop requires --replay"},
        {{"--replay", "s.jsonl", "--seed", "5"}, "--seed excludes --replay"},
        {{"--rate", "50", "--replay", "s.jsonl"}, "--rate excludes --replay"},
        {{"--replay", "s.jsonl", "--rate", "max"}, "--rate excludes --replay"},
        {{"--replay"}, "--replay: 1 required FILE missing"},
        {{"--replay", "s.jsonl", "--speed", "0.2"}, "invalid value '0.2'"},
        {{"--replay", "s.jsonl", "--speed", "65"}, "invalid value '65'"},
        {{"--replay", "s.jsonl", "--speed", "0"}, "invalid value '0'"},
        {{"--replay", "s.jsonl", "--speed", "-1"}, "--speed"},
        {{"--replay", "s.jsonl", "--speed", "1e1"}, "invalid value '1e1'"},
        {{"--replay", "s.jsonl", "--speed", "inf"}, "invalid value 'inf'"},
        {{"--replay", "s.jsonl", "--speed", "MAX"}, "invalid value 'MAX'"},
        {{"--replay", "s.jsonl", "--speed", ""}, "--speed"},
        {{"--replay", "s.jsonl", "--loop=true"}, "unexpected value 'true' for '--loop'"},
        {{"--replay", "s.jsonl", "--loop=0"}, "unexpected value '0' for '--loop'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.words));
        const auto parsed = parse(row.words);
        ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
        const auto& exit = std::get<ParserExit>(parsed);
        EXPECT_NE(exit.status, 0);
        // A substring search, so the parser may word the rest of the message freely.
        EXPECT_NE(exit.err.find(row.said), std::string::npos) << exit.err;
    }
}

TEST(SimOptions, HelpDocumentsTheOptionsAndTheEventLines) {
    const auto parsed = parse({"--help"});
    ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
    const auto& exit = std::get<ParserExit>(parsed);
    EXPECT_EQ(exit.status, 0);
    for (const std::string word :
         {"--host", "--port", "--rate", "--seed", "--api-key", "--replay", "--speed", "--loop",
          "--version", "listening HOST:PORT", "connect ID PATH", "subscribe ID SYMBOL",
          "replay FILE", "warning TEXT", "replayed ID", "close ID REASON", "stopping"}) {
        EXPECT_NE(exit.out.find(word), std::string::npos) << word;
    }
    // Every connection serves the market: there are no steps to play.
    EXPECT_EQ(exit.out.find("script"), std::string::npos) << exit.out;
}

TEST(SimOptions, VersionPrintsTheNameAndTheProjectVersion) {
    // The last row has --speed without --replay, which is an error by itself, so --version has to
    // win over that check.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--version"},
          std::vector<std::string>{"--port", "0", "--version"},
          std::vector<std::string>{"--version", "--speed", "2"}}) {
        SCOPED_TRACE(::testing::PrintToString(words));
        const auto parsed = parse(words);
        ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
        const auto& exit = std::get<ParserExit>(parsed);
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.out, "bookwatch-sim " + std::string(program_version()) + "\n");
        EXPECT_EQ(exit.err, "");
    }
}

// help2man takes an option and its description apart at two spaces or more;
// with one, "--seed N Excludes: --replay Seed of the markets" ran together on
// the manual page.
TEST(SimOptions, HelpKeepsEachOptionTwoSpacesClearOfItsDescription) {
    const auto parsed = parse({"--help"});
    ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
    std::vector<std::string> lines;
    std::istringstream help(std::get<ParserExit>(parsed).out);
    for (std::string line; std::getline(help, line);) {
        lines.push_back(line);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Only lines indented by two spaces and then a dash introduce an option; headings, event
        // lines and wrapped descriptions are skipped.
        if (!lines[i].starts_with("  -")) {
            continue;
        }
        SCOPED_TRACE(lines[i]);
        // Either the description follows a gap on the same line, or the
        // name stands alone and the description starts the next line,
        // indented past the names.
        if (lines[i].find("  ", 2) == std::string::npos) {
            // Keeps lines[i + 1] within the vector when an option stands on the last line.
            ASSERT_LT(i + 1, lines.size());
            EXPECT_TRUE(lines[i + 1].starts_with("        ")) << lines[i + 1];
        }
    }
}

TEST(SimOptions, AScriptOptionIsRefused) {
    const auto parsed = parse({"--script", "/tmp/s"});
    ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
    EXPECT_NE(std::get<ParserExit>(parsed).status, 0);
    // The error has to name the refused option, so that a failure for some other reason doesn't
    // pass.
    EXPECT_NE(std::get<ParserExit>(parsed).err.find("--script"), std::string::npos)
        << std::get<ParserExit>(parsed).err;
}

}  // namespace
}  // namespace bookwatch
