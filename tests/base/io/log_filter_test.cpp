/*
 * Table-driven checks of how filter text turns into directives and how a filter then picks the
 * level for a target. Text goes through parse_level for one level, parse_directive for one entry
 * and parse_filter_lenient for a comma-separated list; add_directive then changes the resulting
 * Filter, and level_for looks a target up in it. The later tests build on the earlier steps:
 * run_filter joins parsing and adding, and allows compares an event's level with the answer of
 * level_for. The tests share no mutable state, so they can run in any order.
 */
#include "base/io/log_filter.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bookwatch::log {
namespace {

// Whether an event at `level` for `target` is written, as the logger decides
// from level_for.
bool allows(const Filter& filter, std::string_view target, Level level) {
    const auto most_verbose = level_for(filter, target);
    // Relies on Level values growing with verbosity, with Off below Error. With Warn as the limit,
    // Error and Warn pass and Info does not; with Off nothing passes. An empty optional, where no
    // directive matches, also lets nothing through.
    return most_verbose && level <= *most_verbose;
}

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Compared for exact equality in the level and directive tests, and embedded in a warning of the
// lenient parser, so a change of wording in the parser has to be made here as well.
constexpr std::string_view LEVEL_MESSAGE =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
    "\"debug\", \"trace\", or a number 0-5";

// Off is left out because it serves as a limit, not as the level of an event. The order matters:
// the Allows test collects levels in this order and compares whole vectors.
constexpr std::array<Level, 5> EVENT_LEVELS{Level::Error, Level::Warn, Level::Info, Level::Debug,
                                            Level::Trace};

TEST(ParseLevel, AcceptsNamesInAnyCaseAndDigits) {
    struct Case {
        std::string_view text;
        Level level;
    };
    const Case cases[] = {
        {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
        {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace},
        {"INFO", Level::Info}, {"Debug", Level::Debug}, {"tRaCe", Level::Trace},
        {"0", Level::Off},     {"1", Level::Error},     {"2", Level::Warn},
        {"3", Level::Info},    {"4", Level::Debug},     {"5", Level::Trace},
    };
    for (const auto& c : cases) {
        // Names the table entry in a failure message, since all entries share the same assertion
        // lines.
        SCOPED_TRACE(c.text);
        const auto level = parse_level(c.text);
        // ASSERT leaves the test here, so the dereference below is not reached without a value.
        ASSERT_TRUE(level.has_value()) << level.error().message;
        EXPECT_EQ(*level, c.level);
    }
}

TEST(ParseLevel, RejectsEverythingElse) {
    // The whole text has to match: "inf" and "infoo" fail although they resemble "info", and "05"
    // fails although 5 is a level. Blanks are not trimmed at this step, unlike around the parts of
    // a directive.
    const std::string_view cases[] = {"",   "verbose", "warning", "6",     "-1",   "05",
                                      "+3", "3.0",     "inf",     "infoo", " info"};
    for (const auto text : cases) {
        SCOPED_TRACE(text);
        const auto level = parse_level(text);
        ASSERT_FALSE(level.has_value());
        EXPECT_EQ(level.error().message, LEVEL_MESSAGE);
    }
}

TEST(ParseDirective, ReadsLevelTargetAndBareTargetForms) {
    struct Case {
        std::string_view text;
        Directive directive;
    };
    // An empty target stands for a directive that applies to every target. A lone word is taken as
    // a level if it is one, so "4" gives Debug without a target; otherwise it becomes a target at
    // Trace.
    const Case cases[] = {
        {"info", {"", Level::Info}},
        {"4", {"", Level::Debug}},
        {"OFF", {"", Level::Off}},
        {"bookwatch=debug", {"bookwatch", Level::Debug}},
        {"bookwatch::luld=TRACE", {"bookwatch::luld", Level::Trace}},
        {"bookwatch=0", {"bookwatch", Level::Off}},
        {"bookwatch::ws_client", {"bookwatch::ws_client", Level::Trace}},
        // A lone word that is not a level names a target.
        {"verbose", {"verbose", Level::Trace}},
        {" bookwatch = warn ", {"bookwatch", Level::Warn}},
        // Target text is kept as written; only levels ignore case.
        {"BookWatch=info", {"BookWatch", Level::Info}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto directive = parse_directive(c.text);
        ASSERT_TRUE(directive.has_value()) << directive.error().message;
        EXPECT_EQ(*directive, c.directive);
    }
}

TEST(ParseDirective, RejectsMalformedDirectives) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // "a=b=info" fails because the text after the first '=' is "b=info", which is no level; a
    // split at the last '=' would accept it. A comma is not a separator here either, so a list of
    // two directives is refused as a bad level.
    const Case cases[] = {
        {"bookwatch=verbose", LEVEL_MESSAGE},
        {"bookwatch=info,foo=debug", LEVEL_MESSAGE},
        {"bookwatch=", LEVEL_MESSAGE},
        {"bookwatch=6", LEVEL_MESSAGE},
        {"a=b=info", LEVEL_MESSAGE},
        {"=info", "error parsing filter directive: missing target before '='"},
        {"", "error parsing filter directive: empty directive"},
        {"  ", "error parsing filter directive: empty directive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto directive = parse_directive(c.text);
        ASSERT_FALSE(directive.has_value());
        EXPECT_EQ(directive.error().message, c.message);
    }
}

TEST(ParseFilterLenient, SkipsEmptyAndBadEntries) {
    struct Case {
        std::string_view text;
        std::vector<Directive> directives;
        std::vector<std::string> warnings;
    };
    // Empty entries vanish without a warning, although parse_directive refuses an empty text. A
    // bad entry costs one warning that quotes it, and the entries after it still count:
    // "=debug,warn" keeps Warn.
    const Case cases[] = {
        {"", {}, {}},
        {",,", {}, {}},
        {"debug", {{"", Level::Debug}}, {}},
        {",spdlog=debug,,bookwatch::luld=trace,",
         {{"spdlog", Level::Debug}, {"bookwatch::luld", Level::Trace}},
         {}},
        {"bookwatch=verbose,spdlog=info",
         {{"spdlog", Level::Info}},
         {"ignoring `bookwatch=verbose`: " + std::string(LEVEL_MESSAGE)}},
        {"=debug,warn",
         {{"", Level::Warn}},
         {"ignoring `=debug`: error parsing filter directive: missing target before '='"}},
        // The later directive for the same target wins.
        {"bookwatch=info,bookwatch=trace", {{"bookwatch", Level::Trace}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_filter_lenient(c.text);
        EXPECT_EQ(parsed.filter.directives, c.directives);
        EXPECT_EQ(parsed.warnings, c.warnings);
    }
}

TEST(AddDirective, ReplacesOnlyTheSameTarget) {
    Filter filter{{{"bookwatch", Level::Trace}, {"bookwatch::luld", Level::Debug}}};
    // Targets are compared for equality here, not by prefix; otherwise the directive for
    // "bookwatch::luld" would be replaced too.
    add_directive(filter, {"bookwatch", Level::Info});
    EXPECT_THAT(filter.directives, ElementsAre(Directive{"bookwatch", Level::Info},
                                               Directive{"bookwatch::luld", Level::Debug}));
}

TEST(LevelFor, LongestMatchingPrefixWins) {
    const Filter filter{{
        {"", Level::Error},
        {"bookwatch", Level::Info},
        {"bookwatch::ws", Level::Debug},
        {"bookwatch::ws_client_extra", Level::Trace},
    }};
    struct Case {
        std::string_view target;
        std::optional<Level> level;
    };
    // For "bookwatch::ws_client" the directives "", "bookwatch" and "bookwatch::ws" all match, and
    // the longest gives Debug. The "bookwatch::ws_client_extra" directive is longer than the
    // target, so it cannot be its prefix.
    const Case cases[] = {
        {"bookwatch_tui", Level::Info},
        // A plain text prefix, not a module path: "bookwatch::ws" covers it.
        {"bookwatch::ws_client", Level::Debug},
        {"bookwatch::luld", Level::Info},
        {"spdlog", Level::Error},
        {"", Level::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(level_for(filter, c.target), c.level);
    }
    // Without a directive that has an empty target there is no fallback, and the result is nullopt
    // rather than Off.
    EXPECT_EQ(level_for(Filter{{{"bookwatch", Level::Info}}}, "spdlog"), std::nullopt);
    EXPECT_EQ(level_for(Filter{}, "bookwatch_tui"), std::nullopt);
}

TEST(Allows, LetsThroughTheDirectiveLevelAndLessVerbose) {
    struct Case {
        std::optional<Level> directive;  // nothing: no directive applies
        std::vector<Level> allowed;
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {Level::Off, {}},
        {Level::Error, {Level::Error}},
        {Level::Warn, {Level::Error, Level::Warn}},
        {Level::Info, {Level::Error, Level::Warn, Level::Info}},
        {Level::Debug, {Level::Error, Level::Warn, Level::Info, Level::Debug}},
        {Level::Trace, {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}},
    };
    for (const auto& c : cases) {
        // The -1 marks the case without a directive, where there is no level to print.
        SCOPED_TRACE(c.directive ? static_cast<int>(*c.directive) : -1);
        Filter filter;
        if (c.directive) {
            // The target asked about below is "bookwatch_tui", which this directive covers only as
            // a text prefix.
            filter.directives.push_back({"bookwatch", *c.directive});
        }
        std::vector<Level> allowed;
        for (const Level level : EVENT_LEVELS) {
            if (allows(filter, "bookwatch_tui", level)) {
                allowed.push_back(level);
            }
        }
        EXPECT_EQ(allowed, c.allowed);
    }
}

// The filter a run builds: the environment's directives, then "bookwatch=" and
// the log level on top.
Filter run_filter(std::string_view env, std::string_view log_level) {
    // Parsed first so that the log level, added afterwards, replaces a "bookwatch" directive from
    // the environment. Warnings about bad entries are dropped here.
    Filter filter = parse_filter_lenient(env).filter;
    const auto directive = parse_directive("bookwatch=" + std::string(log_level));
    // An ASSERT cannot be used in a function that returns a value. Callers have to pass a log
    // level that parses.
    EXPECT_TRUE(directive.has_value());
    add_directive(filter, *directive);
    return filter;
}

TEST(RunFilter, DecidesPerTarget) {
    struct Case {
        std::string_view env;
        std::string_view log_level;
        std::optional<Level> app;
        std::optional<Level> ws_client;
        std::optional<Level> luld;
        std::optional<Level> library;
    };
    // In the last case "verbose" is no level, so it becomes a target that matches none of the four
    // asked about, and spdlog stays without a level. "bookwatch_tui=error" is longer than the
    // added "bookwatch=warn", so it decides for the app while the other two modules get Warn.
    const Case cases[] = {
        // Default: info and above of the program's own targets, nothing else.
        {"", "info", Level::Info, Level::Info, Level::Info, std::nullopt},
        {"", "debug", Level::Debug, Level::Debug, Level::Debug, std::nullopt},
        {"", "off", Level::Off, Level::Off, Level::Off, std::nullopt},
        // The log level replaces an environment directive for "bookwatch".
        {"bookwatch=trace", "info", Level::Info, Level::Info, Level::Info, std::nullopt},
        // A directive for one module keeps precedence for that module.
        {"bookwatch::luld=debug", "info", Level::Info, Level::Info, Level::Debug, std::nullopt},
        {"bookwatch::ws_client=off", "trace", Level::Trace, Level::Off, Level::Trace, std::nullopt},
        // Another target's directive adds that target only.
        {"spdlog=debug", "info", Level::Info, Level::Info, Level::Info, Level::Debug},
        // A directive without target reaches everything the prefix does not.
        {"warn", "debug", Level::Debug, Level::Debug, Level::Debug, Level::Warn},
        {"bookwatch_tui=error,verbose", "warn", Level::Error, Level::Warn, Level::Warn,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.env) + " / " + std::string(c.log_level));
        const Filter filter = run_filter(c.env, c.log_level);
        EXPECT_EQ(level_for(filter, "bookwatch_tui"), c.app);
        EXPECT_EQ(level_for(filter, "bookwatch::ws_client"), c.ws_client);
        EXPECT_EQ(level_for(filter, "bookwatch::luld"), c.luld);
        EXPECT_EQ(level_for(filter, "spdlog"), c.library);
    }
}

}  // namespace
}  // namespace bookwatch::log
