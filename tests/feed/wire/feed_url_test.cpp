#include "feed/wire/feed_url.hpp"

#include <gtest/gtest.h>

#include "feed/wire/ws_url.hpp"

namespace bookwatch {
namespace {

TEST(ComposeFeedUrl, AppendsTheKeyAsAParameter) {
    struct Case {
        std::string url;
        std::optional<std::string> key;
        std::string expected;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:30083/api/ws/l2", std::nullopt, "ws://127.0.0.1:30083/api/ws/l2"},
        {"ws://127.0.0.1:30083/api/ws/l2", "k1", "ws://127.0.0.1:30083/api/ws/l2?api_key=k1"},
        {"ws://127.0.0.1/l2?x=1", "k1", "ws://127.0.0.1/l2?x=1&api_key=k1"},
        {"ws://127.0.0.1/l2", "", "ws://127.0.0.1/l2?api_key="},
        {"ws://127.0.0.1/l2?", "", "ws://127.0.0.1/l2?&api_key="},
        {"ws://127.0.0.1/l2", "a b&c%", "ws://127.0.0.1/l2?api_key=a%20b%26c%25"},
        {"ws://127.0.0.1/l2#frag?x", "k", "ws://127.0.0.1/l2#frag?x&api_key=k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(compose_feed_url(c.url, c.key), c.expected);
    }
}

// Whatever the key holds, it stays the value of one parameter: the URL still
// parses, its query holds nothing else after "api_key=", a server that
// decodes it reads the key, and the log shows none of it.
TEST(ComposeFeedUrl, EncodesEveryByteButTheUnreservedOnes) {
    struct Case {
        std::string key;
        std::string encoded;
    };
    const Case cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"k3y-0f_T.e~st", "k3y-0f_T.e~st"},
        {"se#cret", "se%23cret"},
        {"a&symbol=X", "a%26symbol%3DX"},
        {"a=b", "a%3Db"},
        {"two words", "two%20words"},
        {"100%", "100%25"},
        {"%41", "%2541"},
        {"a?b", "a%3Fb"},
        {"a/b", "a%2Fb"},
        {"a+b;c@d", "a%2Bb%3Bc%40d"},
        {"\"'<>", "%22%27%3C%3E"},
        {"\xc3\xa4\xe2\x82\xac", "%C3%A4%E2%82%AC"},  // "ä€" in UTF-8
        {std::string("a\0b\n", 4), "a%00b%0A"},
        {"\x7f\xff", "%7F%FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        for (const std::string base : {"ws://127.0.0.1:30083/api/ws/l2", "wss://[::1]/l2?x=1"}) {
            const std::string composed = compose_feed_url(base, c.key);
            const std::string prefix = base + (base.find('?') == std::string::npos ? "?" : "&");
            EXPECT_EQ(composed, prefix + "api_key=" + c.encoded);
            const auto parsed = parse_ws_url(composed);
            ASSERT_TRUE(parsed) << describe_error(parsed.error());
            const std::string& target = parsed->target;
            const std::size_t value = target.find("api_key=") + std::string_view("api_key=").size();
            EXPECT_EQ(target.find_first_of("&#?", value), std::string::npos) << target;
            EXPECT_EQ(percent_decode(target.substr(value)), c.key);
            EXPECT_EQ(mask_api_key(composed), prefix + "api_key=***");
        }
    }
}

TEST(MaskApiKey, HidesEveryApiKeyValue) {
    struct Case {
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:30083/api/ws/l2", "ws://127.0.0.1:30083/api/ws/l2"},
        {"ws://127.0.0.1/l2?api_key=secret", "ws://127.0.0.1/l2?api_key=***"},
        {"ws://127.0.0.1/l2?a=1&api_key=secret&b=2", "ws://127.0.0.1/l2?a=1&api_key=***&b=2"},
        {"ws://127.0.0.1/l2?api_key=one&api_key=two", "ws://127.0.0.1/l2?api_key=***&api_key=***"},
        {"ws://127.0.0.1/l2?api_key=", "ws://127.0.0.1/l2?api_key=***"},
        {"ws://127.0.0.1/l2?api%5Fkey=secret", "ws://127.0.0.1/l2?api%5Fkey=***"},
        {"ws://127.0.0.1/l2?my_api_key=x", "ws://127.0.0.1/l2?my_api_key=x"},
        {"ws://127.0.0.1/l2?api_key=se#cret", "ws://127.0.0.1/l2?api_key=***"},
        // A "?" inside a value does not hide a key after it.
        {"ws://127.0.0.1/l2?a=b?api_key=secret", "ws://127.0.0.1/l2?a=b?api_key=***"},
        {"ws://127.0.0.1/l2?api_key=se?cret&b=2", "ws://127.0.0.1/l2?api_key=***&b=2"},
        // Any letter case, and ";" between parameters as some servers read them.
        {"ws://127.0.0.1/l2?API_KEY=secret", "ws://127.0.0.1/l2?API_KEY=***"},
        {"ws://127.0.0.1/l2?x=1&Api_Key=secret", "ws://127.0.0.1/l2?x=1&Api_Key=***"},
        {"ws://127.0.0.1/l2?API%5fKEY=secret", "ws://127.0.0.1/l2?API%5fKEY=***"},
        {"ws://127.0.0.1/l2?x=1;api_key=secret", "ws://127.0.0.1/l2?x=1;api_key=***"},
        {"ws://127.0.0.1/l2;API_KEY=secret&b=2", "ws://127.0.0.1/l2;API_KEY=***&b=2"},
        // The value runs to the next "&": a ";" in a key hides what follows.
        {"ws://127.0.0.1/l2?api_key=se;cret", "ws://127.0.0.1/l2?api_key=***"},
        {"ws://127.0.0.1/l2?x=1;my_api_key=x", "ws://127.0.0.1/l2?x=1;my_api_key=x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(mask_api_key(c.url), c.expected);
    }
}

TEST(MaskApiKey, HidesTheWholeUserInformation) {
    struct Case {
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {"ws://user:secret@127.0.0.1:30083/l2", "ws://***@127.0.0.1:30083/l2"},
        {"wss://token@relay.example/l2", "wss://***@relay.example/l2"},
        {"ws://:secret@[::1]/l2", "ws://***@[::1]/l2"},
        // Unescaped "@", "/", "?" or "#" in a password: hidden whole all the same.
        {"ws://user:se@cret@127.0.0.1/l2", "ws://***@127.0.0.1/l2"},
        {"ws://user:se/cret@127.0.0.1/l2", "ws://***@127.0.0.1/l2"},
        {"ws://user:se?cret@127.0.0.1/l2", "ws://***@127.0.0.1/l2"},
        {"ws://user:se#cret@127.0.0.1/l2", "ws://***@127.0.0.1/l2"},
        // Password or key? Both are hidden.
        {"ws://user:se?x&api_key=k@127.0.0.1/l2", "ws://***"},
        // A "?" in the password does not shift where the query seems to begin.
        {"ws://user:se?cret@127.0.0.1/l2?api_key=key", "ws://***@127.0.0.1/l2?api_key=***"},
        // Any scheme, or none that parses.
        {"http://user:secret@127.0.0.1/l2", "http://***@127.0.0.1/l2"},
        {"user:secret@127.0.0.1/l2", "***@127.0.0.1/l2"},
        {"user:se://cret@127.0.0.1/l2", "***@127.0.0.1/l2"},
        // A key holding "@" may end user information as well.
        {"ws://127.0.0.1/l2?api_key=se@cret", "ws://***"},
        {"ws://127.0.0.1/l2?api_key=se@cret&x=1", "ws://***&x=1"},
        // An "@" elsewhere hides more than needed: better than showing a secret.
        {"ws://127.0.0.1/l2?mail=a@b.example", "ws://***@b.example"},
        {"ws://127.0.0.1/l2", "ws://127.0.0.1/l2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(mask_api_key(c.url), c.expected);
    }
}

TEST(LoggedFeedUrl, NeverShowsAnyPartOfTheKey) {
    const std::string logged = logged_feed_url("ws://127.0.0.1/l2?x=1", "ab&cd");
    EXPECT_EQ(logged, "ws://127.0.0.1/l2?x=1&api_key=***");
    EXPECT_EQ(logged_feed_url("ws://127.0.0.1/l2?api_key=inner", "outer"),
              "ws://127.0.0.1/l2?api_key=***&api_key=***");
    EXPECT_EQ(logged_feed_url("ws://127.0.0.1/l2", std::nullopt), "ws://127.0.0.1/l2");
    EXPECT_EQ(logged_feed_url("ws://user:pw@127.0.0.1/l2", "k#ey"),
              "ws://***@127.0.0.1/l2?api_key=***");
}

}  // namespace
}  // namespace bookwatch
