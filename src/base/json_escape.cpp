/*
 * Copies text to the output in runs, ending a run only at a byte that JSON does not allow raw
 * inside a string and writing that byte's escape in its place.
 */
#include "base/json_escape.hpp"

namespace bookwatch {

void append_json_escaped(std::string& out, std::string_view text) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    out.reserve(out.size() + text.size());
    // Runs of plain bytes go in whole.
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // control characters.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        // For a"b this appends a, the switch adds \", and the append after the loop brings b.
        out.append(text.substr(plain_from, i - plain_from));
        plain_from = i + 1;
        switch (byte) {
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
                out += "\\u00";
                out += HEX_DIGITS[byte >> 4U];
                out += HEX_DIGITS[byte & 0xFU];
        }
    }
    out.append(text.substr(plain_from));
}

}  // namespace bookwatch
