#include "core/luld_wire.hpp"

#include "core/json_frame.hpp"

namespace bookwatch {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// Any JSON number as the nearest double; 0.0 for anything else, and inside a "data" that is not
// an object.
double limit_of(const element& data, std::string_view key) {
    double value = 0.0;
    if (data.get_object().at_key(key).get_double().get(value) != simdjson::SUCCESS) {
        return 0.0;
    }
    return value;
}

}  // namespace

LuldDecoder::LuldDecoder() : parser_(std::make_unique<simdjson::dom::parser>()) {}
LuldDecoder::~LuldDecoder() = default;
LuldDecoder::LuldDecoder(LuldDecoder&&) noexcept = default;
LuldDecoder& LuldDecoder::operator=(LuldDecoder&&) noexcept = default;

LuldMessage LuldDecoder::decode(std::string_view frame) {
    element root;
    object message;
    std::string_view type;
    if (!parse_json_frame(*parser_, frame, root) ||
        root.get_object().get(message) != simdjson::SUCCESS ||
        message.at_key("type").get_string().get(type) != simdjson::SUCCESS) {
        return IgnoredMessage{};
    }
    if (type == "Luld") {
        element data;
        if (message.at_key("data").get(data) != simdjson::SUCCESS) {
            return IgnoredMessage{};
        }
        return LuldBands{.limit_up = limit_of(data, "limit_up"),
                         .limit_down = limit_of(data, "limit_down")};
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
