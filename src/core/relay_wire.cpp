#include "core/relay_wire.hpp"

#include "core/json_frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/frame_budget.hpp"

namespace bookwatch {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// The parser types a number INT64 only when it is written without fraction or exponent and fits
// the signed 64-bit range ("-0" included, as 0); above 2^63 - 1 it is UINT64, and longer
// integers reach us only as doubles (widen_long_integers).
std::optional<std::int64_t> integer_member(const object& fields, std::string_view key) {
    element value;
    if (fields.at_key(key).get(value) != simdjson::SUCCESS ||
        value.type() != simdjson::dom::element_type::INT64) {
        return std::nullopt;
    }
    return value.get_int64().value_unsafe();
}

// Any JSON number; integers convert to the nearest double.
std::optional<double> number_member(const object& fields, std::string_view key) {
    double value = 0.0;
    if (fields.at_key(key).get_double().get(value) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return value;
}

// Valid only until the parser's next frame.
std::optional<std::string_view> string_member(const object& fields, std::string_view key) {
    std::string_view value;
    if (fields.at_key(key).get_string().get(value) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return value;
}

// Keeps the low 32 bits as a signed value (modular since C++20).
std::int32_t narrow(std::int64_t value) {
    return static_cast<std::int32_t>(value);
}

DepthOperation depth_operation(std::int64_t value) {
    switch (narrow(value)) {
        case 0:
            return DepthOperation::Insert;
        case 2:
            return DepthOperation::Delete;
        default:
            return DepthOperation::Update;
    }
}

Side side_of(std::string_view text) {
    return text == "bid" ? Side::Bid : Side::Ask;
}

RelayMessage decode_depth(const object& message) {
    const auto position = integer_member(message, "position");
    const auto operation = integer_member(message, "operation");
    const auto side = string_member(message, "side");
    const auto price = number_member(message, "price");
    const auto size = integer_member(message, "size");
    if (!position || !operation || !side || !price || !size) {
        return Undecodable{};
    }
    return DepthUpdate{.position = narrow(*position),
                       .operation = depth_operation(*operation),
                       .side = side_of(*side),
                       .price = *price,
                       .size = *size,
                       .exchange = std::string(string_member(message, "exchange").value_or(""))};
}

RelayMessage decode_trade(const object& message) {
    const auto time = string_member(message, "time");
    const auto price = number_member(message, "price");
    const auto size = integer_member(message, "size");
    if (!time || !price || !size) {
        return Undecodable{};
    }
    return Trade{.time = std::string(*time),
                 .price = *price,
                 .size = *size,
                 .exchange = std::string(string_member(message, "exchange").value_or(""))};
}

RelayMessage decode_rt_volume(const object& message) {
    const auto total_volume = number_member(message, "total_volume");
    const auto vwap = number_member(message, "vwap");
    if (!total_volume || !vwap) {
        return Undecodable{};
    }
    return RtVolume{.total_volume = *total_volume, .vwap = *vwap};
}

RelayMessage decode_contract_info(const object& message) {
    const auto long_name = string_member(message, "long_name");
    const auto industry = string_member(message, "industry");
    const auto category = string_member(message, "category");
    if (!long_name || !industry || !category) {
        return Undecodable{};
    }
    return ContractInfo{.long_name = std::string(*long_name),
                        .industry = std::string(*industry),
                        .category = std::string(*category)};
}

// Every member of an entry is optional; an entry that is not an object has none.
DepthUpdate snapshot_entry(const element& entry, std::string_view default_side) {
    DepthUpdate update;  // an Insert
    update.side = side_of(default_side);
    object fields;
    if (entry.get_object().get(fields) == simdjson::SUCCESS) {
        update.position = narrow(integer_member(fields, "position").value_or(0));
        update.side = side_of(string_member(fields, "side").value_or(default_side));
        update.price = number_member(fields, "price").value_or(0.0);
        update.size = integer_member(fields, "size").value_or(0);
        update.exchange = string_member(fields, "exchange").value_or("");
    }
    return update;
}

// The entries of one array of a snapshot still to be taken.
struct EntryList {
    array::iterator next;
    array::iterator end;
    std::string_view default_side;
};

// Where the taking of a snapshot's entries stands: "bids" first, then "asks".
// Refers into the parser's document, so it lives only until the next parse.
struct SnapshotCursor {
    std::array<EntryList, 2> lists{};
    std::size_t list_count = 0;
    std::size_t current = 0;

    std::optional<DepthUpdate> next() {
        while (current < list_count) {
            EntryList& list = lists[current];
            if (list.next != list.end) {
                const element entry = *list.next;
                ++list.next;
                return snapshot_entry(entry, list.default_side);
            }
            ++current;
        }
        return std::nullopt;
    }
};

// A key that is missing or holds no array contributes nothing.
SnapshotCursor snapshot_cursor(const object& message) {
    SnapshotCursor cursor;
    for (const std::string_view side : {std::string_view("bid"), std::string_view("ask")}) {
        array entries;
        if (message.at_key(side == "bid" ? "bids" : "asks").get_array().get(entries) ==
            simdjson::SUCCESS) {
            cursor.lists[cursor.list_count++] = EntryList{entries.begin(), entries.end(), side};
        }
    }
    return cursor;
}

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A JSON integer (no fraction, no exponent) below -2^63 or above 2^64 - 1.
bool is_long_integer(std::string_view token) {
    const bool negative = token.starts_with('-');
    if (negative) {
        token.remove_prefix(1);
    }
    if (token.empty() || token.front() < '1' || token.front() > '9' ||
        !std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    return token.size() > limit.size() || (token.size() == limit.size() && token > limit);
}

void append_json_escaped(std::string& out, std::string_view text) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += HEX_DIGITS[static_cast<unsigned char>(c) >> 4];
                    out += HEX_DIGITS[static_cast<unsigned char>(c) & 0xf];
                } else {
                    out += c;
                }
        }
    }
}

}  // namespace

