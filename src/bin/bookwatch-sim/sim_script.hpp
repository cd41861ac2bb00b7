// Scripted connections for tests: a file of steps that every WebSocket
// connection plays instead of the simulated market.
//
// One step per line; the command is the first word, and for send, ping and
// expect the argument is the rest of the line after the single space that
// follows the command, taken verbatim (a carriage return at the end of the
// line is dropped):
//
//   send <text>      a text frame holding <text>
//   ping <payload>   a ping frame (payload of at most 125 bytes)
//   expect <text>    wait (10 s at most) for the client's next text frame and
//                    compare it with <text>; on a difference or a timeout
//                    print a "mismatch" or "timeout" line and close
//   close            a close frame (code 1000); the script ends
//   drop             close the TCP connection without a close frame; ends
//   pause <ms>       wait this many milliseconds
//   market           serve the simulated market (or the LULD bands) for the
//                    rest of the connection, with the symbols the client has
//                    subscribed to so far and any it subscribes to later
//
// Blank lines and lines whose first non-blank character is # are skipped.
// When the steps run out the connection stays open until the client leaves.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace bookwatch {

inline constexpr std::chrono::seconds SCRIPT_EXPECT_TIMEOUT{10};
inline constexpr std::size_t MAX_PING_PAYLOAD = 125;

struct ScriptStep {
    enum class Kind { send, ping, expect, close, drop, pause, market };
    Kind kind = Kind::send;
    std::string text;  // send, ping, expect
    std::chrono::milliseconds pause{0};
    std::size_t line = 0;  // 1-based, for the event lines
    friend bool operator==(const ScriptStep&, const ScriptStep&) = default;
};

struct SimScript {
    std::vector<ScriptStep> steps;
};

// Fails on the first line it cannot read, naming it.
Expected<SimScript> parse_script(std::string_view text);

// Reads and parses the file.
Expected<SimScript> load_script(const std::string& path);

}  // namespace bookwatch
