// Reading a recording's lines back: what the writer (recording_format.hpp)
// writes reads back as it was, and every other line is refused with a few
// words saying why.
#include "session/recording_lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "session/recording_format.hpp"
#include "support/scoped_env.hpp"

namespace bookwatch {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// 2026-12-17T09:31:05.214Z
const auto STARTED = std::chrono::system_clock::time_point(1'797'499'865s + 214ms);

// One line as the writer makes it, without its newline.
std::string line_of(std::string written) {
    EXPECT_TRUE(written.ends_with('\n'));
    written.pop_back();
    // A newline inside a text must have been escaped by the writer, or one record would read back
    // as two broken lines.
    EXPECT_EQ(written.find('\n'), std::string::npos) << "one record, one line";
    return written;
}

// The local zone for one test: TZ set and read by the C library, and both
// put back after.
class LocalZone {
public:
    // The member is initialised before the body runs, so TZ already has its new value when tzset
    // reads it.
    explicit LocalZone(const std::string& zone) : env_(std::in_place, "TZ", zone) { ::tzset(); }
    // A copy would put the environment back a second time, perhaps in the middle of another zone's
    // use.
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;
    ~LocalZone() {
        // The variable has to be back before tzset reads it. Members are destroyed only after the
        // destructor's body, so without this reset tzset would read the test's zone once more and
        // leave it in force.
        env_.reset();
        ::tzset();
    }

private:
    // Optional only so that the destructor can end it early.
    std::optional<testing::ScopedEnv> env_;
};

TEST(RecordingHeader, ReadsWhatTheWriterWrites) {
    const auto header = parse_recording_header(line_of(recording_header("ABAT", STARTED)));
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_EQ(header->version, RECORDING_VERSION);
    EXPECT_EQ(header->symbol, "ABAT");
    // Exact equality works because STARTED falls on a whole millisecond, the finest step the
    // header's text can hold.
    EXPECT_EQ(header->started, STARTED);
}

TEST(RecordingHeader, KeepsTheSymbolAsWrittenAndIgnoresOtherMembers) {
    // The version comes last here and an unknown nested member stands in between, so members must
    // be found by name and not by place. The symbol is unescaped and otherwise kept, space and
    // quotes included.
    const auto header = parse_recording_header(
        R"({"started":"2026-12-17T09:31:05.214Z","note":{"a":[1]},"symbol":"BRK.B \"x\"",)"
        R"("bookwatch_recording":1})");
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_EQ(header->symbol, R"(BRK.B "x")");
    EXPECT_EQ(header->started, STARTED);
}

TEST(RecordingHeader, RefusesWhatIsNotAGoodFirstLine) {
    struct Case {
        const char* name;
        std::string line;
        const char* words;
    };
    // A good start time for the cases about other members, so that the member under test is the
    // only thing wrong with the line.
    const std::string start = R"("started":"2026-12-17T09:31:05.214Z")";
    const auto with_start = [&](const std::string& started) {
        return R"({"bookwatch_recording":1,"symbol":"ABAT","started":")" + started + R"("})";
    };
    // Only an integer version marks a line as a recording: "1" and 1.0 are refused like any
    // foreign line, while 0 and 2 get a message naming the version. The signed month, the space in
    // the hour and the negative milliseconds keep the right length of 24 characters, so they are
    // caught only if each place is checked for a digit. 2026 is not a leap year, hence no February
    // 29.
    const Case cases[] = {
        {"empty", "", "not a session recording"},
        {"not JSON", "bookwatch recording 1", "not a session recording"},
        {"a record line", R"({"t":5,"feed":"l2","text":"{}"})", "not a session recording"},
        {"a plain JSON line", R"({"symbol":"ABAT",)" + start + "}", "not a session recording"},
        {"an array", R"([{"bookwatch_recording":1}])", "not a session recording"},
        {"version as a string", R"({"bookwatch_recording":"1","symbol":"ABAT",)" + start + "}",
         "not a session recording"},
        {"version as a float", R"({"bookwatch_recording":1.0,"symbol":"ABAT",)" + start + "}",
         "not a session recording"},
        {"version 2", R"({"bookwatch_recording":2,"symbol":"ABAT",)" + start + "}",
         "recording version 2 is not one this program reads (1)"},
        {"version 0", R"({"bookwatch_recording":0,"symbol":"ABAT",)" + start + "}",
         "recording version 0 is not"},
        {"no symbol", R"({"bookwatch_recording":1,)" + start + "}", "names no symbol"},
        {"empty symbol", R"({"bookwatch_recording":1,"symbol":"",)" + start + "}",
         "names no symbol"},
        {"symbol not a string", R"({"bookwatch_recording":1,"symbol":7,)" + start + "}",
         "names no symbol"},
        {"no start", R"({"bookwatch_recording":1,"symbol":"ABAT"})", "no valid start time"},
        {"start not a string", R"({"bookwatch_recording":1,"symbol":"ABAT","started":5})",
         "no valid start time"},
        {"start without milliseconds", with_start("2026-12-17T09:31:05Z"), "no valid start time"},
        {"start without its zone", with_start("2026-12-17T09:31:05.214"), "no valid start time"},
        {"start with a space for T", with_start("2026-12-17 09:31:05.214Z"), "no valid start time"},
        {"start with letters", with_start("2026-12-17T09:31:05.21xZ"), "no valid start time"},
        {"start with a signed month", with_start("2026-+1-17T09:31:05.214Z"),
         "no valid start time"},
        {"start with a space in the hour", with_start("2026-12-17T 9:31:05.214Z"),
         "no valid start time"},
        {"start with negative milliseconds", with_start("2026-12-17T09:31:05.-14Z"),
         "no valid start time"},
        {"month 13", with_start("2026-13-17T09:31:05.214Z"), "no valid start time"},
        {"month 0", with_start("2026-00-17T09:31:05.214Z"), "no valid start time"},
        {"day 0", with_start("2026-12-00T09:31:05.214Z"), "no valid start time"},
        {"day 32", with_start("2026-12-32T09:31:05.214Z"), "no valid start time"},
        {"February 30", with_start("2026-02-30T09:31:05.214Z"), "no valid start time"},
        {"February 29 of a common year", with_start("2026-02-29T09:31:05.214Z"),
         "no valid start time"},
        {"hour 24", with_start("2026-12-17T24:00:00.000Z"), "no valid start time"},
        {"minute 60", with_start("2026-12-17T09:60:05.214Z"), "no valid start time"},
        {"year 1900", with_start("1900-12-17T09:31:05.214Z"), "no valid start time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = parse_recording_header(c.line);
        // A header that was read has no error to look at, so the case reports what was read and
        // moves on to the next.
        if (header) {
            ADD_FAILURE() << "read as a recording of " << header->symbol << " started at "
                          << header->started.time_since_epoch().count();
            continue;
        }
        EXPECT_THAT(header.error().message, HasSubstr(c.words));
    }
}

TEST(RecordingHeader, ReadsEveryValidStartTime) {
    struct Case {
        const char* text;
        std::chrono::system_clock::time_point expected;
    };
    using namespace std::chrono;
    // The edges of what is accepted: the clock's epoch itself, the last millisecond of a leap day,
    // and a single millisecond past midnight, whose leading zeros must not be lost.
    const Case cases[] = {
        {"1970-01-01T00:00:00.000Z", system_clock::time_point{}},
        {"2024-02-29T23:59:59.999Z", sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms},
        {"2026-12-31T00:00:00.001Z", sys_days{2026y / December / 31} + 1ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto header =
            parse_recording_header(R"({"bookwatch_recording":1,"symbol":"ABAT","started":")" +
                                   std::string(c.text) + R"("})");
        ASSERT_TRUE(header) << header.error().message;
        EXPECT_EQ(header->started, c.expected);
    }
}

TEST(RecordLineParser, ReadsBackEveryTextTheWriterWrites) {
    // The empty text comes after a longer one, so a payload left over in the shared entry would
    // show. The last text doubles when written, since each of its 70,000 quotes gains a backslash:
    // 140,000 characters in one string.
    const std::string texts[] = {
        R"({"type":"Update","symbol":"ABAT","price":218.35})",
        "",
        R"(quote " and backslash \ and \" both, \\ twice)",
        "line\nfeed\r\ttab\b\f",
        "\x01\x1f\x7f"s + "\0 nul"s,
        "café ▲ 株 𝄞",
        std::string(70'000, '"'),
    };
    // Parser and entry are shared by all lines, so nothing of one line may leak into the next.
    RecordLineParser parser;
    RecordedEntry entry;
    std::int64_t t = 0;
    for (const auto& text : texts) {
        for (const char* feed : {"l2", "luld"}) {
            SCOPED_TRACE(std::string(feed) + ": " + text.substr(0, 40));
            // An uneven step gives each line its own time down to the last digits: 1,000,003, then
            // 2,000,006 and so on. A time rounded or kept from the line before would not match.
            t += 1'000'003;
            std::string line;
            append_text_record(line, t, feed, text);
            ASSERT_TRUE(parser.parse(line_of(line), entry));
            EXPECT_EQ(entry.kind, RecordKind::Text);
            EXPECT_EQ(entry.t, t);
            EXPECT_EQ(entry.feed,
                      std::string(feed) == "l2" ? RecordedFeed::L2 : RecordedFeed::Luld);
            EXPECT_EQ(entry.payload, text);
        }
    }
}

TEST(RecordLineParser, ReadsBackEventsAndSymbolSwitches) {
    struct Case {
        const char* name;
        std::string line;
        RecordKind kind;
        std::int64_t t;
        RecordedFeed feed;
        std::string payload;
    };
    const auto event = [](std::int64_t t, const char* feed, RecordKind e) {
        std::string line;
        append_event_record(line, t, feed, e);
        return line_of(line);
    };
    const auto symbol = [](std::int64_t t, const char* name) {
        std::string line;
        append_symbol_record(line, t, name);
        return line_of(line);
    };
    // The lines come from the writer itself, so both sides must agree on them. A symbol switch
    // puts the new symbol in the payload, and the feed given in those cases only fills the field.
    // MAX_RECORDED_TIME itself is still accepted; one more is refused in RefusesBadLinesSayingWhy.
    const Case cases[] = {
        {"l2 connected", event(0, "l2", RecordKind::Connected), RecordKind::Connected, 0,
         RecordedFeed::L2, ""},
        {"luld disconnected", event(77, "luld", RecordKind::Disconnected), RecordKind::Disconnected,
         77, RecordedFeed::Luld, ""},
        {"symbol", symbol(9000, "MSFT"), RecordKind::Symbol, 9000, RecordedFeed::L2, "MSFT"},
        {"symbol with odd characters", symbol(9001, "BRK.B \"\\"), RecordKind::Symbol, 9001,
         RecordedFeed::L2, "BRK.B \"\\"},
        {"the last time there is", event(MAX_RECORDED_TIME, "l2", RecordKind::Connected),
         RecordKind::Connected, MAX_RECORDED_TIME, RecordedFeed::L2, ""},
    };
    RecordLineParser parser;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry held a text before: nothing of it stays.
        RecordedEntry entry;
        entry.payload = "an earlier message";
        ASSERT_TRUE(parser.parse(c.line, entry));
        EXPECT_EQ(entry.kind, c.kind);
        EXPECT_EQ(entry.t, c.t);
        // The writer puts no feed into a symbol switch, so the entry's feed means nothing for that
        // kind.
        if (c.kind != RecordKind::Symbol) {
            EXPECT_EQ(entry.feed, c.feed);
        }
        EXPECT_EQ(entry.payload, c.payload);
    }
}

TEST(RecordLineParser, IgnoresMembersItDoesNotKnowAndTakesAnyOrder) {
    struct Case {
        const char* line;
        RecordKind kind;
        std::string payload;
    };
    // An event outranks a text: the third line has both and reads as Connected with an empty
    // payload. A symbol switch may carry a feed, which changes nothing. The last line has blanks
    // around the object and a carriage return at its end, as a file with CRLF line ends would
    // leave.
    const Case cases[] = {
        {R"({"t":5,"feed":"l2","text":"x","extra":{"a":[1,{"b":null}]},"v":2})", RecordKind::Text,
         "x"},
        {R"({"text":"y","feed":"l2","t":5})", RecordKind::Text, "y"},
        {R"({"seq":1,"t":5,"feed":"l2","event":"connected","text":"z"})", RecordKind::Connected,
         ""},
        {R"({"t":5,"symbol":"MSFT","event":"symbol","feed":"luld"})", RecordKind::Symbol, "MSFT"},
        {" \t{\"t\":5,\"feed\":\"l2\",\"text\":\"w\"} \r", RecordKind::Text, "w"},
    };
    RecordLineParser parser;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        RecordedEntry entry;
        ASSERT_TRUE(parser.parse(c.line, entry));
        EXPECT_EQ(entry.kind, c.kind);
        EXPECT_EQ(entry.t, 5);
        EXPECT_EQ(entry.payload, c.payload);
    }
}

