// The lines of a session recording (JSON Lines, version 1). The first line
// names the format and its version, the symbol and the wall-clock start:
//   {"bookwatch_recording":1,"symbol":"ABAT","started":"2026-12-17T09:31:05.214Z"}
// then one record a line, `t` in nanoseconds since the recording began:
//   {"t":1234,"feed":"l2","text":"{\"type\":\"Update\",...}"}   a text message, as received
//   {"t":1300,"feed":"l2","event":"connected"}                   or "disconnected"
//   {"t":9000,"event":"symbol","symbol":"MSFT"}                  the viewer switched
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace bookwatch {

inline constexpr int RECORDING_VERSION = 1;

// Whether the session is being recorded: the recorder sets it, each frame
// shows it on the top border.
enum class RecordingState : std::uint8_t { Off, Recording, Failed };

// What a record holds: a feed's text message, one of its connection events, or
// the viewer's switch to another symbol.
enum class RecordKind : std::uint8_t { Text, Connected, Disconnected, Symbol };

// The first line, with its newline.
std::string recording_header(std::string_view symbol,
                             std::chrono::system_clock::time_point started);

// One record line each, with its newline, appended to `out`.
void append_text_record(std::string& out, std::int64_t t, std::string_view feed,
                        std::string_view text);
// `event` is RecordKind::Connected or RecordKind::Disconnected.
void append_event_record(std::string& out, std::int64_t t, std::string_view feed, RecordKind event);
void append_symbol_record(std::string& out, std::int64_t t, std::string_view symbol);

// `text` as a JSON string, quotes included (append_json_escaped).
void append_json_string(std::string& out, std::string_view text);

}  // namespace bookwatch
