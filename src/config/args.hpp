// The command-line option record, which the settings file's values are laid
// over. The parser that fills it is config/io/command_line.hpp's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bookwatch {

// The options that the settings file can override, as typed on the command line.
inline constexpr std::string_view HOST_OPTION = "--host";
inline constexpr std::string_view PORT_OPTION = "--port";
inline constexpr std::string_view API_KEY_OPTION = "--api-key";

// Which of those options the command line gave, rather than left at their
// defaults.
struct GivenOptions {
    bool host = false;
    bool port = false;
    bool api_key = false;
};

struct Args {
    std::optional<std::string> symbol;
    std::string host;
    std::uint16_t port = 30401;
    std::int32_t client_id = 1100;
    std::int32_t ibkr_rows = 10;
    std::size_t depth = 15;
    std::string luld_ws_url;
    bool luld_enabled = false;
    bool chart = false;
    std::string remote;
    std::optional<std::string> api_key;
    std::string log_level = "info";
    std::string log_file = "/tmp/bookwatch-tui.log";
    // Where to record the session; none: not recorded.
    std::optional<std::string> record;
    // A recording to replay instead of the live feeds; it names the symbol.
    std::optional<std::string> replay;
    GivenOptions given{};
};

}  // namespace bookwatch