TEST(RecordLineParser, RefusesBadLinesSayingWhy) {
    struct Case {
        const char* name;
        std::string line;
        const char* words;
    };
    // The smallest time that is too large, one past the value the event test reads back.
    const std::string beyond = std::to_string(MAX_RECORDED_TIME + 1);
    // Most lines have a single flaw, so the words show which check refused them. The time must be
    // written as a whole number: 5.0 and 1e3 are refused although their values are whole.
    // 18446744073709551615 is the largest unsigned 64-bit number and does not fit a signed one, so
    // it counts as no time and not as one beyond the limit. A lone 0xc3 byte begins a UTF-8
    // character that the quote after it cannot complete.
    const Case cases[] = {
        {"empty", "", "not a JSON object"},
        {"not JSON", "t=5 feed=l2", "not a JSON object"},
        {"JSON cut short", R"({"t":5,"feed":"l2","text":"{\"ty)", "not a JSON object"},
        {"two objects", R"({"t":5,"feed":"l2","text":"a"}{"t":6})", "not a JSON object"},
        {"an array", R"([5,"l2","text"])", "not a JSON object"},
        {"a string", R"("t")", "not a JSON object"},
        {"a number", "5", "not a JSON object"},
        {"invalid UTF-8", "{\"t\":5,\"feed\":\"l2\",\"text\":\"caf\xc3\"}", "not a JSON object"},
        {"no t", R"({"feed":"l2","text":"x"})", R"(no time "t")"},
        {"negative t", R"({"t":-1,"feed":"l2","text":"x"})", R"(no time "t")"},
        {"t as a float", R"({"t":1.5,"feed":"l2","text":"x"})", R"(no time "t")"},
        {"t as a whole float", R"({"t":5.0,"feed":"l2","text":"x"})", R"(no time "t")"},
        {"t with an exponent", R"({"t":1e3,"feed":"l2","text":"x"})", R"(no time "t")"},
        {"t as a string", R"({"t":"5","feed":"l2","text":"x"})", R"(no time "t")"},
        {"t null", R"({"t":null,"feed":"l2","text":"x"})", R"(no time "t")"},
        {"t beyond MAX_RECORDED_TIME", R"({"t":)" + beyond + R"(,"feed":"l2","text":"x"})",
         "beyond any recording's length"},
        {"t beyond 64 bits", R"({"t":18446744073709551615,"feed":"l2","text":"x"})",
         R"(no time "t")"},
        {"t beyond any integer", R"({"t":123456789012345678901234567890,"feed":"l2","text":"x"})",
         R"(no time "t")"},
        {"no feed", R"({"t":5,"text":"x"})", R"(no "feed" of "l2" or "luld")"},
        {"unknown feed", R"({"t":5,"feed":"l3","text":"x"})", R"(no "feed" of "l2" or "luld")"},
        {"feed in capitals", R"({"t":5,"feed":"L2","text":"x"})", R"(no "feed" of "l2")"},
        {"feed not a string", R"({"t":5,"feed":2,"text":"x"})", R"(no "feed" of "l2")"},
        {"unknown event", R"({"t":5,"feed":"l2","event":"reconnected"})", "an unknown event"},
        {"event in capitals", R"({"t":5,"feed":"l2","event":"Connected"})", "an unknown event"},
        {"symbol switch without symbol", R"({"t":5,"event":"symbol"})", "names no symbol"},
        {"symbol switch with an empty symbol", R"({"t":5,"event":"symbol","symbol":""})",
         "names no symbol"},
        {"symbol switch with a number", R"({"t":5,"event":"symbol","symbol":7})",
         "names no symbol"},
        {"neither text nor event", R"({"t":5,"feed":"l2"})", R"(neither "text" nor "event")"},
        {"text not a string", R"({"t":5,"feed":"l2","text":{"type":"Update"}})",
         R"(neither "text" nor "event")"},
    };
    RecordLineParser parser;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedEntry entry;
        const Status parsed = parser.parse(c.line, entry);
        // Success leaves no error to compare, so the time that was read is reported instead.
        if (parsed) {
            ADD_FAILURE() << "read as a record at " << entry.t;
            continue;
        }
        EXPECT_THAT(parsed.error().message, HasSubstr(c.words));
    }
}

