// Which opening handshakes the simulator accepts: by path, and, when it
// guards its endpoints with a key, by the api_key in the query.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace bookwatch {

inline constexpr std::string_view L2_PATH = "/api/ws/l2";
inline constexpr std::string_view LULD_PATH = "/api/ws/luld";

enum class SimEndpoint { L2, Luld };

// The HTTP answer to a refused handshake.
struct HandshakeRefusal {
    unsigned status = 0;  // 404 unknown path, 401 no api_key, 403 wrong api_key
    std::string_view reason;
    friend bool operator==(const HandshakeRefusal&, const HandshakeRefusal&) = default;
};

using HandshakeDecision = std::variant<SimEndpoint, HandshakeRefusal>;

// The request target's path: everything before the first "?".
std::string_view target_path(std::string_view target);

// The path must be one of the two exactly. With a key, the query must hold an
// api_key parameter whose value is the key: either verbatim up to the end of
// the target or the next "&" that follows it (for clients that append the
// key unencoded, "&" and all), or once percent-decoded.
HandshakeDecision check_handshake(std::string_view target,
                                  const std::optional<std::string>& api_key);

}  // namespace bookwatch
