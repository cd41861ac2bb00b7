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

// A whole message in one frame at the start of some bytes.
struct WholeMessage {
    std::string_view payload;    // within the bytes it was found in
    bool text = false;           // text, else binary
    std::size_t frame_size = 0;  // the bytes it takes: header and payload
};

// The whole message in one frame that `bytes` begin with, if a client takes
// it as it stands: final, no reserved bits, text or binary, unmasked, its
// length in the fewest bytes, at most `max_message_size` long and, for text,
// valid UTF-8. None for anything else (control frames, fragments, anything a
// reader would refuse), which is left to the full reader.
std::optional<WholeMessage> whole_plain_message(std::string_view bytes,
                                                std::size_t max_message_size);

}  // namespace bookwatch
