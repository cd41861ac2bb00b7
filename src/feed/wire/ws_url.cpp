/*
 * Cuts a URL from left to right into scheme, authority and target, then the authority into host
 * and port, using views into the caller's text. The first check that fails returns its error; the
 * host, port and target are copied into the result only after the last one. Percent escapes are
 * not decoded.
 */
#include "feed/wire/ws_url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace bookwatch {
namespace {

// The casts matter: std::tolower is undefined for a negative char other than EOF.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

Expected<WsUrl> parse_ws_url(std::string_view url) {
    // The text says what is wrong and never quotes the URL: its query may
    // hold an API key and its user information a password, and the error
    // ends up in the log.
    const auto invalid = [](std::string_view why) {
        return Error{"invalid URL: " + std::string(why)};
    };
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return invalid("no scheme");
    }
    WsUrl parsed;
    const std::string_view scheme = url.substr(0, scheme_end);
    if (equals_ignoring_case(scheme, "wss")) {
        parsed.secure = true;
    } else if (!equals_ignoring_case(scheme, "ws")) {
        return invalid("the scheme must be ws or wss");
    }
    std::string_view rest = url.substr(scheme_end + 3);
    if (rest.find('#') != std::string_view::npos) {
        return invalid("a WebSocket URL has no fragment; write a \"#\" as %23");
    }
    // A query may follow the host directly, so "/" and "?" both end the authority. With neither,
    // npos makes it the whole rest.
    const std::size_t authority_end = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authority_end);
    std::string_view target =
        authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    // Looks at the authority alone, so an "@" in the path or query is accepted.
    if (authority.find('@') != std::string_view::npos) {
        return invalid("user information is not supported");
    }

    std::string_view host = authority;
    std::string_view port;
    // Brackets are handled first because the address has colons of its own: "[::1]:9001" gives
    // host "::1" and port "9001".
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return invalid("unclosed [ in the host");
        }
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) {
                return invalid("text after the host");
            }
            port = after.substr(1);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) {
        return invalid("no host");
    }
    const std::string_view default_port = parsed.secure ? "443" : "80";
    // A bare colon, as in "host:", counts as no port given.
    if (port.empty()) {
        port = default_port;
    } else {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The end must be reached too: "80a" parses as 80 but stops at the "a".
        if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) {
            return invalid("bad port");
        }
    }

    parsed.host = std::string(host);
    parsed.port = std::string(port);
    // A request path starts with a slash, so "?a=1" becomes "/?a=1".
    parsed.target = target.empty()            ? "/"
                    : target.starts_with('?') ? "/" + std::string(target)
                                              : std::string(target);
    // Brackets were stripped above and go back here, to keep the address's colons apart from the
    // port's.
    const bool ipv6 = host.find(':') != std::string_view::npos;
    parsed.host_header = ipv6 ? "[" + parsed.host + "]" : parsed.host;
    if (port != default_port) {
        parsed.host_header += ":" + parsed.port;
    }
    return parsed;
}

}  // namespace bookwatch
