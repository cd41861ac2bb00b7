/*
 * Builds the text of a log line by appending pieces to a buffer the caller supplies, so earlier
 * contents stay in place. The time, level and target go first, then the message passes byte by
 * byte through the escaping, and a line feed ends the line. Nothing here keeps state between
 * calls.
 */
#include "shell/log/log_line.hpp"

#include <array>
#include <iterator>

namespace bookwatch::log {
namespace {

// Indexed by the numeric value of `Level`.
constexpr std::array<std::string_view, 6> LEVEL_COLUMN{"  OFF", "ERROR", " WARN",
                                                       " INFO", "DEBUG", "TRACE"};

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

void append(fmt::memory_buffer& out, std::string_view text) {
    out.append(text.data(), text.data() + text.size());
}

// Takes an unsigned byte so that both table indexes stay within 0 to 15: 0x1b gives 1 and 11,
// written as \x1b.
void append_hex_escape(fmt::memory_buffer& out, unsigned char byte) {
    const std::array<char, 4> escape{'\\', 'x', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0xf]};
    out.append(escape.data(), escape.data() + escape.size());
}

void append_time(fmt::memory_buffer& out, std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the time of day non-negative before 1970: one
    // microsecond before the epoch becomes 1969-12-31T23:59:59.999999Z.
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
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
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
        } else if (byte == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // A C1 control such as CSI (U+009B), which some terminals obey.
            append_hex_escape(out, byte);
            // Advancing `i` consumes the second byte; otherwise the next turn would also write it
            // raw. U+009B comes out as \xc2\x9b.
            append_hex_escape(out, static_cast<unsigned char>(text[++i]));
        } else {
            // Other UTF-8 sequences pass through byte by byte, such as 0xc2 0xa9, whose second
            // byte lies above the C1 range.
            out.push_back(text[i]);
        }
    }
}

void append_line(fmt::memory_buffer& out, std::chrono::system_clock::time_point time, Level level,
                 std::string_view target, std::string_view message) {
    append_time(out, time);
    out.push_back(' ');
    // The index is unchecked, so a new level needs its own entry in the table.
    append(out, LEVEL_COLUMN[static_cast<std::size_t>(level)]);
    out.push_back(' ');
    // Written unescaped, so the target itself must contain no line breaks.
    append(out, target);
    append(out, ": ");
    append_escaped(out, message);
    out.push_back('\n');
}

std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message) {
    fmt::memory_buffer out;
    append_line(out, time, level, target, message);
    return fmt::to_string(out);
}

}  // namespace bookwatch::log
