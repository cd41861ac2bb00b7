// Properties in the fuzz targets: a broken one ends the run like a crash, so
// that libFuzzer keeps the input that broke it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace bookwatch::fuzz {

// `text` with every byte outside printable ASCII written as \xNN, so that a
// report shows exactly what the input held.
inline std::string printable(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xf];
        }
    }
    return out;
}

[[noreturn]] inline void fail(std::string_view property, std::string_view detail = {}) {
    std::fprintf(stderr, "\nproperty broken: %.*s\n", static_cast<int>(property.size()),
                 property.data());
    if (!detail.empty()) {
        const std::string shown = printable(detail);
        std::fprintf(stderr, "  %s\n", shown.c_str());
    }
    std::abort();
}

inline void check(bool holds, std::string_view property, std::string_view detail = {}) {
    if (!holds) {
        fail(property, detail);
    }
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Decodes `message` with a fresh decoder and checks that reuse changes nothing:
// the parser keeps its buffers between messages, so the same decoder, after a
// shorter message in between, must give the same results as fresh ones. Returns
// the fresh result.
template <class Decoder>
auto decode_checking_reuse(std::string_view text) {
    Decoder decoder;
    const auto fresh = decoder.decode(text);
    const std::string_view half = text.substr(0, text.size() / 2);
    const auto half_reused = decoder.decode(half);
    check(decoder.decode(text) == fresh, "a reused decoder decodes as a fresh one", text);
    check(half_reused == Decoder{}.decode(half),
          "a reused decoder decodes a shorter message as a fresh one", text);
    return fresh;
}

// The lines of `text` without their line feeds; a final line feed ends the
// last line rather than starting an empty one.
inline std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

}  // namespace bookwatch::fuzz
