/*
 * Pins down, byte by byte, the text that a recording is made of: how strings are escaped, the
 * header line and the lines for texts, events and symbol switches. Expected values are written out
 * in full, so a change to the order of members, the spacing or the newlines fails here.
 */
#include "session/recording_format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace bookwatch {
namespace {

using namespace std::string_literals;

TEST(RecordingFormat, JsonStringsEscapeWhatJsonNeedsAndNothingElse) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The s suffix keeps the NUL, at which a plain literal would end. Only quotes, backslashes and
    // characters below 0x20 change; 0x7f and UTF-8 pass through as they are.
    const Case cases[] = {
        {"", R"("")"},
        {R"({"type":"Update"})", R"("{\"type\":\"Update\"}")"},
        {R"(a\b)", R"("a\\b")"},
        {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
        {"\x01\x1f"s + "\0"s, R"("\u0001\u001f\u0000")"},
        {"café ▲ 株", "\"café ▲ 株\""},
        {"\x7f", "\"\x7f\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string out;
        append_json_string(out, c.text);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(RecordingFormat, TheHeaderNamesFormatVersionSymbolAndStart) {
    const auto started = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'505'865) +
                                                               std::chrono::milliseconds(214));
    EXPECT_EQ(recording_header("ABAT", started),
              R"({"bookwatch_recording":1,"symbol":"ABAT","started":"2026-12-17T11:11:05.214Z"})"
              "\n");
}

TEST(RecordingFormat, OneRecordALine) {
    // All four calls share one string, so each must append and leave the earlier lines alone.
    std::string out;
    append_text_record(out, 1234, "l2", R"({"type":"Update"})");
    append_event_record(out, 1300, "luld", RecordKind::Connected);
    append_event_record(out, 1400, "l2", RecordKind::Disconnected);
    append_symbol_record(out, 9000, "MSFT");
    EXPECT_EQ(out, R"({"t":1234,"feed":"l2","text":"{\"type\":\"Update\"}"})"
                   "\n"
                   R"({"t":1300,"feed":"luld","event":"connected"})"
                   "\n"
                   R"({"t":1400,"feed":"l2","event":"disconnected"})"
                   "\n"
                   R"({"t":9000,"event":"symbol","symbol":"MSFT"})"
                   "\n");
}

}  // namespace
}  // namespace bookwatch
