/*
 * Turns the process arguments into an Args record, or into the text and exit status that end the
 * program. Defaults are laid down first and CLI11 writes over them; numeric options are bound to
 * strings, checked during the parse and converted after it. Switches written with a value are
 * caught before the parse but raised as a CLI11 error, so they share its message layout. The feed
 * URLs are checked last, on the values finally in force.
 */
#include "config/io/command_line.hpp"

#include <CLI/CLI.hpp>
#include <limits>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/decimal.hpp"
#include "feed/wire/ws_url.hpp"

namespace bookwatch {
namespace {

constexpr std::string_view PROGRAM_NAME = "bookwatch";
// The installed name, which --version and the manual page go by.
constexpr std::string_view INSTALLED_NAME = "bookwatch-tui";
constexpr std::string_view ABOUT = "Level II market depth viewer";
constexpr std::string_view USAGE = "Usage: bookwatch [OPTIONS] [SYMBOL]";

// The reason that follows "invalid value '<text>': " when parse_decimal<T>
// refuses `text`: nothing after the sign, a character that is not a digit
// (a "-" is one for unsigned types), or a number outside T's range.
template <class T>
std::string describe_decimal_error(std::string_view text) {
    // The sign goes first, so that a lone "+" counts as empty. For an unsigned type "-1" keeps its
    // minus and is reported as an invalid digit.
    if (text.starts_with('+') || (text.starts_with('-') && std::is_signed_v<T>)) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return "cannot parse integer from empty string";
    }
    if (text.find_first_not_of("0123456789") != std::string_view::npos) {
        return "invalid digit found in string";
    }
    // Only digits are left here, so the range is the remaining reason: 70000 for a 16-bit port
    // ends up on this line.
    return "number too large or too small to fit in target type";
}

// Decimal integers only: CLI11's own conversion would accept hexadecimal and
// octal forms and wrap "-1" into an unsigned value.
template <class T>
CLI::Validator decimal_validator() {
    // CLI11 takes an empty result as acceptance and any other text as the error to report.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (parse_decimal<T>(text)) {
                return {};
            }
            return "invalid value '" + text + "': " + describe_decimal_error<T>(text);
        },
        "", "");
}

// The switches take no value: CLI11 would otherwise accept "--chart=true".
std::optional<std::string> switch_given_a_value(const std::vector<std::string>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // After a bare "--" CLI11 treats every word as positional, so a later "--chart=x" is no
        // switch.
        if (arg == "--") {
            break;
        }
        // The names carry the "=", so a plain "--chart" passes. "--chart=true" matches, and the
        // message quotes "true" as the value and "--chart" as the option, with the "=" cut off.
        for (std::string_view name : {"--chart=", "--luld-enabled="}) {
            if (arg.starts_with(name)) {
                return "unexpected value '" + arg.substr(name.size()) + "' for '" +
                       std::string(name.substr(0, name.size() - 1)) +
                       "' found; no more were expected";
            }
        }
    }
    return std::nullopt;
}

// A feed URL that could never connect ends the program at once, rather than
// failing every five seconds behind a badge. The message names the option
// and never quotes the URL, which may hold a key or a password.
std::optional<ParserExit> unusable_feed_url(const Args& args) {
    const std::pair<std::string_view, const std::string*> urls[] = {
        {"--remote", &args.remote}, {"--luld-ws-url", &args.luld_ws_url}};
    // Both URLs are checked whatever else was asked for, so a bad LULD URL ends the program even
    // with LULD off or a recording being replayed. The first bad one is the one reported.
    for (const auto& [option, url] : urls) {
        if (auto parsed = parse_ws_url(*url); !parsed) {
            const Error error{std::string(option) + ": " + parsed.error().message};
            return ParserExit{.status = 1, .out = {}, .err = describe_error(error)};
        }
    }
    return std::nullopt;
}

}  // namespace

std::string default_server_address() {
    return BOOKWATCH_DEFAULT_SERVER;
}

std::string_view program_version() {
    return BOOKWATCH_VERSION;
}

Args default_args() {
    Args args;
    const std::string server = default_server_address();
    // An IPv6 literal needs brackets inside a URL.
    const std::string url_host = server.find(':') != std::string::npos && !server.starts_with('[')
                                     ? "[" + server + "]"
                                     : server;
    args.host = server;
    args.luld_ws_url = "ws://" + url_host + ":30083/api/ws/luld";
    args.remote = "ws://" + url_host + ":30083/api/ws/l2";
    return args;
}

std::optional<ParserExit> run_parser(CLI::App& app, const std::vector<std::string>& argv,
                                     const std::optional<std::string>& mismatch) {
    // CLI11 wants argv in the C form; the words stay owned by `argv`.
    std::vector<const char*> words;
    words.reserve(argv.size());
    for (const auto& word : argv) {
        words.push_back(word.c_str());
    }
    std::ostringstream out;
    std::ostringstream err;
    try {
        // Thrown inside the try so that it takes the same way out as CLI11's own errors, through
        // app.exit and the app's failure message. As it comes before the parse, it also wins over
        // a "--help" in the same command line.
        if (mismatch) {
            throw CLI::ArgumentMismatch(*mismatch);
        }
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::ParseError& error) {
        ParserExit exit;
        // CLI11 raises help and version requests as ParseError too. exit() tells them apart: their
        // text goes to `out` with status 0, a real error goes to `err` with a non-zero status.
        exit.status = app.exit(error, out, err);
        exit.out = out.str();
        exit.err = err.str();
        return exit;
    }
    return std::nullopt;
}

