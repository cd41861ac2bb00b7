/*
 * Checks how WebSocket frames are read from a byte buffer, first the header alone and then a
 * message that one frame holds whole. The frame() helper builds most of the input, and the tables
 * cut it short, join two frames or force a longer length form to reach the edge cases. The header
 * reader reports odd lengths and masks as facts about the frame, while whole_plain_message answers
 * such frames with an empty result. The tests share no state and can run in any order.
 */
#include "feed/wire/ws_frame_scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace bookwatch {
namespace {

using namespace std::string_literals;

// A server's frame: the first byte as given, then the length in the form
// asked for (0: the shortest), the mask key if any, the payload.
std::string frame(std::uint8_t first, const std::string& payload, int length_bytes = 0,
                  bool masked = false) {
    std::string bytes(1, static_cast<char>(first));
    const std::uint8_t mask_bit = masked ? 0x80 : 0x00;
    const std::uint64_t size = payload.size();
    if (length_bytes == 0) {
        // A payload of 125 bytes still fits the second byte, since 126 and 127 there announce a
        // longer field; 65535 is the last size for two bytes.
        length_bytes = size < 126 ? 1 : size <= 0xFFFF ? 2 : 8;
    }
    if (length_bytes == 1) {
        bytes += static_cast<char>(mask_bit | size);
    } else {
        // The marker has room for two wide forms alone, so a caller may pass 0, 1, 2 or 8; another
        // width would be written behind 127 and misread.
        bytes += static_cast<char>(mask_bit | (length_bytes == 2 ? 126 : 127));
        // Highest byte first, as the protocol sends it: 300 in two bytes becomes 0x01 0x2C.
        for (int shift = (length_bytes - 1) * 8; shift >= 0; shift -= 8) {
            bytes += static_cast<char>((size >> shift) & 0xFF);
        }
    }
    if (masked) {
        bytes += "\0\0\0\0"s;  // a zero key leaves the payload as it is
    }
    return bytes + payload;
}

TEST(ReadWsFrameHeader, ReadsEveryLengthFormAndWaitsForTheRest) {
    struct Case {
        const char* name;
        std::string bytes;
        bool complete;
        std::uint64_t payload_size;
        std::size_t header_size;
        bool odd_length;
    };
    // More than 65535 bytes, so frame() picks the 64-bit length by itself.
    const std::string big(70000, 'x');
    // A header takes 2 bytes, plus 0, 2 or 8 for the length and 4 for a mask key, so a masked "hi"
    // needs 6 and a cut at 5 is incomplete. The sizes in incomplete rows are placeholders that the
    // loop does not compare.
    const Case cases[] = {
        {"empty", "", false, 0, 0, false},
        {"one byte", "\x81"s, false, 0, 0, false},
        {"short length", frame(0x81, "hello"), true, 5, 2, false},
        {"16-bit length", frame(0x82, std::string(300, 'x')), true, 300, 4, false},
        {"16-bit length cut", frame(0x82, std::string(300, 'x')).substr(0, 3), false, 0, 0, false},
        {"64-bit length", frame(0x82, big), true, 70000, 10, false},
        {"64-bit length cut", frame(0x82, big).substr(0, 9), false, 0, 0, false},
        {"masked", frame(0x81, "hi", 0, true), true, 2, 6, false},
        {"masked, key cut", frame(0x81, "hi", 0, true).substr(0, 5), false, 0, 0, false},
        {"16 bits for a short length", frame(0x81, "hi", 2), true, 2, 4, true},
        {"64 bits for a 16-bit length", frame(0x81, std::string(300, 'x'), 8), true, 300, 10, true},
        {"64-bit length with its top bit", "\x82\x7f\x80\0\0\0\0\0\0\x01"s, true,
         0x8000000000000001ULL, 10, true},
        {"header alone, payload to come", frame(0x81, "hello").substr(0, 2), true, 5, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = read_ws_frame_header(c.bytes);
        ASSERT_EQ(header.has_value(), c.complete);
        if (header) {
            EXPECT_EQ(header->payload_size, c.payload_size);
            EXPECT_EQ(header->header_size, c.header_size);
            EXPECT_EQ(header->odd_length, c.odd_length);
        }
    }
}

TEST(ReadWsFrameHeader, SplitsTheFirstByte) {
    // 0x7a is 0111 1010: fin clear, three reserved bits set (7), opcode 0xA. The s suffix keeps
    // the zero byte, without which the header would be one byte short.
    const auto header = read_ws_frame_header("\x7a\x00"s);
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->fin);
    EXPECT_EQ(header->reserved, 7);
    EXPECT_EQ(header->opcode, 0xA);
    EXPECT_FALSE(header->masked);
}

TEST(ReadWsFrameHeader, AFrameSizeNoBufferHoldsSaturates) {
    // The length is the largest 64-bit value, so adding the 10 header bytes in 64 bits would wrap
    // round to 9 and make a huge frame look tiny.
    const auto header = read_ws_frame_header("\x82\x7f\xff\xff\xff\xff\xff\xff\xff\xff"s);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->frame_size(), std::numeric_limits<std::size_t>::max());
}

