// Where WebSocket frames (RFC 6455, section 5.2) begin and end in bytes
// received from a server, and whether the bytes at hand hold a whole message
// that needs nothing from the network, the connection's writer or its error
// handling: the reader then takes it without waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace bookwatch {

struct WsFrameHeader {
    bool fin = false;
    std::uint8_t reserved = 0;  // the three RSV bits, low bits
    std::uint8_t opcode = 0;
    bool masked = false;
    std::uint64_t payload_size = 0;
    std::size_t header_size = 0;  // with the extended length and the mask key
    // The length took more bytes than it needed (126 with under 126 bytes,
    // 127 with under 65 536 or with its top bit set).
    bool odd_length = false;

    // Header and payload; saturates on a length no buffer holds.
    std::size_t frame_size() const;
};

// The header at the start of `bytes`; none while it is not all there.
std::optional<WsFrameHeader> read_ws_frame_header(std::string_view bytes);

// Whether `bytes` begins with a whole message in one frame that a client
// takes as it stands: final, no reserved bits, text or binary, unmasked, its
// length in the fewest bytes, at most `max_message_size` long and, for text,
// valid UTF-8. Anything else (control frames, fragments, anything a reader
// would refuse) is left to the full reader.
bool is_whole_plain_message(std::string_view bytes, std::size_t max_message_size);

}  // namespace bookwatch