bool parse_json_frame(simdjson::dom::parser& parser, std::string_view frame, element& root) {
    if (frame.empty()) {
        return false;
    }
    // The parser copies the frame into its own padded buffer: one memcpy of a small frame, and
    // the caller's buffer needs no padding.
    auto error = parser.parse(frame.data(), frame.size(), true).get(root);
    if (error == simdjson::NUMBER_ERROR) {
        if (const auto widened = widen_long_integers(frame)) {
            error = parser.parse(widened->data(), widened->size(), true).get(root);
        }
    }
    return error == simdjson::SUCCESS;
}

bool release_large_parser_buffers(simdjson::dom::parser& parser) {
    if (parser.capacity() <= KEPT_FRAME_BYTES) {
        return false;
    }
    parser = simdjson::dom::parser{};
    return true;
}

struct RelayDecoder::State {
    simdjson::dom::parser parser;
    SnapshotCursor snapshot;
};

RelayDecoder::RelayDecoder() : state_(std::make_unique<State>()) {}
RelayDecoder::~RelayDecoder() = default;
RelayDecoder::RelayDecoder(RelayDecoder&&) noexcept = default;
RelayDecoder& RelayDecoder::operator=(RelayDecoder&&) noexcept = default;

RelayMessage RelayDecoder::decode(std::string_view frame) {
    RelayMessage message = decode_streaming(frame);
    if (auto* entries = std::get_if<Snapshot>(&message)) {
        while (auto entry = next_snapshot_entry()) {
            entries->push_back(std::move(*entry));
        }
    }
    return message;
}

RelayMessage RelayDecoder::decode_streaming(std::string_view frame) {
    state_->snapshot = {};
    element root;
    if (!parse_json_frame(state_->parser, frame, root)) {
        return Undecodable{};
    }
    // A value that is not an object has no "type".
    object message;
    std::string_view type;
    if (root.get_object().get(message) != simdjson::SUCCESS ||
        message.at_key("type").get_string().get(type) != simdjson::SUCCESS) {
        return UnknownMessage{};
    }
    if (type == "depth") {
        return decode_depth(message);
    }
    if (type == "trade") {
        return decode_trade(message);
    }
    if (type == "rt_volume") {
        return decode_rt_volume(message);
    }
    if (type == "snapshot") {
        state_->snapshot = snapshot_cursor(message);
        return Snapshot{};
    }
    if (type == "contract_info") {
        return decode_contract_info(message);
    }
    if (type == "Ping") {
        return PingMessage{};
    }
    if (type == "Status") {
        return StatusMessage{};
    }
    return UnknownMessage{};
}

std::optional<DepthUpdate> RelayDecoder::next_snapshot_entry() {
    return state_->snapshot.next();
}

bool RelayDecoder::release_large_buffers() {
    state_->snapshot = {};
    return release_large_parser_buffers(state_->parser);
}

std::string loggable_frame(std::string_view frame) {
    if (frame.size() <= MAX_LOGGED_FRAME_BYTES) {
        return std::string(frame);
    }
    // Back from the cut to the first byte of its character (continuation bytes are 10xxxxxx),
    // three bytes at most: beyond that the text is not UTF-8 anyway.
    std::size_t cut = MAX_LOGGED_FRAME_BYTES;
    while (cut > MAX_LOGGED_FRAME_BYTES - 3 &&
           (static_cast<unsigned char>(frame[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return fmt::format("{}... ({} bytes)", frame.substr(0, cut), frame.size());
}

std::string subscribe_text(std::string_view symbol) {
    std::string text = R"({"action":"subscribe","symbol":")";
    append_json_escaped(text, symbol);
    text += R"("})";
    return text;
}

std::optional<std::string> widen_long_integers(std::string_view frame) {
    std::string widened;
    std::size_t copied = 0;  // frame[0, copied) is already in `widened`
    bool in_string = false;
    std::size_t i = 0;
    while (i < frame.size()) {
        const char c = frame[i];
        if (in_string) {
            if (c == '\\') {
                i += 2;
                continue;
            }
            in_string = c != '"';
            ++i;
        } else if (c == '"') {
            in_string = true;
            ++i;
        } else if (is_number_char(c)) {
            std::size_t end = i;
            while (end < frame.size() && is_number_char(frame[end])) {
                ++end;
            }
            if (is_long_integer(frame.substr(i, end - i))) {
                widened.append(frame.substr(copied, end - copied));
                widened += ".0";
                copied = end;
            }
            i = end;
        } else {
            ++i;
        }
    }
    if (copied == 0) {
        return std::nullopt;
    }
    widened.append(frame.substr(copied));
    return widened;
}

}  // namespace bookwatch
