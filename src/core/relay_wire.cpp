#include "core/relay_wire.hpp"

#include "core/json_frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/frame_budget.hpp"
#include "core/json_escape.hpp"

namespace bookwatch {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// The names the relay's kinds read.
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

// A name's bit in NamesMet.
constexpr std::uint32_t bit_of(Field field) {
    return 1U << static_cast<unsigned>(field);
}
static_assert(static_cast<unsigned>(Field::Asks) < 32, "a bit for each name");

// The members of one object, read in one walk: for each name any kind reads, its first member
// as the type the name is read as (json_frame.hpp). The "type" may come last, so every name is
// read whatever the kind turns out to be. A name without a member of its type keeps the value
// here: an optional member's default.
struct Members {
    NamesMet names;
    std::string_view type;
    std::int64_t position = 0;
    std::int64_t operation = 0;
    std::string_view side;
    double price = 0.0;
    std::int64_t size = 0;
    std::string_view exchange;
    std::string_view time;
    double total_volume = 0.0;
    double vwap = 0.0;
    std::string_view long_name;
    std::string_view industry;
    std::string_view category;
    array bids;
    array asks;

    bool has(Field field) const { return names.has(bit_of(field)); }
};

// Keyed by length first: the names of each length then differ in their first bytes, so a key is
// told apart by a comparison or two of a few bytes. Any other key is skipped.
void read_member(Members& m, std::string_view key, const element& value) {
    switch (key.size()) {
        case 4:
            if (key == "type") {
                read_first(m.names, bit_of(Field::Type), value, m.type);
            } else if (key == "side") {
                read_first(m.names, bit_of(Field::Side), value, m.side);
            } else if (key == "size") {
                read_first(m.names, bit_of(Field::Size), value, m.size);
            } else if (key == "time") {
                read_first(m.names, bit_of(Field::Time), value, m.time);
            } else if (key == "vwap") {
                read_first(m.names, bit_of(Field::Vwap), value, m.vwap);
            } else if (key == "bids") {
                read_first(m.names, bit_of(Field::Bids), value, m.bids);
            } else if (key == "asks") {
                read_first(m.names, bit_of(Field::Asks), value, m.asks);
            }
            break;
        case 5:
            if (key == "price") {
                read_first(m.names, bit_of(Field::Price), value, m.price);
            }
            break;
        case 8:
            if (key == "position") {
                read_first(m.names, bit_of(Field::Position), value, m.position);
            } else if (key == "exchange") {
                read_first(m.names, bit_of(Field::Exchange), value, m.exchange);
            } else if (key == "industry") {
                read_first(m.names, bit_of(Field::Industry), value, m.industry);
            } else if (key == "category") {
                read_first(m.names, bit_of(Field::Category), value, m.category);
            }
            break;
        case 9:
            if (key == "operation") {
                read_first(m.names, bit_of(Field::Operation), value, m.operation);
            } else if (key == "long_name") {
                read_first(m.names, bit_of(Field::LongName), value, m.long_name);
            }
            break;
        case 12:
            if (key == "total_volume") {
                read_first(m.names, bit_of(Field::TotalVolume), value, m.total_volume);
            }
            break;
        default:
            break;
    }
}

Members members_of(const object& fields) {
    Members members;
    for (const auto member : fields) {
        read_member(members, member.key, member.value);
    }
    return members;
}

template <typename... Fields>
bool has_all(const Members& members, Fields... fields) {
    return members.names.has_all((bit_of(fields) | ...));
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

RelayMessage decode_depth(const Members& message) {
    if (!has_all(message, Field::Position, Field::Operation, Field::Side, Field::Price,
                 Field::Size)) {
        return Undecodable{};
    }
    return DepthUpdate{.position = narrow(message.position),
                       .operation = depth_operation(message.operation),
                       .side = side_of(message.side),
                       .price = message.price,
                       .size = message.size,
                       .exchange = std::string(message.exchange)};
}

RelayMessage decode_trade(const Members& message) {
    if (!has_all(message, Field::Time, Field::Price, Field::Size)) {
        return Undecodable{};
    }
    return Trade{.time = std::string(message.time),
                 .price = message.price,
                 .size = message.size,
                 .exchange = std::string(message.exchange)};
}

RelayMessage decode_rt_volume(const Members& message) {
    if (!has_all(message, Field::TotalVolume, Field::Vwap)) {
        return Undecodable{};
    }
    return RtVolume{.total_volume = message.total_volume, .vwap = message.vwap};
}

RelayMessage decode_contract_info(const Members& message) {
    if (!has_all(message, Field::LongName, Field::Industry, Field::Category)) {
        return Undecodable{};
    }
    return ContractInfo{.long_name = std::string(message.long_name),
                        .industry = std::string(message.industry),
                        .category = std::string(message.category)};
}

// Every member of an entry is optional; an entry that is not an object has none.
DepthUpdate snapshot_entry(const element& entry, std::string_view default_side) {
    DepthUpdate update;  // an Insert
    update.side = side_of(default_side);
    object fields;
    if (entry.get_object().get(fields) == simdjson::SUCCESS) {
        const Members members = members_of(fields);
        update.position = narrow(members.position);
        if (members.has(Field::Side)) {
            update.side = side_of(members.side);
        }
        update.price = members.price;
        update.size = members.size;
        update.exchange = members.exchange;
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
    // Every entry, taken or not: a whole snapshot takes its room at once. (The parser counts an
    // array's elements up to 2^24 - 1, far more than a frame we accept can hold.)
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
SnapshotCursor snapshot_cursor(const Members& message) {
    SnapshotCursor cursor;
    const auto add = [&cursor](const array& entries, std::string_view default_side) {
        cursor.lists[cursor.list_count++] = EntryList{entries.begin(), entries.end(), default_side};
        cursor.entry_count += entries.size();
    };
    if (message.has(Field::Bids)) {
        add(message.bids, "bid");
    }
    if (message.has(Field::Asks)) {
        add(message.asks, "ask");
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
        entries->reserve(state_->snapshot.entry_count);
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
    object fields;
    if (root.get_object().get(fields) != simdjson::SUCCESS) {
        return UnknownMessage{};
    }
    const Members message = members_of(fields);
    if (!message.has(Field::Type)) {
        return UnknownMessage{};
    }
    const std::string_view type = message.type;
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
