// Sees what a feed client receives, as it receives it: each text message, and
// each connection made and ended. A session recording taps both feeds. Calls
// come from the client's task and must not wait.
#pragma once

#include <string_view>

namespace bookwatch {

class FeedTap {
public:
    virtual ~FeedTap() = default;
    virtual void on_text(std::string_view text) = 0;
    virtual void on_connected() = 0;
    virtual void on_disconnected() = 0;
};

}  // namespace bookwatch
