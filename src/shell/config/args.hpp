// The command-line option record and its parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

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

// The server address that the defaults of host, remote and luld_ws_url name
// (set when the program is built).
std::string default_server_address();

// Every field at its default, no symbol.
Args default_args();

// Both programs' version, the project's (set when they are built): what
// --version prints after the program's name.
std::string_view program_version();

// The parser's answer when it ends the program itself (help page, or an
// error message and usage; or, for a feed URL that can never connect, one
// "Error: " line naming the option and status 1): what to print where, and
// the exit status.
struct ParserExit {
    int status = 0;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Parses the process arguments (argv[0] included).
std::variant<Args, ParserExit> parse_args(const std::vector<std::string>& argv);

// Runs a CLI11 parser over the process arguments; the help page or a parse
// error becomes the ParserExit to end with. `mismatch`, when given, is
// reported as a parse error of its own before any parsing.
std::optional<ParserExit> run_parser(CLI::App& app, const std::vector<std::string>& argv,
                                     const std::optional<std::string>& mismatch = std::nullopt);

}  // namespace bookwatch
