// The command-line option parser; the record it fills is config/args.hpp's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/args.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace bookwatch {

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
                                     const std::optional<std::string>& mismatch);

}  // namespace bookwatch
