/*
 * Writes a WebSocket text frame's header by hand, using the shortest of the three length forms
 * that fits, then appends the payload.
 */
#include "ws_text_frame.hpp"

namespace bookwatch::e2e {

std::string text_frame(std::string_view text) {
    std::string frame;
    frame.push_back(static_cast<char>(0x81));  // FIN, text
    if (text.size() < 126) {
        frame.push_back(static_cast<char>(text.size()));
    } else if (text.size() <= 0xffff) {
        frame.push_back(static_cast<char>(126));
        // Big-endian: 300 bytes is 0x012c, sent as 126, 0x01, 0x2c.
        frame.push_back(static_cast<char>(text.size() >> 8));
        frame.push_back(static_cast<char>(text.size() & 0xff));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.push_back(static_cast<char>((text.size() >> shift) & 0xff));
        }
    }
    frame.append(text);
    return frame;
}

}  // namespace bookwatch::e2e
