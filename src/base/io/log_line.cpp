#include "base/io/log_line.hpp"

#include <array>
#include <iterator>

#include "base/utf8.hpp"

namespace bookwatch::log {
namespace {

// Indexed by the numeric value of `Level`.
constexpr std::array<std::string_view, 6> LEVEL_COLUMN{"  OFF", "ERROR", " WARN",
                                                       " INFO", "DEBUG", "TRACE"};

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

void append(fmt::memory_buffer& out, std::string_view text) {
    out.append(text.data(), text.data() + text.size());
}

void append_hex_escape(fmt::memory_buffer& out, unsigned char byte) {
    const std::array<char, 4> escape{'\\', 'x', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0xf]};
    out.append(escape.data(), escape.data() + escape.size());
}

void append_time(fmt::memory_buffer& out, std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss clock{micros - day};
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                   static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                   static_cast<unsigned>(date.day()), clock.hours().count(),
                   clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

}  // namespace

void append_escaped(fmt::memory_buffer& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            // A C1 control such as CSI (U+009B), which some terminals obey,
            // or a bidi control, which would reorder the line on screen:
            // each of its bytes escaped. Malformed UTF-8 is kept as it is.
            const Utf8Char c = decode_utf8(text.substr(i));
            const std::string_view bytes = text.substr(i, static_cast<std::size_t>(c.length));
            if (c.valid && (c.cp <= 0x9f || is_invisible_format(c.cp))) {
                for (const char b : bytes) {
                    append_hex_escape(out, static_cast<unsigned char>(b));
                }
            } else {
                append(out, bytes);
            }
            i += bytes.size();
            continue;
        }
        if (byte == '\\') {
            // Doubled: otherwise a message holding the two characters \n
            // would read like an escaped line break.
            append(out, "\\\\");
        } else if (byte == '\n') {
            append(out, "\\n");
        } else if (byte == '\r') {
            append(out, "\\r");
        } else if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            append_hex_escape(out, byte);
        } else {
            out.push_back(text[i]);
        }
        ++i;
    }
}

void append_line(fmt::memory_buffer& out, std::chrono::system_clock::time_point time, Level level,
                 std::string_view target, std::string_view message) {
    append_time(out, time);
    out.push_back(' ');
    append(out, LEVEL_COLUMN[static_cast<std::size_t>(level)]);
    out.push_back(' ');
    append(out, target);
    append(out, ": ");
    append_escaped(out, message);
    out.push_back('\n');
}

}  // namespace bookwatch::log
