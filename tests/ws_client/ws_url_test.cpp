/*
 * Checks that a WebSocket URL is split into the parts a connection needs, or refused with a
 * message naming the URL.
 */
#include "ws_client/ws_url.hpp"

#include <gtest/gtest.h>

namespace bookwatch {
namespace {

TEST(ParseWsUrl, SplitsWhatTheConnectionNeeds) {
    struct Case {
        std::string url;
        WsUrl expected;
    };
    // Without a port, ws gives 80 and wss 443. The last field leaves out a default port even when
    // it was written, as in "localhost:80", and keeps the IPv6 brackets that the host field drops.
    // A query without a path gets "/" in front.
    const Case cases[] = {
        {"ws://127.0.0.1:30083/api/ws/l2", {false, "127.0.0.1", "30083", "/api/ws/l2", "127.0.0.1:30083"}},
        {"wss://localhost/x?api_key=k", {true, "localhost", "443", "/x?api_key=k", "localhost"}},
        {"ws://localhost", {false, "localhost", "80", "/", "localhost"}},
        {"ws://localhost:80?a=1", {false, "localhost", "80", "/?a=1", "localhost"}},
        {"WS://[::1]:9000/l2", {false, "::1", "9000", "/l2", "[::1]:9000"}},
        {"wss://[::1]/l2", {true, "::1", "443", "/l2", "[::1]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = parse_ws_url(c.url);
        // Stops the test on failure, since the next line dereferences the result.
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(ParseWsUrl, RefusesWhatItCannotConnectTo) {
    for (const std::string url :
         {"http://127.0.0.1/l2", "127.0.0.1:30083/l2", "ws://", "ws://:80/x", "ws://h:99999/",
          "ws://h:8a/", "ws://user@h/", "ws://h/x#frag", "ws://[::1/x", "ws://[::1]x/"}) {
        SCOPED_TRACE(url);
        const auto parsed = parse_ws_url(url);
        ASSERT_FALSE(parsed);
        // rfind with position 0 matches only at the start, so the reason after the colon is left
        // open.
        EXPECT_EQ(parsed.error().message.rfind("invalid URL " + url + ": ", 0), 0u);
    }
}

}  // namespace
}  // namespace bookwatch
