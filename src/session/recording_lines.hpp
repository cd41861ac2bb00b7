// Reading a session recording back (the lines of recording_format.hpp): the
// first line, then one record a line. Pure: the caller reads the lines and
// names the file and line number in what it reports.
#pragma once

#include <simdjson.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "session/recording_format.hpp"

namespace bookwatch {

// A longer line is refused rather than read: a message of the largest size a
// feed takes, written with every byte escaped, stays well below it.
inline constexpr std::size_t MAX_RECORDING_LINE_BYTES = std::size_t{16} * 1024 * 1024;

struct RecordingHeader {
    int version = 0;
    std::string symbol;
    std::chrono::system_clock::time_point started{};
};

enum class RecordedFeed : std::uint8_t { L2, Luld };

// Records later than this (about two years into a recording) are refused,
// so no time computed from one can overflow.
inline constexpr std::int64_t MAX_RECORDED_TIME = std::int64_t{1} << 56;

struct RecordedEntry {
    RecordKind kind = RecordKind::Text;
    std::int64_t t = 0;                    // nanoseconds since the recording began
    RecordedFeed feed = RecordedFeed::L2;  // for text and the connection events
    std::string payload;                   // the message's text, or the symbol
};

// The first line. Errors: "not a session recording", or the version found
// when it is not RECORDING_VERSION, or what is wrong with the symbol or the
// start time.
Expected<RecordingHeader> parse_recording_header(std::string_view line);

// Parses record lines; keeps one JSON parser for all of them.
class RecordLineParser {
public:
    // Fills `entry` (its payload's storage is reused). Errors say what is
    // wrong with the line in a few words. Members this version does not
    // know are ignored.
    Status parse(std::string_view line, RecordedEntry& entry);

private:
    simdjson::dom::parser parser_;
};

// "09:31:05.214": the local time of day of `started` plus `t` nanoseconds
// (the zone of TZ, as the trader's own clock shows it).
std::string recorded_clock(std::chrono::system_clock::time_point started, std::int64_t t);

}  // namespace bookwatch
