// Parsing one feed message or recording line with simdjson's DOM parser, and
// reading an object's members, shared by the relay, LULD and recording
// decoders. The DOM parser, not On Demand: it validates the whole text before
// any member is read, so a text that is not JSON is never half-decoded.
#pragma once

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace bookwatch {

// Parses `text` into `root`; false when it is not JSON. Integers too long
// for 64 bits are read as doubles rather than failing the message.
bool parse_json_message(simdjson::dom::parser& parser, std::string_view text,
                        simdjson::dom::element& root);

// Replaces `parser` with a new, empty one when a message made its buffers grow
// past KEPT_MESSAGE_BYTES; true when it did. Everything parsed with it is gone.
bool release_large_parser_buffers(simdjson::dom::parser& parser);

// The names a decoder reads, each one's index its place in the list, filed
// by length so that a key is compared only with the names of its length.
struct MemberNames {
    static constexpr std::size_t MAX_NAMES = 16;
    static constexpr std::size_t MAX_LENGTH = 31;

    template <std::size_t N>
    consteval explicit MemberNames(const std::array<std::string_view, N>& list) {
        static_assert(N <= MAX_NAMES);
        for (std::size_t index = 0; index < N; ++index) {
            if (list[index].empty() || list[index].size() > MAX_LENGTH) {
                throw "a name of 1 to MAX_LENGTH bytes";
            }
            names[index] = list[index];
            of_length[list[index].size()] |= 1U << index;
        }
    }

    std::array<std::string_view, MAX_NAMES> names{};
    std::array<std::uint32_t, MAX_LENGTH + 1> of_length{};  // a bit for each name's index
};

// The members of one object that a decoder reads, found in one walk over the
// object rather than by a lookup of each name (a lookup compares the key of
// every member before the one it finds). A member named twice counts by its
// first occurrence, as a lookup finds it: a later member of the name is
// skipped, even when only the later one has the type the name is read as.
//
// Each getter takes a name as the decoder's own enumerator, the index of the
// name in the list it walked with, and gives nothing when the name's first
// member is missing or of another type:
// - integer: a JSON number written without fraction or exponent in the signed
//   64-bit range ("-0" is 0). The parser types any other number otherwise
//   (above 2^63 - 1 as UINT64, a longer one only as a double after
//   widen_long_integers), so "5.0", "1e2" and 2^63 are not integers.
// - number: any JSON number, as the nearest double.
// - string: escapes decoded; valid until the parser's next text.
// - array, value (any value).
class JsonMembers {
public:
    template <typename Name>
    std::optional<std::int64_t> integer(Name name) const {
        return integer_at(index_of(name));
    }
    template <typename Name>
    std::optional<double> number(Name name) const {
        return number_at(index_of(name));
    }
    template <typename Name>
    std::optional<std::string_view> string(Name name) const {
        return string_at(index_of(name));
    }
    template <typename Name>
    std::optional<simdjson::dom::array> array(Name name) const {
        return array_at(index_of(name));
    }
    template <typename Name>
    std::optional<simdjson::dom::element> value(Name name) const {
        return value_at(index_of(name));
    }

    // Keeps `value` as the member of name `index` unless one came before it.
    void keep_first(std::size_t index, const simdjson::dom::element& value) {
        const std::uint32_t bit = 1U << index;
        if ((met_ & bit) == 0) {
            met_ |= bit;
            values_[index] = value;
        }
    }

private:
    template <typename Name>
    static constexpr std::size_t index_of(Name name) {
        return static_cast<std::size_t>(name);
    }
    bool met(std::size_t index) const { return (met_ & (1U << index)) != 0; }

    std::optional<std::int64_t> integer_at(std::size_t index) const {
        if (!met(index) || values_[index].type() != simdjson::dom::element_type::INT64) {
            return std::nullopt;
        }
        return values_[index].get_int64().value_unsafe();
    }
    std::optional<double> number_at(std::size_t index) const {
        double number = 0.0;
        if (!met(index) || values_[index].get_double().get(number) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        return number;
    }
    std::optional<std::string_view> string_at(std::size_t index) const {
        std::string_view text;
        if (!met(index) || values_[index].get_string().get(text) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        return text;
    }
    std::optional<simdjson::dom::array> array_at(std::size_t index) const {
        simdjson::dom::array entries;
        if (!met(index) || values_[index].get_array().get(entries) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        return entries;
    }
    std::optional<simdjson::dom::element> value_at(std::size_t index) const {
        if (!met(index)) {
            return std::nullopt;
        }
        return values_[index];
    }

    std::uint32_t met_ = 0;
    std::array<simdjson::dom::element, MemberNames::MAX_NAMES> values_{};
};

// The members of `object` named in `names`, by the index of their name;
// other members are skipped.
JsonMembers read_members(const simdjson::dom::object& object, const MemberNames& names);

// The members of `value` named in `names`; none when it is not an object.
JsonMembers read_members(const simdjson::dom::element& value, const MemberNames& names);

}  // namespace bookwatch
