// Parsing one feed frame with simdjson's DOM parser, shared by the relay and
// LULD decoders. The DOM parser, not On Demand: it validates the whole frame
// before any member is read, so a frame that is not JSON is never
// half-decoded.
#pragma once

#include <simdjson.h>

#include <string_view>

namespace bookwatch {

// Parses `frame` into `root`; false when it is not JSON. Integers too long
// for 64 bits are read as doubles rather than failing the frame.
bool parse_json_frame(simdjson::dom::parser& parser, std::string_view frame,
                      simdjson::dom::element& root);

// Replaces `parser` with a new, empty one when a frame made its buffers grow
// past KEPT_FRAME_BYTES; true when it did. Everything parsed with it is gone.
bool release_large_parser_buffers(simdjson::dom::parser& parser);

}  // namespace bookwatch
