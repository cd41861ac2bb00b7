// The LULD endpoint's JSON text messages. The client sends the relay's texts: subscribe_text and
// PONG_TEXT.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <variant>

#include "feed/wire/relay_wire.hpp"

namespace simdjson::dom {
class parser;
}

namespace bookwatch {

// The price bands of the watched symbol; 0.0 stands for a limit the message did not carry.
struct LuldBands {
    double limit_up = 0.0;
    double limit_down = 0.0;
    friend bool operator==(const LuldBands&, const LuldBands&) = default;
};

// Everything but "Luld" with "data" and "Ping", undecodable text included: dropped without a
// log line.
struct IgnoredMessage {
    friend bool operator==(const IgnoredMessage&, const IgnoredMessage&) = default;
};

using LuldMessage = std::variant<IgnoredMessage, LuldBands, PingMessage>;

// Decodes the LULD endpoint's text messages, reading members as RelayDecoder does. Keeps one JSON
// parser for the connection's life.
class LuldDecoder {
public:
    LuldDecoder();
    ~LuldDecoder();
    LuldDecoder(LuldDecoder&&) noexcept;
    LuldDecoder& operator=(LuldDecoder&&) noexcept;

    LuldMessage decode(std::string_view text);

    // Gives the parser's buffers back when a message made them grow past KEPT_MESSAGE_BYTES (the
    // next message starts small again); true when it did.
    bool release_large_buffers();

private:
    std::unique_ptr<simdjson::dom::parser> parser_;
};

}  // namespace bookwatch
