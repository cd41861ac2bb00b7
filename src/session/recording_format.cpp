/*
 * Builds the text of a recording, one JSON object a line, by appending to a string the caller
 * owns. Symbols, feed names and messages go through append_json_string, so quotes inside a message
 * cannot end its field. Nothing here does file work or keeps state.
 */
#include "session/recording_format.hpp"

#include "base/json_escape.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

namespace bookwatch {

void append_json_string(std::string& out, std::string_view text) {
    // Room for the text and its two quotes; escapes may still make the string grow.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    append_json_escaped(out, text);
    out += '"';
}

std::string recording_header(std::string_view symbol,
                             std::chrono::system_clock::time_point started) {
    // The cast drops the fraction, which leaves 0 to 999 milliseconds for any start since 1970:
    // 05.214 splits into 05 and 214.
    const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(started);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(started - seconds).count();
    const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    // Doubled braces are fmt's escape for one literal brace. The object stays open until the start
    // time is added.
    std::string out = fmt::format(R"({{"bookwatch_recording":{},"symbol":)", RECORDING_VERSION);
    append_json_string(out, symbol);
    out += fmt::format(R"(,"started":"{:%Y-%m-%dT%H:%M:%S}.{:03}Z"}})", utc, millis);
    out += '\n';
    return out;
}

void append_text_record(std::string& out, std::int64_t t, std::string_view feed,
                        std::string_view text) {
    fmt::format_to(std::back_inserter(out), R"({{"t":{},"feed":)", t);
    append_json_string(out, feed);
    out += R"(,"text":)";
    append_json_string(out, text);
    out += "}\n";
}

void append_event_record(std::string& out, std::int64_t t, std::string_view feed,
                         RecordKind event) {
    fmt::format_to(std::back_inserter(out), R"({{"t":{},"feed":)", t);
    append_json_string(out, feed);
    // Any kind other than Connected is written as "disconnected", so callers must pass one of
    // those two.
    out +=
        event == RecordKind::Connected ? R"(,"event":"connected"})" : R"(,"event":"disconnected"})";
    out += '\n';
}

void append_symbol_record(std::string& out, std::int64_t t, std::string_view symbol) {
    fmt::format_to(std::back_inserter(out), R"({{"t":{},"event":"symbol","symbol":)", t);
    append_json_string(out, symbol);
    out += "}\n";
}

}  // namespace bookwatch
