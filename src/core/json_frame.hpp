// Parsing one feed frame with simdjson's DOM parser, shared by the relay and
// LULD decoders. The DOM parser, not On Demand: it validates the whole frame
// before any member is read, so a frame that is not JSON is never
// half-decoded.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string_view>

namespace bookwatch {

// Parses `frame` into `root`; false when it is not JSON. Integers too long
// for 64 bits are read as doubles rather than failing the frame.
bool parse_json_frame(simdjson::dom::parser& parser, std::string_view frame,
                      simdjson::dom::element& root);

// Replaces `parser` with a new, empty one when a frame made its buffers grow
// past KEPT_FRAME_BYTES; true when it did. Everything parsed with it is gone.
bool release_large_parser_buffers(simdjson::dom::parser& parser);

// Reading an object's members. A decoder walks the members once, matching
// each key against the names it reads, rather than looking each name up: a
// lookup compares the key of every member before the one it finds. Each name
// is read as one type, the type of the value it is read into; a value of
// another type leaves `out` as it was, and the result is false:
// - std::int64_t, an integer: a JSON number written without fraction or
//   exponent in the signed 64-bit range ("-0" is 0).
// - double, a number: any JSON number, as the nearest double.
// - std::string_view, a string: escapes decoded; valid until the parser's
//   next frame.
// - simdjson::dom::array, an array; simdjson::dom::element, any value.
//
// The parser types a number INT64 only when it is written without fraction or
// exponent and fits the signed 64-bit range; above 2^63 - 1 it is UINT64, and
// longer integers reach us only as doubles (widen_long_integers).
inline bool read_value(const simdjson::dom::element& value, std::int64_t& out) {
    if (value.type() != simdjson::dom::element_type::INT64) {
        return false;
    }
    out = value.get_int64().value_unsafe();
    return true;
}

inline bool read_value(const simdjson::dom::element& value, double& out) {
    double number = 0.0;
    if (value.get_double().get(number) != simdjson::SUCCESS) {
        return false;
    }
    out = number;
    return true;
}

inline bool read_value(const simdjson::dom::element& value, std::string_view& out) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) {
        return false;
    }
    out = text;
    return true;
}

inline bool read_value(const simdjson::dom::element& value, simdjson::dom::array& out) {
    simdjson::dom::array entries;
    if (value.get_array().get(entries) != simdjson::SUCCESS) {
        return false;
    }
    out = entries;
    return true;
}

inline bool read_value(const simdjson::dom::element& value, simdjson::dom::element& out) {
    out = value;
    return true;
}

// The names a walk has met, a bit for each name in the decoder's own list.
// A member named twice counts by its first occurrence, as a lookup finds it:
// a later member of the name is skipped unread, even when only the later one
// has the type the name is read as.
struct NamesMet {
    std::uint32_t met = 0;
    std::uint32_t well_typed = 0;  // met, and its first member had the name's type

    bool has(std::uint32_t name_bit) const { return (well_typed & name_bit) != 0; }
    bool has_all(std::uint32_t name_bits) const { return (well_typed & name_bits) == name_bits; }
};

// Reads `value` into `out` when it is the first member of its name.
template <typename Value>
void read_first(NamesMet& names, std::uint32_t name_bit, const simdjson::dom::element& value,
                Value& out) {
    if ((names.met & name_bit) != 0) {
        return;
    }
    names.met |= name_bit;
    if (read_value(value, out)) {
        names.well_typed |= name_bit;
    }
}

}  // namespace bookwatch
