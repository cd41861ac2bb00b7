// What the caller tells a feed client: where to connect, for which symbol.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "feed/link/feed_tap.hpp"
#include "feed/link/feed_timing.hpp"

namespace bookwatch {

// The empty initialisers let callers name only the fields they set.
struct FeedOptions {
    std::string url{};  // the endpoint's, without the key
    std::string symbol{};
    std::optional<std::string> api_key{};
    FeedTiming timing{};
    // Sees every text message and connection, when the session is recorded.
    std::shared_ptr<FeedTap> tap{};
};

}  // namespace bookwatch
