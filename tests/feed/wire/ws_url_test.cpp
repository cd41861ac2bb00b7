/*
 * Checks that a WebSocket URL is split into the parts a connection needs, or refused with a fixed
 * message. One table compares whole parsed values, the other compares the exact error text. Both
 * go through parse_ws_url, which returns either a value or an error, so the loops assert which one
 * came back before reading it.
 */
#include "feed/wire/ws_url.hpp"

#include <gtest/gtest.h>

namespace bookwatch {
namespace {

TEST(ParseWsUrl, SplitsWhatTheConnectionNeeds) {
    struct Case {
        std::string url;
        WsUrl expected;
    };
    // A missing port becomes 80 or 443 by scheme, and a missing path becomes "/", even in front of
    // a bare query. The last field leaves out a default port, written or not, and keeps the IPv6
    // brackets that the host field drops.
    const Case cases[] = {
        {"ws://127.0.0.1:30083/api/ws/l2",
         {false, "127.0.0.1", "30083", "/api/ws/l2", "127.0.0.1:30083"}},
        {"wss://localhost/x?api_key=k", {true, "localhost", "443", "/x?api_key=k", "localhost"}},
        {"ws://localhost", {false, "localhost", "80", "/", "localhost"}},
        {"ws://localhost:80?a=1", {false, "localhost", "80", "/?a=1", "localhost"}},
        {"WS://[::1]:9000/l2", {false, "::1", "9000", "/l2", "[::1]:9000"}},
        {"wss://[::1]/l2", {true, "::1", "443", "/l2", "[::1]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = parse_ws_url(c.url);
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(ParseWsUrl, RefusesWhatItCannotConnectTo) {
    // The error reaches the log, so it says what is wrong and nothing more:
    // each URL carries a secret that must not show in it.
    struct Case {
        std::string url;
        std::string message;
    };
    const Case cases[] = {
        {"http://127.0.0.1/l2?api_key=SECRET", "invalid URL: the scheme must be ws or wss"},
        {"127.0.0.1:30083/l2?api_key=SECRET", "invalid URL: no scheme"},
        {"ws://?api_key=SECRET", "invalid URL: no host"},
        {"ws://:80/x?api_key=SECRET", "invalid URL: no host"},
        {"ws://h:99999/?api_key=SECRET", "invalid URL: bad port"},
        {"ws://h:8a/?api_key=SECRET", "invalid URL: bad port"},
        {"ws://SECRET@h/", "invalid URL: user information is not supported"},
        {"ws://user:SECRET@h/", "invalid URL: user information is not supported"},
        {"ws://h/x?api_key=SE#CRET",
         "invalid URL: a WebSocket URL has no fragment; write a \"#\" as %23"},
        {"ws://[::1/x?api_key=SECRET", "invalid URL: unclosed [ in the host"},
        {"ws://[::1]x/?api_key=SECRET", "invalid URL: text after the host"},
        // A password holding "/" moves the end of the host into it.
        {"ws://user:SE/CRET@h/", "invalid URL: bad port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = parse_ws_url(c.url);
        ASSERT_FALSE(parsed);
        // Comparing the full text, not a part of it, is what proves that no piece of the URL was
        // added to the message.
        EXPECT_EQ(parsed.error().message, c.message);
        // A nested cause could carry the URL too, so there must be none.
        EXPECT_TRUE(parsed.error().causes.empty());
    }
}

}  // namespace
}  // namespace bookwatch
