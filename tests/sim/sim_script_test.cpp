/*
 * Checks the script parser by comparing whole results: the steps a good script yields, the exact
 * message for each line it refuses, and the error for a file that cannot be read. Expected steps
 * come from a small builder and are compared together with their line numbers, so a miscounted
 * line fails the test as surely as a wrong command.
 */
#include "bin/bookwatch-sim/sim_script.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bookwatch {
namespace {

using Kind = ScriptStep::Kind;

// Omitted arguments stay empty or zero, so comparing steps also proves that a command without an
// argument carries none.
ScriptStep step(Kind kind, std::size_t line, std::string text = {},
                std::chrono::milliseconds pause = {}) {
    ScriptStep s;
    s.kind = kind;
    s.line = line;
    s.text = std::move(text);
    s.pause = pause;
    return s;
}

TEST(SimScript, ReadsEveryCommand) {
    const auto script = parse_script(
        "# a comment\n"
        "send {\"type\":\"Ping\"}\n"
        "\n"
        "   # an indented comment\n"
        "expect {\"action\":\"pong\"}\r\n"
        "send  two spaces keep one\n"
        "send\n"
        "ping hello\n"
        "pause 250\n"
        "  market\n"
        "close\n"
        "drop  \n");
    ASSERT_TRUE(script) << script.error().message;
    const std::vector<ScriptStep> expected{
        step(Kind::send, 2, R"({"type":"Ping"})"),
        step(Kind::expect, 5, R"({"action":"pong"})"),
        step(Kind::send, 6, " two spaces keep one"),
        step(Kind::send, 7, ""),
        step(Kind::ping, 8, "hello"),
        step(Kind::pause, 9, "", std::chrono::milliseconds(250)),
        step(Kind::market, 10),
        step(Kind::close, 11),
        step(Kind::drop, 12),
    };
    EXPECT_EQ(script->steps, expected);
}

TEST(SimScript, NamesTheLineItCannotRead) {
    // Command words are case-sensitive, hence the refusal of "Send".
    const std::pair<std::string, std::string> cases[] = {
        {"send a\nshout hello\n", "script line 2: unknown command 'shout'"},
        {"Send x", "script line 1: unknown command 'Send'"},
        {"close now", "script line 1: 'close' takes no argument"},
        {"market 1", "script line 1: 'market' takes no argument"},
        {"pause", "script line 1: 'pause' wants a whole number of milliseconds"},
        {"pause 1.5", "script line 1: 'pause' wants a whole number of milliseconds"},
        {"pause -1", "script line 1: 'pause' wants a whole number of milliseconds"},
        {"ping " + std::string(126, 'x'), "script line 1: a ping payload has room for 125 bytes"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const auto script = parse_script(text);
        ASSERT_FALSE(script);
        EXPECT_EQ(script.error().message, message);
    }
    // The longest ping payload still accepted; 126 bytes fail above, as WebSocket control frames
    // hold at most 125.
    EXPECT_TRUE(parse_script("ping " + std::string(125, 'x')));
    EXPECT_TRUE(parse_script(""));
}

TEST(SimScript, MissingFileIsAnError) {
    const auto script = load_script("/nonexistent/bookwatch-sim.script");
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error().message, "cannot read the script /nonexistent/bookwatch-sim.script");
}

}  // namespace
}  // namespace bookwatch
