#include "feed/wire/relay_wire.hpp"

#include "feed/wire/json_message.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/json_escape.hpp"

namespace bookwatch {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// The names a relay message reads, in the order of MESSAGE_NAMES.
enum class Field : std::uint8_t {
    Type,
    Position,
    Operation,
    Side,
    Price,
    Size,
    Exchange,
    Time,
    TotalVolume,
    Vwap,
    LongName,
    Industry,
    Category,
    Bids,
    Asks,
};

// Every name any kind reads: the "type" may come last, so the walk keeps them all whatever the
// kind turns out to be.
constexpr MemberNames MESSAGE_NAMES{std::array<std::string_view, 15>{
    "type", "position", "operation", "side", "price", "size", "exchange", "time", "total_volume",
    "vwap", "long_name", "industry", "category", "bids", "asks"}};

// The names a snapshot's entry reads, in the order of ENTRY_NAMES.
enum class EntryField : std::uint8_t { Position, Side, Price, Size, Exchange };
constexpr MemberNames ENTRY_NAMES{
    std::array<std::string_view, 5>{"position", "side", "price", "size", "exchange"}};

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

RelayMessage decode_depth(const JsonMembers& message) {
    const auto position = message.integer(Field::Position);
    const auto operation = message.integer(Field::Operation);
    const auto side = message.string(Field::Side);
    const auto price = message.number(Field::Price);
    const auto size = message.integer(Field::Size);
    if (!position || !operation || !side || !price || !size) {
        return Undecodable{};
    }
    return DepthUpdate{.position = narrow(*position),
                       .operation = depth_operation(*operation),
                       .side = side_of(*side),
                       .price = *price,
                       .size = *size,
                       .exchange = std::string(message.string(Field::Exchange).value_or(""))};
}

RelayMessage decode_trade(const JsonMembers& message) {
    const auto time = message.string(Field::Time);
    const auto price = message.number(Field::Price);
    const auto size = message.integer(Field::Size);
    if (!time || !price || !size) {
        return Undecodable{};
    }
    return Trade{.time = std::string(*time),
                 .price = *price,
                 .size = *size,
                 .exchange = std::string(message.string(Field::Exchange).value_or(""))};
}

RelayMessage decode_rt_volume(const JsonMembers& message) {
    const auto total_volume = message.number(Field::TotalVolume);
    const auto vwap = message.number(Field::Vwap);
    if (!total_volume || !vwap) {
        return Undecodable{};
    }
    return RtVolume{.total_volume = *total_volume, .vwap = *vwap};
}

RelayMessage decode_contract_info(const JsonMembers& message) {
    const auto long_name = message.string(Field::LongName);
    const auto industry = message.string(Field::Industry);
    const auto category = message.string(Field::Category);
    if (!long_name || !industry || !category) {
        return Undecodable{};
    }
    return ContractInfo{.long_name = std::string(*long_name),
                        .industry = std::string(*industry),
                        .category = std::string(*category)};
}

// Every member of an entry is optional; an entry that is not an object has none.
DepthUpdate snapshot_entry(const element& entry, std::string_view default_side) {
    const JsonMembers members = read_members(entry, ENTRY_NAMES);
    return DepthUpdate{.position = narrow(members.integer(EntryField::Position).value_or(0)),
                       .operation = DepthOperation::Insert,
                       .side = side_of(members.string(EntryField::Side).value_or(default_side)),
                       .price = members.number(EntryField::Price).value_or(0.0),
                       .size = members.integer(EntryField::Size).value_or(0),
                       .exchange = std::string(members.string(EntryField::Exchange).value_or(""))};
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
    // Every entry, taken or not: a whole snapshot takes its room at once. (The parser counts an
    // array's elements up to 2^24 - 1, far more than a message we accept can hold.)
    std::size_t entry_count = 0;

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
SnapshotCursor snapshot_cursor(const JsonMembers& message) {
    SnapshotCursor cursor;
    const auto add = [&cursor](const array& entries, std::string_view default_side) {
        cursor.lists[cursor.list_count++] = EntryList{entries.begin(), entries.end(), default_side};
        cursor.entry_count += entries.size();
    };
    if (const auto bids = message.array(Field::Bids)) {
        add(*bids, "bid");
    }
    if (const auto asks = message.array(Field::Asks)) {
        add(*asks, "ask");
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

}  // namespace

struct RelayDecoder::State {
    simdjson::dom::parser parser;
    SnapshotCursor snapshot;
};

RelayDecoder::RelayDecoder() : state_(std::make_unique<State>()) {}
RelayDecoder::~RelayDecoder() = default;
RelayDecoder::RelayDecoder(RelayDecoder&&) noexcept = default;
RelayDecoder& RelayDecoder::operator=(RelayDecoder&&) noexcept = default;

RelayMessage RelayDecoder::decode(std::string_view text) {
    RelayMessage message = decode_streaming(text);
    if (auto* entries = std::get_if<Snapshot>(&message)) {
        entries->reserve(state_->snapshot.entry_count);
        while (auto entry = next_snapshot_entry()) {
            entries->push_back(std::move(*entry));
        }
    }
    return message;
}

RelayMessage RelayDecoder::decode_streaming(std::string_view text) {
    state_->snapshot = {};
    element root;
    if (!parse_json_message(state_->parser, text, root)) {
        return Undecodable{};
    }
    // A value that is not an object has no "type".
    object fields;
    if (root.get_object().get(fields) != simdjson::SUCCESS) {
        return UnknownMessage{};
    }
    const JsonMembers message = read_members(fields, MESSAGE_NAMES);
    const std::string_view type = message.string(Field::Type).value_or("");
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

std::string loggable_message(std::string_view text) {
    if (text.size() <= MAX_LOGGED_MESSAGE_BYTES) {
        return std::string(text);
    }
    // Back from the cut to the first byte of its character (continuation bytes are 10xxxxxx),
    // three bytes at most: beyond that the text is not UTF-8 anyway.
    std::size_t cut = MAX_LOGGED_MESSAGE_BYTES;
    while (cut > MAX_LOGGED_MESSAGE_BYTES - 3 &&
           (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return fmt::format("{}... ({} bytes)", text.substr(0, cut), text.size());
}

std::string subscribe_text(std::string_view symbol) {
    std::string text = R"({"action":"subscribe","symbol":")";
    append_json_escaped(text, symbol);
    text += R"("})";
    return text;
}

std::optional<std::string> widen_long_integers(std::string_view text) {
    std::string widened;
    std::size_t copied = 0;  // text[0, copied) is already in `widened`
    bool in_string = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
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
            while (end < text.size() && is_number_char(text[end])) {
                ++end;
            }
            if (is_long_integer(text.substr(i, end - i))) {
                widened.append(text.substr(copied, end - copied));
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
    widened.append(text.substr(copied));
    return widened;
}

}  // namespace bookwatch