TEST(RecordLineParser, ABadLineLeavesTheParserReadingTheNext) {
    RecordLineParser parser;
    RecordedEntry entry;
    // This line breaks off inside a string, the point where a parser would be most likely to carry
    // something over. What the entry holds after the refusal is not checked; only the next good
    // line has to fill it.
    ASSERT_FALSE(parser.parse(R"({"t":5,"feed":"l2","text":"{\"ty)", entry));
    ASSERT_TRUE(parser.parse(R"({"t":6,"feed":"luld","text":"ok"})", entry));
    EXPECT_EQ(entry.t, 6);
    EXPECT_EQ(entry.feed, RecordedFeed::Luld);
    EXPECT_EQ(entry.payload, "ok");
}

TEST(RecordedClock, ShowsTheTimeOfDayInUtc) {
    // Fixes the zone, so the expected times do not depend on the machine that runs the test.
    const LocalZone utc("UTC");
    struct Case {
        const char* name;
        std::chrono::system_clock::time_point started;
        std::int64_t t;
        const char* expected;
    };
    using namespace std::chrono;
    // A tenth of a second before midnight; 200 ms later the clock must wrap to 00:00:00.100 and
    // show no day.
    const auto late = sys_days{2026y / December / 17} + 23h + 59min + 59s + 900ms;
    // Times are in nanoseconds and are cut to the millisecond, not rounded: 999,999 ns past .214
    // still shows .214, and 1,000,000 ns shows .215. Adding 786 ms to .214 makes exactly 1000 ms,
    // which must carry into the seconds.
    const Case cases[] = {
        {"the start", STARTED, 0, "09:31:05.214"},
        {"a nanosecond on", STARTED, 1, "09:31:05.214"},
        {"just short of the next millisecond", STARTED, 999'999, "09:31:05.214"},
        {"the next millisecond", STARTED, 1'000'000, "09:31:05.215"},
        {"into the next second", STARTED, 786'000'000, "09:31:06.000"},
        {"five hours on", STARTED, 5 * 3'600'000'000'000LL + 7'000'000, "14:31:05.221"},
        {"past midnight", late, 200'000'000, "00:00:00.100"},
        {"the last time there is", STARTED, MAX_RECORDED_TIME, "09:30:59.251"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recorded_clock(c.started, c.t), c.expected);
    }
}

TEST(RecordedClock, ShowsTheTimeOfDayOfTheLocalZone) {
    {
        // In a TZ value of this form the sign counts westward, so -5 lies east of UTC: 09:31
        // becomes 14:31. The block puts the zone back before the next one is set.
        const LocalZone east("XST-5");  // five hours ahead of UTC
        EXPECT_EQ(recorded_clock(STARTED, 0), "14:31:05.214");
    }
    {
        // The half hour shows that minutes shift as well as hours: 09:31 less 3:30 is 06:01.
        const LocalZone west("XST+3:30");  // three and a half hours behind
        EXPECT_EQ(recorded_clock(STARTED, 0), "06:01:05.214");
    }
}

}  // namespace
}  // namespace bookwatch
