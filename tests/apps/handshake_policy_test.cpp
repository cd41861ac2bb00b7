/*
 * Checks how check_handshake answers a request target, given the required key or nullopt for none:
 * with an endpoint, or with a refusal and its HTTP status. Two tests walk tables of targets and
 * expected decisions; the last takes its targets from compose_feed_url and parse_ws_url, so that
 * composing and checking must agree on the encoding.
 */
#include "apps/bookwatch-sim/handshake_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "feed/wire/feed_url.hpp"
#include "feed/wire/ws_url.hpp"

namespace bookwatch {
namespace {

const HandshakeDecision L2 = SimEndpoint::L2;
const HandshakeDecision LULD = SimEndpoint::Luld;
const HandshakeDecision NOT_FOUND = HandshakeRefusal{404, "Not Found"};
const HandshakeDecision NO_KEY = HandshakeRefusal{401, "Unauthorized"};
const HandshakeDecision WRONG_KEY = HandshakeRefusal{403, "Forbidden"};

// With no key required the query plays no part, but the path must match whole and in case: a
// trailing slash gives 404.
TEST(HandshakePolicy, PathsWithoutAKey) {
    const std::pair<std::string, HandshakeDecision> cases[] = {
        {"/api/ws/l2", L2},
        {"/api/ws/luld", LULD},
        {"/api/ws/l2?api_key=anything", L2},
        {"/api/ws/luld?", LULD},
        {"/api/ws/l2/", NOT_FOUND},
        {"/API/WS/L2", NOT_FOUND},
        {"/api/ws/l3", NOT_FOUND},
        {"/", NOT_FOUND},
        {"", NOT_FOUND},
        {"/api/ws/l2x?y", NOT_FOUND},
    };
    for (const auto& [target, decision] : cases) {
        EXPECT_EQ(check_handshake(target, std::nullopt), decision) << target;
    }
}

// No parameter named exactly api_key gives 401, a value that does not match gives 403. Values are
// compared percent-decoded, so "s%33cret" passes as "s3cret", and a wrong value ahead of the right
// one does no harm.
TEST(HandshakePolicy, KeyMustMatchExactly) {
    const std::optional<std::string> key = "s3cret";
    const std::pair<std::string, HandshakeDecision> cases[] = {
        {"/api/ws/l2?api_key=s3cret", L2},
        {"/api/ws/luld?api_key=s3cret", LULD},
        {"/api/ws/l2?x=1&api_key=s3cret", L2},
        {"/api/ws/l2?api_key=s3cret&x=1", L2},
        {"/api/ws/l2?api_key=wrong&api_key=s3cret", L2},
        {"/api/ws/l2?api_key=s%33cret", L2},
        {"/api/ws/l2", NO_KEY},
        {"/api/ws/l2?", NO_KEY},
        {"/api/ws/l2?x_api_key=s3cret", NO_KEY},
        {"/api/ws/l2?API_KEY=s3cret", NO_KEY},
        {"/api/ws/l2?api_key=", WRONG_KEY},
        {"/api/ws/l2?api_key=s3cre", WRONG_KEY},
        {"/api/ws/l2?api_key=s3crets", WRONG_KEY},
        {"/api/ws/l2?api_key=S3CRET", WRONG_KEY},
        {"/nope?api_key=s3cret", NOT_FOUND},
    };
    for (const auto& [target, decision] : cases) {
        EXPECT_EQ(check_handshake(target, key), decision) << target;
    }
}

// Whatever key the viewer holds, the URL it composes gets in; the key is
// appended percent-encoded, "&" and "%" included.
TEST(HandshakePolicy, AcceptsWhatTheClientComposes) {
    // The second base already has a query, which the key must join.
    for (const std::string key : {"k", "", "a&b", "a%20b", "x=y", "ä€"}) {
        for (const std::string base :
             {"ws://127.0.0.1:1/api/ws/l2", "ws://127.0.0.1:1/api/ws/luld?feed=x"}) {
            const auto url = parse_ws_url(compose_feed_url(base, key));
            ASSERT_TRUE(url) << key;
            const HandshakeDecision decision = check_handshake(url->target, key);
            EXPECT_TRUE(std::holds_alternative<SimEndpoint>(decision)) << url->target;
        }
    }
    // A bare "&" would end the value, leaving "a"; that must not pass for "a&b".
    EXPECT_EQ(check_handshake("/api/ws/l2?api_key=a", std::string("a&b")), WRONG_KEY);
}

}  // namespace
}  // namespace bookwatch
