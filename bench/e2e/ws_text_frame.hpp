// A WebSocket frame written by hand, for the bench relay's fastest load.
#pragma once

#include <string>
#include <string_view>

namespace bookwatch::e2e {

// `text` as one unmasked server text frame (RFC 6455 5.2), so that at max
// whole rounds of churn go into the socket in one write, where a write per
// message would make the relay, not the client, the bottleneck.
std::string text_frame(std::string_view text);

}  // namespace bookwatch::e2e
