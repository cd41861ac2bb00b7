#include "feed/wire/json_message.hpp"

#include <bit>
#include <cstring>

#include "feed/wire/message_budget.hpp"
#include "feed/wire/relay_wire.hpp"

namespace bookwatch {
namespace {

template <typename Word>
Word load(const char* bytes) {
    Word word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Whether `a` and `b`, `n` bytes each (n >= 1), are the same bytes: in words that may overlap,
// as memcmp does, but inline, since a call costs more than the comparison of a short name.
bool same_bytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8) {
        for (std::size_t at = 0; at + 8 < n; at += 8) {
            if (load<std::uint64_t>(a + at) != load<std::uint64_t>(b + at)) {
                return false;
            }
        }
        return load<std::uint64_t>(a + n - 8) == load<std::uint64_t>(b + n - 8);
    }
    if (n >= 4) {
        return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
               load<std::uint32_t>(a + n - 4) == load<std::uint32_t>(b + n - 4);
    }
    return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}

// The index of the name `key` is, or -1 when it is none of them.
int index_of(const MemberNames& names, std::string_view key) {
    if (key.size() > MemberNames::MAX_LENGTH) {
        return -1;
    }
    for (std::uint32_t candidates = names.of_length[key.size()]; candidates != 0;
         candidates &= candidates - 1) {
        const int index = std::countr_zero(candidates);
        if (same_bytes(names.names[index].data(), key.data(), key.size())) {
            return index;
        }
    }
    return -1;
}

}  // namespace

bool parse_json_message(simdjson::dom::parser& parser, std::string_view text,
                        simdjson::dom::element& root) {
    if (text.empty()) {
        return false;
    }
    // The parser copies the message into its own padded buffer: one memcpy of a small message, and
    // the caller's buffer needs no padding.
    auto error = parser.parse(text.data(), text.size(), true).get(root);
    if (error == simdjson::NUMBER_ERROR) {
        if (const auto widened = widen_long_integers(text)) {
            error = parser.parse(widened->data(), widened->size(), true).get(root);
        }
    }
    return error == simdjson::SUCCESS;
}

bool release_large_parser_buffers(simdjson::dom::parser& parser) {
    if (parser.capacity() <= KEPT_MESSAGE_BYTES) {
        return false;
    }
    parser = simdjson::dom::parser{};
    return true;
}

JsonMembers read_members(const simdjson::dom::object& object, const MemberNames& names) {
    JsonMembers members;
    for (const auto member : object) {
        const int index = index_of(names, member.key);
        if (index >= 0) {
            members.keep_first(static_cast<std::size_t>(index), member.value);
        }
    }
    return members;
}

JsonMembers read_members(const simdjson::dom::element& value, const MemberNames& names) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        return JsonMembers{};
    }
    return read_members(object, names);
}

}  // namespace bookwatch
