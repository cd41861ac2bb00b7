// The simulator's side of the wire: the JSON texts it sends on both
// endpoints, and reading what a client sends.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "apps/bookwatch-sim/luld_session.hpp"
#include "apps/bookwatch-sim/market_model.hpp"

namespace bookwatch {

// One compact JSON object per message, "type" first; integers stay integers,
// prices are the shortest text that reads back as the same double.
std::string relay_text(const SimMessage& message);
std::string luld_text(const LuldSimMessage& message);

// {"action":"subscribe","symbol":"..."}, members in any order, symbol not empty.
struct SubscribeRequest {
    std::string symbol;
    friend bool operator==(const SubscribeRequest&, const SubscribeRequest&) = default;
};

// {"action":"pong"}.
struct PongReply {
    friend bool operator==(const PongReply&, const PongReply&) = default;
};

// Anything else, with a short reason for the event line.
struct IgnoredText {
    std::string reason;
    friend bool operator==(const IgnoredText&, const IgnoredText&) = default;
};

using ClientMessage = std::variant<SubscribeRequest, PongReply, IgnoredText>;

ClientMessage parse_client_message(std::string_view text);

// A client's text fit for one event line: as it is when it is printable
// ASCII without blanks, otherwise quoted and escaped as a JSON string.
std::string event_text(std::string_view text);

}  // namespace bookwatch