TEST(WholePlainMessage, TakesOnlyWhatNeedsNothingMore) {
    struct Case {
        const char* name;
        std::string bytes;
        bool whole;
    };
    const std::string json = R"({"type":"Update","symbol":"MSFT"})";
    // The limit counts payload, not frame: 1024 bytes pass although the header brings the frame to
    // 1028. UTF-8 is demanded of text alone, so the binary row may hold 0xff. In the first byte,
    // 0x01 lacks the fin bit and 0xC1 adds a reserved one.
    const Case cases[] = {
        {"text", frame(0x81, json), true},
        {"text with the next frame behind it", frame(0x81, json) + frame(0x81, json), true},
        {"binary, any bytes", frame(0x82, "\xff\xfe\x00"s), true},
        {"empty text", frame(0x81, ""), true},
        {"text of 300 bytes", frame(0x81, std::string(300, 'a')), true},
        {"UTF-8 text", frame(0x81, "caf\xc3\xa9"), true},
        {"at the limit", frame(0x81, std::string(1024, 'a')), true},
        {"over the limit", frame(0x81, std::string(1025, 'a')), false},
        {"payload cut", frame(0x81, json).substr(0, 10), false},
        {"header cut", frame(0x81, std::string(300, 'a')).substr(0, 3), false},
        {"nothing", "", false},
        {"first fragment", frame(0x01, json), false},
        {"continuation", frame(0x80, json), false},
        {"ping", frame(0x89, "p"), false},
        {"pong", frame(0x8A, "p"), false},
        {"close", frame(0x88, ""), false},
        {"reserved opcode", frame(0x83, json), false},
        {"reserved bit", frame(0xC1, json), false},
        {"masked", frame(0x81, json, 0, true), false},
        {"length in more bytes than it needs", frame(0x81, json, 2), false},
        {"invalid UTF-8", frame(0x81, "caf\xc3"), false},
        {"an overlong encoding", frame(0x81, "\xc0\xaf"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(whole_plain_message(c.bytes, 1024).has_value(), c.whole);
    }
}

TEST(WholePlainMessage, TellsThePayloadItsKindAndTheBytesItTakes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string payload;
        bool text;
        std::size_t frame_size;
    };
    const std::string long_text(300, 'a');
    // The frame size covers the first frame with its header and nothing behind it: 2 + 3 = 5 of
    // the 10 bytes in the first row, 4 + 300 = 304 of 305 in the last.
    const Case cases[] = {
        {"text, the next frame behind it", frame(0x81, "one") + frame(0x81, "two"), "one", true, 5},
        {"binary", frame(0x82, "\xff\x00"s), "\xff\x00"s, false, 4},
        {"empty text", frame(0x81, ""), "", true, 2},
        {"16-bit length", frame(0x81, long_text) + "x", long_text, true, 304},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = whole_plain_message(c.bytes, 1024);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->payload, c.payload);
        EXPECT_EQ(message->text, c.text);
        EXPECT_EQ(message->frame_size, c.frame_size);
    }
}

}  // namespace
}  // namespace bookwatch
