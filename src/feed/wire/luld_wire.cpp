/*
 * Turns one LULD text message into price bands, a ping or an ignored message. decode parses the
 * text, gathers the top-level members in one walk and chooses the result by "type"; bands_of then
 * walks "data" the same way. Members refer into the parser's document, so they are read before the
 * next parse.
 */
#include "feed/wire/luld_wire.hpp"

#include "feed/wire/json_message.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace bookwatch {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// Each enumerator is the index of its name in MESSAGE_NAMES, so both must keep the same order.
enum class Name : std::uint8_t { Type, Data };
constexpr MemberNames MESSAGE_NAMES{std::array<std::string_view, 2>{"type", "data"}};

enum class Limit : std::uint8_t { Up, Down };
constexpr MemberNames LIMIT_NAMES{std::array<std::string_view, 2>{"limit_up", "limit_down"}};

// Any JSON number as the nearest double; 0.0 for anything else, and inside a "data" that is not
// an object.
LuldBands bands_of(const element& data) {
    const JsonMembers limits = read_members(data, LIMIT_NAMES);
    return LuldBands{.limit_up = limits.number(Limit::Up).value_or(0.0),
                     .limit_down = limits.number(Limit::Down).value_or(0.0)};
}

}  // namespace

LuldDecoder::LuldDecoder() : parser_(std::make_unique<simdjson::dom::parser>()) {}
// Defined here because deleting the parser needs its complete type, which the header only
// forward-declares.
LuldDecoder::~LuldDecoder() = default;
LuldDecoder::LuldDecoder(LuldDecoder&&) noexcept = default;
LuldDecoder& LuldDecoder::operator=(LuldDecoder&&) noexcept = default;

LuldMessage LuldDecoder::decode(std::string_view text) {
    element root;
    object fields;
    if (!parse_json_message(*parser_, text, root) ||
        root.get_object().get(fields) != simdjson::SUCCESS) {
        return IgnoredMessage{};
    }
    const JsonMembers message = read_members(fields, MESSAGE_NAMES);
    const std::string_view type = message.string(Name::Type).value_or("");
    if (type == "Luld") {
        // Only a missing "data" is ignored: null or 5 still gives LuldBands, both limits 0.0.
        const auto data = message.value(Name::Data);
        if (!data) {
            return IgnoredMessage{};
        }
        return bands_of(*data);
    }
    if (type == "Ping") {
        return PingMessage{};
    }
    return IgnoredMessage{};
}

bool LuldDecoder::release_large_buffers() {
    return release_large_parser_buffers(*parser_);
}

}  // namespace bookwatch
