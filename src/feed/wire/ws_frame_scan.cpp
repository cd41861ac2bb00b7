/*
 * Decodes a frame header from raw bytes and, on top of that, decides whether one complete data
 * message can be handed out as a view, without a copy. whole_plain_message builds on
 * read_ws_frame_header and checks the header's fields before it cuts out the payload. No state is
 * kept between calls, so a header that was cut short is read again from its first byte.
 */
#include "feed/wire/ws_frame_scan.hpp"

#include <simdjson.h>

#include <limits>

#include "base/utf8.hpp"

namespace bookwatch {
namespace {

constexpr std::uint8_t OPCODE_TEXT = 0x1;
constexpr std::uint8_t OPCODE_BINARY = 0x2;

// Each step moves the earlier bytes up by eight bits: 0x01 0x00 gives 256. Eight bytes, the
// longest length field, just fill the result.
std::uint64_t big_endian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (const char byte : bytes) {
        value = (value << 8U) | static_cast<std::uint8_t>(byte);
    }
    return value;
}

}  // namespace

std::size_t WsFrameHeader::frame_size() const {
    constexpr auto most = std::numeric_limits<std::size_t>::max();
    // Subtracting first keeps the test from wrapping, as the sum could when a length field claims
    // nearly 2^64 bytes.
    if (payload_size > most - header_size) {
        return most;
    }
    return header_size + static_cast<std::size_t>(payload_size);
}

std::optional<WsFrameHeader> read_ws_frame_header(std::string_view bytes) {
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    const auto first = static_cast<std::uint8_t>(bytes[0]);
    const auto second = static_cast<std::uint8_t>(bytes[1]);
    WsFrameHeader header;
    header.fin = (first & 0x80U) != 0;
    header.reserved = static_cast<std::uint8_t>((first >> 4U) & 0x7U);
    header.opcode = static_cast<std::uint8_t>(first & 0x0FU);
    header.masked = (second & 0x80U) != 0;
    const std::uint8_t short_length = second & 0x7FU;
    std::size_t length_bytes = 0;
    if (short_length == 126) {
        length_bytes = 2;
    } else if (short_length == 127) {
        length_bytes = 8;
    }
    // A masked frame with length code 126 has 2 + 2 + 4 = 8 header bytes.
    header.header_size = 2 + length_bytes + (header.masked ? 4 : 0);
    if (bytes.size() < header.header_size) {
        return std::nullopt;
    }
    if (length_bytes == 0) {
        header.payload_size = short_length;
    } else {
        header.payload_size = big_endian(bytes.substr(2, length_bytes));
        header.odd_length =
            length_bytes == 2 ? header.payload_size < 126
                              : header.payload_size <= 0xFFFF || (header.payload_size >> 63U) != 0;
    }
    return header;
}

std::optional<WholeMessage> whole_plain_message(std::string_view bytes,
                                                std::size_t max_message_size) {
    const auto header = read_ws_frame_header(bytes);
    // The limit on payload_size also means the cast to size_t below loses nothing.
    if (!header || !header->fin || header->reserved != 0 || header->masked || header->odd_length ||
        (header->opcode != OPCODE_TEXT && header->opcode != OPCODE_BINARY) ||
        header->payload_size > max_message_size || header->frame_size() > bytes.size()) {
        return std::nullopt;
    }
    const bool text = header->opcode == OPCODE_TEXT;
    const auto payload =
        bytes.substr(header->header_size, static_cast<std::size_t>(header->payload_size));
    // A feed's text is ASCII nearly always, which a look at the high bits
    // tells in a fraction of the full check's time.
    if (text && !is_ascii(payload) && !simdjson::validate_utf8(payload.data(), payload.size())) {
        return std::nullopt;
    }
    return WholeMessage{.payload = payload, .text = text, .frame_size = header->frame_size()};
}

}  // namespace bookwatch
