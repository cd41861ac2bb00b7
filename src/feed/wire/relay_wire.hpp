// The L2 relay's JSON text messages: decoding what the relay sends, and the texts the client sends.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "feed/wire/feed_records.hpp"

namespace bookwatch {

// "Ping": the client answers with PONG_TEXT.
struct PingMessage {
    friend bool operator==(const PingMessage&, const PingMessage&) = default;
};

// "Status": the client logs the whole message text.
struct StatusMessage {
    friend bool operator==(const StatusMessage&, const StatusMessage&) = default;
};

// A "type" that is not one of the relay's kinds, missing, or not a string (a message holding a
// JSON array, string or number included): the client logs the whole message text.
struct UnknownMessage {
    friend bool operator==(const UnknownMessage&, const UnknownMessage&) = default;
};

// Not JSON, or a kind whose required member is missing or ill-typed: dropped without a word.
struct Undecodable {
    friend bool operator==(const Undecodable&, const Undecodable&) = default;
};

// The entries of one "snapshot": all "bids" entries first, then all "asks" entries, each array
// in its own order, every one an Insert.
using Snapshot = std::vector<DepthUpdate>;

using RelayMessage = std::variant<Undecodable, DepthUpdate, Trade, RtVolume, ContractInfo, Snapshot,
                                  PingMessage, StatusMessage, UnknownMessage>;

// Market data: what says the feed is alive. Pings, status and unknown or
// undecodable messages are not.
inline bool is_data(const RelayMessage& message) {
    return std::holds_alternative<DepthUpdate>(message) || std::holds_alternative<Trade>(message) ||
           std::holds_alternative<RtVolume>(message) ||
           std::holds_alternative<ContractInfo>(message) ||
           std::holds_alternative<Snapshot>(message);
}

// Decodes the relay's text messages one at a time. It keeps one JSON parser, whose buffers grow to
// the largest message seen and are reused, so one decoder should live as long as the connection.
// The message needs no padding and need not outlive the call; the result owns all its text.
//
// How members are read:
// - integer: a JSON number written without fraction or exponent in the signed 64-bit range.
//   "5.0", "1e2", 2^63 and anything longer are not integers. "-0" is the integer 0.
// - number: any JSON number, as the nearest double. Integers too long for 64 bits are numbers
//   too; a number beyond the double range (1e400) makes the whole message undecodable.
// - string: a JSON string, escapes decoded.
// - A member named twice counts by its first occurrence.
class RelayDecoder {
public:
    RelayDecoder();
    ~RelayDecoder();
    RelayDecoder(RelayDecoder&&) noexcept;
    RelayDecoder& operator=(RelayDecoder&&) noexcept;

    // What the message says; a "snapshot" with all its entries.
    RelayMessage decode(std::string_view text);

    // As decode, except that a "snapshot" comes as an empty Snapshot and its entries are then
    // taken one at a time with next_snapshot_entry(), each built from the parsed message when it
    // is taken: a snapshot of any length costs one entry at a time.
    RelayMessage decode_streaming(std::string_view text);

    // The next entry of the snapshot that decode_streaming returned last; nullopt once every
    // entry was taken, or when the last message was not a snapshot.
    std::optional<DepthUpdate> next_snapshot_entry();

    // Gives the parser's buffers back when a message made them grow past KEPT_MESSAGE_BYTES (the
    // next message starts small again); true when it did. Ends a snapshot in progress.
    bool release_large_buffers();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The longest part of a message that a log line shows.
inline constexpr std::size_t MAX_LOGGED_MESSAGE_BYTES = 4096;

// A message as a log line shows it: whole up to MAX_LOGGED_MESSAGE_BYTES; a longer one as its first
// bytes up to that size, cut where a UTF-8 character starts, then "... (N bytes)" with its full
// length. A peer's message of any size then costs the log a few kB.
std::string loggable_message(std::string_view text);

// The subscribe message for `symbol`, compact, the symbol taken as given and JSON-escaped:
// {"action":"subscribe","symbol":"ABAT"}.
std::string subscribe_text(std::string_view symbol);

// The reply to every "Ping" message.
inline constexpr std::string_view PONG_TEXT = R"({"action":"pong"})";

// The parser rejects integers beyond the 64-bit ranges outright, which would lose a whole message
// for one long number that the feeds read as a double (or not at all). This gives the message with
// ".0" appended to every such integer outside strings, so that it parses as a double; nullopt
// when there is none. Only for retrying a message that failed to parse: no other text changes.
std::optional<std::string> widen_long_integers(std::string_view text);

}  // namespace bookwatch
