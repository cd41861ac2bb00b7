/*
 * Follows log events from the level functions and from spdlog's own calls through the filter to a
 * capture that keeps the lines. A test installs a capture, logs, and compares lines() once
 * without_time has checked and removed the timestamps. The installed logger is shared by the whole
 * process, so the fixture removes it after each test, and a new capture takes the place of the one
 * before.
 */
#include "base/io/log.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "support/line_shape.hpp"
#include "support/log_capture.hpp"

namespace {

// Counts how often it is formatted.
struct Counted {
    // Points at a counter owned by the test, so copies of this struct made on the way to the
    // formatter still count in one place.
    int* formatted;
};

}  // namespace

// Parsing of the format spec is inherited from the formatter for int, so only format is replaced.
template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
    template <class FormatContext>
    auto format(const Counted& counted, FormatContext& ctx) const {
        // Counts first and prints the new value, so the first formatting writes 1. The
        // RejectedEventsAreNotFormatted test relies on that in its expected line.
        ++*counted.formatted;
        return fmt::formatter<int>::format(*counted.formatted, ctx);
    }
};

namespace bookwatch::log {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The line without its timestamp, after checking the timestamp's shape.
std::vector<std::string> without_time(const std::vector<std::string>& lines) {
    std::vector<std::string> rest;
    for (const auto& line : lines) {
        // An ASSERT can't be used in a function that returns a value, so a bad timestamp is
        // recorded and the line kept whole. The result thus has as many entries as the input, and
        // the later comparison shows the odd line.
        const auto after = after_time(line);
        EXPECT_TRUE(after.has_value()) << line;
        rest.emplace_back(after.value_or(line));
    }
    return rest;
}

Filter parse(std::string_view text) {
    // Keeps the filter alone; whatever else the lenient parse returns goes unseen, so a mistyped
    // filter shows up only as wrong lines.
    return parse_filter_lenient(text).filter;
}

class LogTest : public ::testing::Test {
protected:
    // Runs after a fatal failure too, so no test inherits the logger of the one before.
    void TearDown() override { uninstall_for_testing(); }
};

TEST_F(LogTest, TargetNames) {
    EXPECT_EQ(target_name(Target::App), "bookwatch_tui");
    EXPECT_EQ(target_name(Target::WsClient), "bookwatch::ws_client");
    EXPECT_EQ(target_name(Target::Luld), "bookwatch::luld");
    for (const Target target : ALL_TARGETS) {
        EXPECT_TRUE(target_name(target).starts_with(LOG_TARGET_PREFIX));
    }
}

TEST_F(LogTest, WritesWhatTheFilterLetsThroughPerTarget) {
    // The name in a directive matches as a prefix: bookwatch covers bookwatch_tui as well as the
    // names with colons. For luld the longer directive wins, so its debug line passes while the
    // other two targets start at info.
    auto captured = capture_for_testing(parse("bookwatch=info,bookwatch::luld=debug"));
    for (const Target target : ALL_TARGETS) {
        trace(target, "t {}", 1);
        debug(target, "d {}", 2);
        info(target, "i {}", 3);
        warn(target, "w {}", 4);
        error(target, "e {}", 5);
    }
    // ElementsAre compares in order, so this also fixes the order of ALL_TARGETS: App, WsClient,
    // Luld.
    EXPECT_THAT(without_time(captured->lines()),
                ElementsAre(" INFO bookwatch_tui: i 3", " WARN bookwatch_tui: w 4",
                            "ERROR bookwatch_tui: e 5", " INFO bookwatch::ws_client: i 3",
                            " WARN bookwatch::ws_client: w 4", "ERROR bookwatch::ws_client: e 5",
                            "DEBUG bookwatch::luld: d 2", " INFO bookwatch::luld: i 3",
                            " WARN bookwatch::luld: w 4", "ERROR bookwatch::luld: e 5"));
}

TEST_F(LogTest, RejectedEventsAreNotFormatted) {
    auto captured = capture_for_testing(parse("bookwatch=info"));
    int formatted = 0;
    // Both events are below info. A count of 0 shows that the level is checked before the
    // arguments are formatted; the info call after them then formats exactly once.
    debug(Target::WsClient, "{}", Counted{&formatted});
    trace(Target::Luld, "{}", Counted{&formatted});
    EXPECT_EQ(formatted, 0);
    info(Target::WsClient, "{}", Counted{&formatted});
    EXPECT_EQ(formatted, 1);
    EXPECT_THAT(without_time(captured->lines()), ElementsAre(" INFO bookwatch::ws_client: 1"));
}

TEST_F(LogTest, DoesNothingBeforeAnythingIsInstalled) {
    // TearDown calls this again, so it has to work with nothing installed.
    uninstall_for_testing();
    int formatted = 0;
    error(Target::App, "{}", Counted{&formatted});
    EXPECT_EQ(formatted, 0);
}

TEST_F(LogTest, OneEventStaysOneLine) {
    auto captured = capture_for_testing();
    warn(Target::WsClient, "L2 WS status message: {}",
         "a\n2026-01-01T00:00:00.000000Z ERROR x\x1b[2J");
    // The two raw literals join into a single matcher, so exactly one entry is expected: the line
    // forged inside the message must not become a second one.
    EXPECT_THAT(without_time(captured->lines()),
                ElementsAre(R"( WARN bookwatch::ws_client: L2 WS status message: )"
                            R"(a\n2026-01-01T00:00:00.000000Z ERROR x\x1b[2J)"));
}

TEST_F(LogTest, ReplacingTheLoggerStopsTheOldOne) {
    auto first = capture_for_testing();
    info(Target::App, "one");
    // The first capture is still alive here and stays readable, but events now go to the second
    // alone.
    auto second = capture_for_testing();
    info(Target::App, "two");
    EXPECT_THAT(without_time(first->lines()), ElementsAre(" INFO bookwatch_tui: one"));
    EXPECT_THAT(without_time(second->lines()), ElementsAre(" INFO bookwatch_tui: two"));
}

TEST_F(LogTest, LibraryRecordsGoThroughTheSameFilter) {
    struct Case {
        std::string_view filter;
        std::vector<std::string> lines;
    };
    // spdlog's own records have the target spdlog, which no bookwatch directive matches, so even
    // bookwatch=trace lets none through. A bare level such as warn applies to every target.
    const Case cases[] = {
        {"bookwatch=trace", {}},
        {"spdlog=debug", {"DEBUG spdlog: lib 2", " INFO spdlog: lib 3", " WARN spdlog: lib 4"}},
        {"warn", {" WARN spdlog: lib 4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        auto captured = capture_for_testing(parse(c.filter));
        spdlog::trace("lib {}", 1);
        spdlog::debug("lib {}", 2);
        spdlog::info("lib {}", 3);
        spdlog::warn("lib {}", 4);
        EXPECT_EQ(without_time(captured->lines()), c.lines);
    }
}

TEST_F(LogTest, SpdlogPatternsDoNotChangeTheLayout) {
    auto captured = capture_for_testing();
    // Set after the capture is in place, so that it could reach the installed logger. If it took
    // effect, the first line would read "[info] still plain", without time or target.
    spdlog::set_pattern("%^[%l] %v%$");
    info(Target::Luld, "still {}", "plain");
    spdlog::info("library");
    EXPECT_THAT(without_time(captured->lines()),
                ElementsAre(" INFO bookwatch::luld: still plain", " INFO spdlog: library"));
}

}  // namespace
}  // namespace bookwatch::log
