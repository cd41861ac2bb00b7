// The parts of a ws:// or wss:// URL that a connection needs.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace bookwatch {

struct WsUrl {
    bool secure = false;  // wss
    std::string host;     // without brackets for an IPv6 literal
    std::string port;     // the URL's, or the scheme's default
    std::string target;   // path and query, "/" at least
    // The Host header: host, with the port when it is not the scheme's default.
    std::string host_header;
    friend bool operator==(const WsUrl&, const WsUrl&) = default;
};

// Parses `url`. Schemes other than ws and wss, a missing host, a bad port,
// user information and fragments are errors, whose text says what is wrong
// without quoting any of the URL.
Expected<WsUrl> parse_ws_url(std::string_view url);

}  // namespace bookwatch
