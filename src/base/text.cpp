/*
 * Walks text one UTF-8 character at a time, from the front with decode and from the back with
 * decode_last. Malformed bytes are not fatal outside the validity check: upper-casing copies them,
 * trimming stops at them, and the pop functions remove them singly. Trimming only narrows the
 * view, so its result points into the caller's bytes.
 */
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "base/utf8.hpp"

namespace bookwatch {
namespace {

// One code point may become up to three; unused places hold 0, which to_upper skips.
struct UpperCaseRow {
    char32_t code_point;
    std::array<char32_t, 3> upper;
};

constexpr UpperCaseRow UPPER_CASE_TABLE[] = {
#include "base/upper_case_table.inc"
};

// to_upper finds rows by binary search, which would miss entries without any sign if the table
// were out of order.
static_assert(std::ranges::is_sorted(UPPER_CASE_TABLE, {}, &UpperCaseRow::code_point));

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at the start of `text`.
std::optional<Decoded> decode(std::string_view text) {
    const Utf8Char c = decode_utf8(text);
    if (!c.valid) {
        return std::nullopt;
    }
    return Decoded{c.cp, static_cast<std::size_t>(c.length)};
}

// Where the last character of `text` starts, when it is well-formed.
std::optional<Decoded> decode_last(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::size_t start = text.size() - 1;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, three steps at most because
    // a sequence has no more than four bytes.
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    const auto decoded = decode(text.substr(start));
    // The sequence must reach exactly to the end. For "a" followed by a stray 0x80 the walk lands
    // on "a", which decodes with length 1 while two bytes remain, so there is no last character.
    if (!decoded || decoded->length != text.size() - start) {
        return std::nullopt;
    }
    return decoded;
}

// The White_Space property of the Unicode Character Database.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const auto decoded = decode(text);
        if (!decoded) {
            return false;
        }
        text.remove_prefix(decoded->length);
    }
    return true;
}

std::string to_upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto decoded = decode(text);
        if (!decoded) {
            out += text.front();
            text.remove_prefix(1);
            continue;
        }
        const auto* row = std::ranges::lower_bound(UPPER_CASE_TABLE, decoded->code_point, {},
                                                   &UpperCaseRow::code_point);
        // lower_bound gives the first row not below the code point, which may be the end or a
        // different character's row.
        if (row != std::end(UPPER_CASE_TABLE) && row->code_point == decoded->code_point) {
            for (char32_t cp : row->upper) {
                if (cp != 0) {
                    append_utf8(out, cp);
                }
            }
        } else {
            out.append(text.substr(0, decoded->length));
        }
        text.remove_prefix(decoded->length);
    }
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    // Also ends on empty text, since decode gives nothing for it.
    while (const auto decoded = decode(text)) {
        if (!is_white_space(decoded->code_point)) {
            break;
        }
        text.remove_prefix(decoded->length);
    }
    while (const auto decoded = decode_last(text)) {
        if (!is_white_space(decoded->code_point)) {
            break;
        }
        text.remove_suffix(decoded->length);
    }
    return text;
}

void pop_last_character(std::string& text) {
    if (text.empty()) {
        return;
    }
    // A malformed tail loses one byte at a time.
    const auto decoded = decode_last(text);
    text.resize(text.size() - (decoded ? decoded->length : 1));
}

void pop_last_word(std::string& text) {
    std::string_view rest(text);
    // A malformed byte counts as one character that is not white space.
    const auto strip = [&rest](bool white) {
        while (!rest.empty()) {
            const auto decoded = decode_last(rest);
            // A malformed byte compares as not white, so it stops the first pass and is removed by
            // the second.
            if ((decoded && is_white_space(decoded->code_point)) != white) {
                return;
            }
            rest.remove_suffix(decoded ? decoded->length : 1);
        }
    };
    // The order matters: "buy now  " first loses its two trailing spaces, then "now", and keeps
    // "buy " with its space.
    strip(true);
    strip(false);
    text.resize(rest.size());
}

}  // namespace bookwatch
