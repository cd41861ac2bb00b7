/*
 * Checks how the feed URL gets its API key and how the URL is written for the log. Composing adds
 * the key as a query parameter, masking replaces the value of such parameters with three
 * asterisks, and the logged form combines a URL with a key without showing either's key value.
 */
#include "ws_client/feed_url.hpp"

#include <gtest/gtest.h>

namespace bookwatch {
namespace {

TEST(ComposeFeedUrl, AppendsTheKeyVerbatim) {
    struct Case {
        std::string url;
        std::optional<std::string> key;
        std::string expected;
    };
    // No key leaves the URL unchanged, whereas an empty key still adds "api_key=". The separator
    // is "&" once the URL has a "?", even a trailing one, and nothing in the key is escaped.
    const Case cases[] = {
        {"ws://127.0.0.1:30083/api/ws/l2", std::nullopt, "ws://127.0.0.1:30083/api/ws/l2"},
        {"ws://127.0.0.1:30083/api/ws/l2", "k1", "ws://127.0.0.1:30083/api/ws/l2?api_key=k1"},
        {"ws://127.0.0.1/l2?x=1", "k1", "ws://127.0.0.1/l2?x=1&api_key=k1"},
        {"ws://127.0.0.1/l2", "", "ws://127.0.0.1/l2?api_key="},
        {"ws://127.0.0.1/l2?", "", "ws://127.0.0.1/l2?&api_key="},
        {"ws://127.0.0.1/l2", "a b&c%", "ws://127.0.0.1/l2?api_key=a b&c%"},
        {"ws://127.0.0.1/l2#frag?x", "k", "ws://127.0.0.1/l2#frag?x&api_key=k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(compose_feed_url(c.url, c.key), c.expected);
    }
}

TEST(MaskApiKey, HidesEveryApiKeyValue) {
    struct Case {
        std::string url;
        std::string expected;
    };
    // Names are compared after percent-decoding, so "api%5Fkey" matches yet stays as written,
    // while "my_api_key" is a different name. A value runs to the next "&", and an empty one is
    // masked too.
    const Case cases[] = {
        {"ws://127.0.0.1:30083/api/ws/l2", "ws://127.0.0.1:30083/api/ws/l2"},
        {"ws://127.0.0.1/l2?api_key=secret", "ws://127.0.0.1/l2?api_key=***"},
        {"ws://127.0.0.1/l2?a=1&api_key=secret&b=2", "ws://127.0.0.1/l2?a=1&api_key=***&b=2"},
        {"ws://127.0.0.1/l2?api_key=one&api_key=two", "ws://127.0.0.1/l2?api_key=***&api_key=***"},
        {"ws://127.0.0.1/l2?api_key=", "ws://127.0.0.1/l2?api_key=***"},
        {"ws://127.0.0.1/l2?api%5Fkey=secret", "ws://127.0.0.1/l2?api%5Fkey=***"},
        {"ws://127.0.0.1/l2?my_api_key=x", "ws://127.0.0.1/l2?my_api_key=x"},
        {"ws://127.0.0.1/l2?api_key=se#cret", "ws://127.0.0.1/l2?api_key=***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(mask_api_key(c.url), c.expected);
    }
}

TEST(LoggedFeedUrl, NeverShowsAnyPartOfTheKey) {
    // A key holding "&" would leave its tail visible if the composed URL
    // were masked as a whole.
    const std::string logged = logged_feed_url("ws://127.0.0.1/l2?x=1", "ab&cd");
    EXPECT_EQ(logged, "ws://127.0.0.1/l2?x=1&api_key=***");
    // A key already in the configured URL is masked as well as the one passed separately.
    EXPECT_EQ(logged_feed_url("ws://127.0.0.1/l2?api_key=inner", "outer"),
              "ws://127.0.0.1/l2?api_key=***&api_key=***");
    EXPECT_EQ(logged_feed_url("ws://127.0.0.1/l2", std::nullopt), "ws://127.0.0.1/l2");
}

}  // namespace
}  // namespace bookwatch
