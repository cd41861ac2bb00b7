/*
 * Turns one LULD text frame into bands, a ping or an ignored message. A frame is parsed whole, its
 * top-level members are walked once, and the type then decides whether "data" is walked as well.
 * The text and elements read on the way point into the parser's buffers, so they are used up
 * before decode returns; the result holds only plain numbers and outlives the next frame.
 */
#include "core/luld_wire.hpp"

#include "core/json_frame.hpp"

#include <cstdint>
#include <string_view>

namespace bookwatch {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// The names read: "type" and "data" of a message, the limits inside "data". Each value is set
// only when its bit is in `names.well_typed`.
constexpr std::uint32_t TYPE_BIT = 1U << 0;
constexpr std::uint32_t DATA_BIT = 1U << 1;
constexpr std::uint32_t LIMIT_UP_BIT = 1U << 2;
constexpr std::uint32_t LIMIT_DOWN_BIT = 1U << 3;

struct Message {
    NamesMet names;
    std::string_view type;
    element data;  // any value
};

// Members may come in either order, so "data" is kept unread until the type is known.
Message message_of(const object& fields) {
    Message message;
    for (const auto member : fields) {
        if (member.key == "type") {
            read_first(message.names, TYPE_BIT, member.value, message.type);
        } else if (member.key == "data") {
            read_first(message.names, DATA_BIT, member.value, message.data);
        }
    }
    return message;
}

// Any JSON number as the nearest double; 0.0 for anything else, and inside a "data" that is not
// an object.
LuldBands bands_of(const element& data) {
    LuldBands bands;
    object fields;
    if (data.get_object().get(fields) != simdjson::SUCCESS) {
        return bands;
    }
    NamesMet names;
    double limit_up = 0.0;
    double limit_down = 0.0;
    for (const auto member : fields) {
        if (member.key == "limit_up") {
            read_first(names, LIMIT_UP_BIT, member.value, limit_up);
        } else if (member.key == "limit_down") {
            read_first(names, LIMIT_DOWN_BIT, member.value, limit_down);
        }
    }
    if (names.has(LIMIT_UP_BIT)) {
        bands.limit_up = limit_up;
    }
    if (names.has(LIMIT_DOWN_BIT)) {
        bands.limit_down = limit_down;
    }
    return bands;
}

}  // namespace

// The constructor, destructor and moves are defined here because the header only declares the
// parser, and unique_ptr needs the complete type to delete it. A moved-from decoder holds no
// parser, so it must be assigned a new one before it decodes or releases buffers again.
LuldDecoder::LuldDecoder() : parser_(std::make_unique<simdjson::dom::parser>()) {}
LuldDecoder::~LuldDecoder() = default;
LuldDecoder::LuldDecoder(LuldDecoder&&) noexcept = default;
LuldDecoder& LuldDecoder::operator=(LuldDecoder&&) noexcept = default;

LuldMessage LuldDecoder::decode(std::string_view frame) {
    element root;
    object fields;
    if (!parse_json_frame(*parser_, frame, root) ||
        root.get_object().get(fields) != simdjson::SUCCESS) {
        return IgnoredMessage{};
    }
    const Message message = message_of(fields);
    // A type that is not a string, such as 5, leaves the bit clear too.
    if (!message.names.has(TYPE_BIT)) {
        return IgnoredMessage{};
    }
    if (message.type == "Luld") {
        // Only a missing "data" is ignored: "data":null counts as present and gives bands of 0.0
        // and 0.0.
        if (!message.names.has(DATA_BIT)) {
            return IgnoredMessage{};
        }
        return bands_of(message.data);
    }
    if (message.type == "Ping") {
        return PingMessage{};
    }
    return IgnoredMessage{};
}

bool LuldDecoder::release_large_buffers() {
    return release_large_parser_buffers(*parser_);
}

}  // namespace bookwatch
