/*
 * Accepts or refuses an opening handshake from its request target and an optional configured key.
 * check_handshake settles the path first, so an unknown path gets 404 even with the right key, and
 * with no key configured the query is ignored. Otherwise search_key scans the query, and its two
 * flags choose between acceptance, 401 and 403.
 */
#include "apps/bookwatch-sim/handshake_policy.hpp"

#include "feed/wire/feed_url.hpp"

namespace bookwatch {
namespace {

constexpr std::string_view KEY_PARAMETER = "api_key=";

// present without matches leads to 403, neither flag to 401; a match in any one parameter is
// enough.
struct KeySearch {
    bool present = false;
    bool matches = false;
};

// Looks at every parameter of the query that starts with "api_key=".
KeySearch search_key(std::string_view query, std::string_view key) {
    KeySearch search;
    std::size_t start = 0;
    // After a trailing "&" start equals query.size(), which substr still accepts, giving an empty
    // view.
    while (start <= query.size()) {
        if (query.substr(start).starts_with(KEY_PARAMETER)) {
            search.present = true;
            const std::string_view value = query.substr(start + KEY_PARAMETER.size());
            // Verbatim: the key, then the end or another parameter.
            if (value.starts_with(key) &&
                (value.size() == key.size() || value[key.size()] == '&')) {
                search.matches = true;
            }
            const std::string_view encoded = value.substr(0, value.find('&'));
            // A key "a&b" sent raw is cut to "a" here and matches only verbatim above; sent as
            // "a%26b" it matches here.
            if (percent_decode(encoded) == key) {
                search.matches = true;
            }
        }
        const std::size_t next = query.find('&', start);
        if (next == std::string_view::npos) {
            break;
        }
        start = next + 1;
    }
    return search;
}

}  // namespace

std::string_view target_path(std::string_view target) {
    return target.substr(0, target.find('?'));
}

HandshakeDecision check_handshake(std::string_view target,
                                  const std::optional<std::string>& api_key) {
    const std::string_view path = target_path(target);
    SimEndpoint endpoint;
    if (path == L2_PATH) {
        endpoint = SimEndpoint::L2;
    } else if (path == LULD_PATH) {
        endpoint = SimEndpoint::Luld;
    } else {
        return HandshakeRefusal{404, "Not Found"};
    }
    if (!api_key) {
        return endpoint;
    }
    const std::size_t question = target.find('?');
    const std::string_view query =
        question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
    const KeySearch search = search_key(query, *api_key);
    if (search.matches) {
        return endpoint;
    }
    if (!search.present) {
        return HandshakeRefusal{401, "Unauthorized"};
    }
    return HandshakeRefusal{403, "Forbidden"};
}

}  // namespace bookwatch
