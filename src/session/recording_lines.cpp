/*
 * Reads recordings back: parse_recording_header checks the first line, RecordLineParser::parse
 * turns a later line into a RecordedEntry, and recorded_clock shows a record's time as local time
 * of day. Both parsers first read the JSON, then pick the known members by name and check them in
 * turn, returning at the first fault. Strings found in the JSON are copied into the result before
 * the parser is reused or destroyed.
 */
#include "session/recording_lines.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <ctime>

#include "feed/wire/json_message.hpp"
#include "session/recording_format.hpp"

namespace bookwatch {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// Listed in the same order as HEADER_NAMES; a new member has to go at the same place in both.
enum class HeaderName : std::uint8_t { Version, Symbol, Started };
constexpr MemberNames HEADER_NAMES{
    std::array<std::string_view, 3>{"bookwatch_recording", "symbol", "started"}};

enum class RecordName : std::uint8_t { T, Feed, Event, Text, Symbol };
constexpr MemberNames RECORD_NAMES{
    std::array<std::string_view, 5>{"t", "feed", "event", "text", "symbol"}};

Error bad(std::string message) {
    return Error{std::move(message)};
}

// "2026-12-17T09:31:05.214Z", as recording_header writes it.
std::optional<std::chrono::system_clock::time_point> parse_start(std::string_view text) {
    // The length comes first, since the indexing here and in the loop below relies on 24
    // characters. The dashes and colons are left for sscanf to match.
    if (text.size() != 24 || text[10] != 'T' || text[19] != '.' || text[23] != 'Z') {
        return std::nullopt;
    }
    // Digits wherever the layout has them: sscanf alone takes a sign or a
    // space for one.
    for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22}) {
        if (text[at] < '0' || text[at] > '9') {
            return std::nullopt;
        }
    }
    // sscanf needs a terminating null, which a string_view does not promise.
    const std::string copy(text);
    std::tm utc{};
    int millis = 0;
    int used = 0;
    // %n is not counted among the seven conversions. It is stored after the final Z has matched,
    // so used stays 0 if the scan stops early.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &utc.tm_year, &utc.tm_mon,
                    &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &millis, &used) != 7 ||
        used != 24) {
        return std::nullopt;
    }
    // A day the month has: timegm would take February 30 for March 2.
    const std::chrono::year_month_day date{std::chrono::year{utc.tm_year},
                                           std::chrono::month{static_cast<unsigned>(utc.tm_mon)},
                                           std::chrono::day{static_cast<unsigned>(utc.tm_mday)}};
    // tm_year and tm_mon still hold the written year and a month from 1 to 12 here. Second 60 is
    // let through as a leap second, which timegm carries into the next minute.
    if (utc.tm_year < 1970 || utc.tm_year > 2200 || !date.ok() || utc.tm_hour > 23 ||
        utc.tm_min > 59 || utc.tm_sec > 60 || millis < 0) {
        return std::nullopt;
    }
    // The tm convention counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    // timegm reads the fields as UTC, where mktime would apply the local zone.
    const std::time_t seconds = timegm(&utc);
    return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(millis);
}

}  // namespace

Expected<RecordingHeader> parse_recording_header(std::string_view line) {
    simdjson::dom::parser parser;
    element root;
    if (!parse_json_message(parser, line, root)) {
        return bad("not a session recording");
    }
    const JsonMembers fields = read_members(root, HEADER_NAMES);
    // A missing version means some other kind of JSON, and is told apart from a recording whose
    // version differs.
    const auto version = fields.integer(HeaderName::Version);
    if (!version) {
        return bad("not a session recording");
    }
    if (*version != RECORDING_VERSION) {
        return bad(fmt::format("recording version {} is not one this program reads ({})", *version,
                               RECORDING_VERSION));
    }
    RecordingHeader header;
    header.version = RECORDING_VERSION;
    const auto symbol = fields.string(HeaderName::Symbol);
    if (!symbol || symbol->empty()) {
        return bad("the first line names no symbol");
    }
    header.symbol = std::string(*symbol);
    const auto started = fields.string(HeaderName::Started);
    std::optional<std::chrono::system_clock::time_point> start;
    if (!started || !(start = parse_start(*started))) {
        return bad("the first line has no valid start time");
    }
    header.started = *start;
    return header;
}

// On an error the entry may be partly overwritten, as t and feed are stored before the later
// checks; use it just when the result is Ok.
Status RecordLineParser::parse(std::string_view line, RecordedEntry& entry) {
    element root;
    object fields;
    if (!parse_json_message(parser_, line, root) ||
        root.get_object().get(fields) != simdjson::SUCCESS) {
        return bad("not a JSON object");
    }
    const JsonMembers members = read_members(fields, RECORD_NAMES);
    const auto t = members.integer(RecordName::T);
    const auto feed = members.string(RecordName::Feed);
    const auto event = members.string(RecordName::Event);
    const auto text = members.string(RecordName::Text);
    const auto symbol = members.string(RecordName::Symbol);
    if (!t || *t < 0) {
        return bad(R"(no time "t" of whole nanoseconds)");
    }
    if (*t > MAX_RECORDED_TIME) {
        return bad(R"(a time "t" beyond any recording's length)");
    }
    entry.t = *t;
    // An absent event compares unequal to any string, so no separate test is needed. A switch
    // belongs to no feed: entry.feed keeps its earlier value.
    if (event == "symbol") {
        if (!symbol || symbol->empty()) {
            return bad("a symbol switch names no symbol");
        }
        entry.kind = RecordKind::Symbol;
        entry.payload.assign(*symbol);
        return Ok{};
    }
    // An absent feed differs from both names and is refused here too.
    if (feed != "l2" && feed != "luld") {
        return bad(R"(no "feed" of "l2" or "luld")");
    }
    entry.feed = feed == "l2" ? RecordedFeed::L2 : RecordedFeed::Luld;
    // When a line has both "event" and "text", the event decides and the text is ignored.
    if (event) {
        if (event == "connected") {
            entry.kind = RecordKind::Connected;
        } else if (event == "disconnected") {
            entry.kind = RecordKind::Disconnected;
        } else {
            return bad("an unknown event");
        }
        entry.payload.clear();
        return Ok{};
    }
    if (!text) {
        return bad(R"(neither "text" nor "event")");
    }
    entry.kind = RecordKind::Text;
    entry.payload.assign(*text);
    // Once a huge line is copied out, the parser's grown buffers go, as the
    // feeds' decoders' do.
    release_large_parser_buffers(parser_);
    return Ok{};
}

std::string recorded_clock(std::chrono::system_clock::time_point started, std::int64_t t) {
    const auto at = started + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  std::chrono::nanoseconds(t));
    // Floor keeps the remainder between 0 and 999 ms. A start at 09:31:05.214 with t = 900000000
    // gives 09:31:06.114.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at - seconds).count();
    const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec,
                       millis);
}

}  // namespace bookwatch
