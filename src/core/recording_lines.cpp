/*
 * Turns the lines of a session recording back into values, refusing a malformed line with a short
 * message. parse_recording_header takes the first line, with a parser of its own and parse_start
 * for the time. RecordLineParser::parse takes the later ones: it gathers the known members in one
 * walk, checks the time, then settles the kind of record from event, feed and text. The gathered
 * strings are views into the parser's document, so what is kept is copied out before the parser is
 * used again.
 */
#include "core/recording_lines.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>

#include "core/json_frame.hpp"
#include "core/recording_format.hpp"

namespace bookwatch {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

Error bad(std::string message) {
    return Error{std::move(message)};
}

// "2026-12-17T09:31:05.214Z", as recording_header writes it.
std::optional<std::chrono::system_clock::time_point> parse_start(std::string_view text) {
    // The length is tested first, so the indexing here and in the digit loop stays in bounds.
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
    // sscanf needs a terminated string, which a view does not promise.
    const std::string copy(text);
    std::tm utc{};
    int millis = 0;
    int used = 0;
    // %n stores the number of characters read and is not counted in the result of 7. It is reached
    // only if the final Z matched, so a used of 24 means the whole text fitted the layout.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &utc.tm_year, &utc.tm_mon,
                    &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &millis, &used) != 7 ||
        used != 24) {
        return std::nullopt;
    }
    // A day the month has: timegm would take February 30 for March 2.
    const std::chrono::year_month_day date{std::chrono::year{utc.tm_year},
                                           std::chrono::month{static_cast<unsigned>(utc.tm_mon)},
                                           std::chrono::day{static_cast<unsigned>(utc.tm_mday)}};
    // Second 60 is let through for a leap second; timegm carries it over, so 23:59:60 becomes
    // 00:00:00 of the next day. Where system_clock counts 64-bit nanoseconds it runs out in 2262,
    // so stopping at 2200 leaves room to add a record's time.
    if (utc.tm_year < 1970 || utc.tm_year > 2200 || !date.ok() || utc.tm_hour > 23 ||
        utc.tm_min > 59 || utc.tm_sec > 60 || millis < 0) {
        return std::nullopt;
    }
    // tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11. The date check
    // above needs the calendar values, so this comes after it.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const std::time_t seconds = timegm(&utc);
    return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(millis);
}

}  // namespace

Expected<RecordingHeader> parse_recording_header(std::string_view line) {
    simdjson::dom::parser parser;
    element root;
    object fields;
    std::int64_t version = 0;
    if (!parse_json_frame(parser, line, root) ||
        root.get_object().get(fields) != simdjson::SUCCESS ||
        fields["bookwatch_recording"].get_int64().get(version) != simdjson::SUCCESS) {
        return bad("not a session recording");
    }
    // Checked before the other members, so a recording of another version is reported as such even
    // when its symbol or start is absent.
    if (version != RECORDING_VERSION) {
        return bad(fmt::format("recording version {} is not one this program reads ({})", version,
                               RECORDING_VERSION));
    }
    RecordingHeader header;
    header.version = RECORDING_VERSION;
    std::string_view symbol;
    if (fields["symbol"].get_string().get(symbol) != simdjson::SUCCESS || symbol.empty()) {
        return bad("the first line names no symbol");
    }
    header.symbol = std::string(symbol);
    std::string_view started;
    std::optional<std::chrono::system_clock::time_point> start;
    if (fields["started"].get_string().get(started) != simdjson::SUCCESS ||
        !(start = parse_start(started))) {
        return bad("the first line has no valid start time");
    }
    header.started = *start;
    return header;
}

Status RecordLineParser::parse(std::string_view line, RecordedEntry& entry) {
    element root;
    object fields;
    if (!parse_json_frame(parser_, line, root) ||
        root.get_object().get(fields) != simdjson::SUCCESS) {
        return bad("not a JSON object");
    }
    // Each name read once, at its first member, as the feed decoders do.
    enum Name : std::uint32_t { T = 1, FEED = 2, EVENT = 4, TEXT = 8, SYMBOL = 16 };
    NamesMet names;
    std::int64_t t = 0;
    std::string_view feed;
    std::string_view event;
    std::string_view text;
    std::string_view symbol;
    for (const auto member : fields) {
        const std::string_view key = member.key;
        if (key == "t") {
            read_first(names, T, member.value, t);
        } else if (key == "feed") {
            read_first(names, FEED, member.value, feed);
        } else if (key == "event") {
            read_first(names, EVENT, member.value, event);
        } else if (key == "text") {
            read_first(names, TEXT, member.value, text);
        } else if (key == "symbol") {
            read_first(names, SYMBOL, member.value, symbol);
        }
    }
    const bool has_t = names.has(T);
    const bool has_feed = names.has(FEED);
    const bool has_event = names.has(EVENT);
    const bool has_text = names.has(TEXT);
    const bool has_symbol = names.has(SYMBOL);
    if (!has_t || t < 0) {
        return bad(R"(no time "t" of whole nanoseconds)");
    }
    if (t > MAX_RECORDED_TIME) {
        return bad(R"(a time "t" beyond any recording's length)");
    }
    // From here on entry changes: a later error can leave it with the new time and feed but the
    // old kind and payload, so use it only after Ok.
    entry.t = t;
    // A symbol switch needs no feed, so it is settled before the feed check, and entry.feed keeps
    // its earlier value.
    if (has_event && event == "symbol") {
        if (!has_symbol || symbol.empty()) {
            return bad("a symbol switch names no symbol");
        }
        entry.kind = RecordedEntry::Kind::symbol;
        entry.payload.assign(symbol);
        return Ok{};
    }
    if (!has_feed || (feed != "l2" && feed != "luld")) {
        return bad(R"(no "feed" of "l2" or "luld")");
    }
    entry.feed = feed == "l2" ? RecordedFeed::l2 : RecordedFeed::luld;
    // An event wins over a text: a line with both is a connection event and its text is dropped.
    if (has_event) {
        if (event == "connected") {
            entry.kind = RecordedEntry::Kind::connected;
        } else if (event == "disconnected") {
            entry.kind = RecordedEntry::Kind::disconnected;
        } else {
            return bad("an unknown event");
        }
        entry.payload.clear();
        return Ok{};
    }
    if (!has_text) {
        return bad(R"(neither "text" nor "event")");
    }
    entry.kind = RecordedEntry::Kind::text;
    entry.payload.assign(text);
    // Once a huge line is copied out, the parser's grown buffers go, as the
    // feeds' decoders' do.
    release_large_parser_buffers(parser_);
    return Ok{};
}

std::string recorded_clock(std::chrono::system_clock::time_point started, std::int64_t t) {
    const auto at = started + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  std::chrono::nanoseconds(t));
    // Rounding down rather than toward zero keeps the milliseconds in 0 to 999 even for a time
    // before 1970.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at - seconds).count();
    const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec,
                       millis);
}

}  // namespace bookwatch