std::variant<Args, ParserExit> parse_args(const std::vector<std::string>& argv) {
    Args args = default_args();
    // These texts start from the defaults, since capture_default_str copies the current value into
    // the help page when it is called. An option left out also converts back to its default from
    // here.
    std::string port_text = std::to_string(args.port);
    std::string client_id_text = std::to_string(args.client_id);
    std::string ibkr_rows_text = std::to_string(args.ibkr_rows);
    std::string depth_text = std::to_string(args.depth);

    // The app keeps references to `args` and the texts above, so they must stay alive and in place
    // until the parse is over.
    CLI::App app{std::string(ABOUT), std::string(PROGRAM_NAME)};
    // Used for real errors only; the help and version pages do not pass through it.
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return "error: " + std::string(error.what()) + "\n\n" + std::string(USAGE) +
               "\n\nFor more information, try '--help'.\n";
    });
    app.set_version_flag("--version",
                         std::string(INSTALLED_NAME) + " " + std::string(program_version()));

    auto* symbol = app.add_option("SYMBOL", args.symbol,
                                  "Stock symbol (e.g. ABAT). Optional for GUI — prompts if omitted")
                       ->type_name("");
    app.add_option(std::string(HOST_OPTION), args.host, "IBKR host")
        ->type_name("HOST")
        ->capture_default_str();
    app.add_option(std::string(PORT_OPTION), port_text, "IBKR port")
        ->type_name("PORT")
        ->capture_default_str()
        ->check(decimal_validator<std::uint16_t>());
    app.add_option("--client-id", client_id_text, "IBKR client ID")
        ->type_name("CLIENT_ID")
        ->capture_default_str()
        ->check(decimal_validator<std::int32_t>());
    app.add_option("--ibkr-rows", ibkr_rows_text, "Number of depth rows to request from IBKR")
        ->type_name("IBKR_ROWS")
        ->capture_default_str()
        ->check(decimal_validator<std::int32_t>());
    app.add_option("--depth", depth_text,
                   "Initial display depth (runtime-adjustable with +/- keys)")
        ->type_name("DEPTH")
        ->capture_default_str()
        ->check(decimal_validator<std::size_t>());
    app.add_option("--luld-ws-url", args.luld_ws_url,
                   "Kestrane API LULD WebSocket URL (ws://host:port/api/ws/luld)")
        ->type_name("LULD_WS_URL")
        ->capture_default_str();
    app.add_flag("--luld-enabled", args.luld_enabled, "Enable LULD price band display on startup");
    app.add_flag("--chart", args.chart, "Enable price chart on startup");
    app.add_option("--remote", args.remote, "Remote WebSocket URL for L2 relay")
        ->type_name("REMOTE")
        ->capture_default_str();
    app.add_option(std::string(API_KEY_OPTION), args.api_key,
                   "API key for kestrane-api WebSocket endpoints (LULD and remote L2) Can also "
                   "embed in the URL as ?api_key=<key>")
        ->type_name("API_KEY");
    app.add_option("--log-level", args.log_level, "Log level (trace, debug, info, warn, error)")
        ->type_name("LOG_LEVEL")
        ->capture_default_str();
    app.add_option("--log-file", args.log_file, "Log file path")
        ->type_name("LOG_FILE")
        ->capture_default_str();
    auto* record =
        app.add_option(
               "--record", args.record,
               "Record the session (every message received) to FILE; zstd when it ends in .zst")
            ->type_name("FILE");
    // A recording names its own symbol and is not recorded again, so CLI11 refuses --replay
    // together with SYMBOL or --record. Both option pointers were kept for this.
    app.add_option("--replay", args.replay,
                   "Replay a recorded session from FILE instead of the live feeds; the symbol "
                   "comes from the file")
        ->type_name("FILE")
        ->excludes(symbol)
        ->excludes(record);

    // Every option must be registered by now. A result here means the program is to end, which
    // covers --help and --version as well as errors.
    if (auto exit = run_parser(app, argv, switch_given_a_value(argv))) {
        return *std::move(exit);
    }

    // Counts occurrences instead of comparing values: "--port 30401" equals the default and still
    // has to be marked as given.
    args.given.host = app.count(std::string(HOST_OPTION)) > 0;
    args.given.port = app.count(std::string(PORT_OPTION)) > 0;
    args.given.api_key = app.count(std::string(API_KEY_OPTION)) > 0;

    // The validators above have accepted every numeric text.
    args.port = *parse_decimal<std::uint16_t>(port_text);
    // CLI11 does not run validators for options left out, but their texts came from std::to_string
    // and parse back to the same numbers, so each dereference has a value.
    args.client_id = *parse_decimal<std::int32_t>(client_id_text);
    args.ibkr_rows = *parse_decimal<std::int32_t>(ibkr_rows_text);
    args.depth = *parse_decimal<std::size_t>(depth_text);
    if (auto exit = unusable_feed_url(args)) {
        return *std::move(exit);
    }
    return args;
}

}  // namespace bookwatch
