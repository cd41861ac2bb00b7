/*
 * Turns the process arguments into SimOptions, or into a ParserExit when the run should end there.
 * Numeric options are first bound to strings, so that validators can word their own errors and
 * "max" can stand beside numbers. CLI11 checks each given text and the rules between options
 * during the parse. Only after that are the texts converted, without further error handling, so
 * each validator must accept nothing its conversion would fail on.
 */
#include "apps/bookwatch-sim/sim_options.hpp"

#include <CLI/CLI.hpp>
#include <limits>
#include <string_view>

#include "base/decimal.hpp"
#include "session/replay_clock.hpp"

namespace bookwatch {
namespace {

constexpr std::string_view MAX_RATE_WORD = "max";

constexpr std::string_view DEFAULT_SPEED = "1";

constexpr std::string_view ABOUT =
    "Market simulator for bookwatch: serves the L2 relay (/api/ws/l2) and the LULD endpoint "
    "(/api/ws/luld) over WebSocket with a made-up, moving market, or with a recorded session "
    "(--replay).";

// One event line a row, in the columns of the options above; help2man makes
// the manual page's list of them from this.
constexpr std::string_view FOOTER =
    R"(Standard output, one line per event, each flushed at once:
  listening HOST:PORT           first line, once the port is open (the chosen port with --port 0)
  seed N                        the seed of this run (not with --replay)
  replay FILE                   with --replay: the recording served
  warning TEXT                  with --replay: the recording is cut short (the program
                                serves it up to its last whole record)
  connect ID PATH               a WebSocket handshake was accepted on PATH
  refuse ID STATUS PATH         a handshake was refused (400, 401, 403 or 404)
  subscribe ID SYMBOL           the client subscribed
  pong ID                       the client answered a Ping
  ignored ID REASON             a client message the simulator could not use
  replayed ID                   with --replay: the connection was sent the recording to its
                                end (told once, also with --loop)
  close ID REASON               the connection ended: client, gone, timeout, shutdown,
                                handshake-failed or error
  stopping                      SIGINT or SIGTERM arrived; the program exits with status 0
ID numbers the TCP connections from 1. A SYMBOL that is not printable ASCII without blanks is
printed as a JSON string.)";

// CLI11 takes an empty result as acceptance and other text as the error message. The bounds are
// inclusive: a rate that parses as 0 is told it must lie between 1 and 1000000. For the port and
// the seed the bounds span the whole type, so only the parse can refuse a text.
template <class T>
CLI::Validator decimal_validator(T low, T high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            const auto value = parse_decimal<T>(text);
            if (!value) {
                return "invalid value '" + text + "': not a decimal number in range";
            }
            if (*value < low || *value > high) {
                return "invalid value '" + text + "': must lie between " + std::to_string(low) +
                       " and " + std::to_string(high);
            }
            return {};
        },
        "", "");
}

// A rate: "max", or a decimal between 1 and SIM_MAX_RATE.
CLI::Validator rate_validator() {
    // Captured by value below, because the returned validator outlives this function.
    const CLI::Validator decimal = decimal_validator<std::uint32_t>(1, SIM_MAX_RATE);
    return CLI::Validator(
        [decimal](std::string& text) -> std::string {
            return text == MAX_RATE_WORD ? std::string() : decimal(text);
        },
        "", "");
}

// A replay's speed: "max", or a decimal between 0.25 and 64.
CLI::Validator speed_validator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // The same parser converts the text after the parse, so whatever passes here also
            // converts there.
            if (parse_replay_speed(text)) {
                return {};
            }
            return "invalid value '" + text + "': a speed is a decimal between 0.25 and 64, or max";
        },
        "", "");
}

// --loop takes no value: CLI11 would otherwise accept "--loop=true".
std::optional<std::string> switch_given_a_value(const std::vector<std::string>& argv) {
    // The equals sign is part of the match, so a bare --loop passes, while "--loop=true" is
    // reported with the value 'true'.
    constexpr std::string_view NAME = "--loop=";
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // By convention "--" ends the options; what follows is not a switch, even if it looks like
        // one.
        if (arg == "--") {
            break;
        }
        if (arg.starts_with(NAME)) {
            return "unexpected value '" + arg.substr(NAME.size()) + "' for '--loop' found; no " +
                   "more were expected";
        }
    }
    return std::nullopt;
}

}  // namespace

std::variant<SimOptions, ParserExit> parse_sim_args(const std::vector<std::string>& argv) {
    SimOptions options;
    // These texts start out as the defaults, so capture_default_str can show them in the help and
    // the conversions below work for options that were not given.
    std::string port_text = std::to_string(options.port);
    std::string rate_text = std::to_string(options.rate);
    // Stays empty without --seed, which leaves options.seed absent.
    std::string seed_text;
    std::string speed_text(DEFAULT_SPEED);

    CLI::App app{std::string(ABOUT), "bookwatch-sim"};
    app.footer(std::string(FOOTER));
    // Two columns more than CLI11's 30, so that every option's name stands
    // two spaces clear of its description (help2man reads that as the gap).
    app.get_formatter()->column_width(32);
    app.set_version_flag("--version", "bookwatch-sim " + std::string(program_version()));
    app.add_option("--host", options.host, "Address to listen on")
        ->type_name("HOST")
        ->capture_default_str();
    app.add_option("--port", port_text, "Port to listen on; 0 picks a free one")
        ->type_name("PORT")
        ->capture_default_str()
        ->check(decimal_validator<std::uint16_t>(0, 65535));
    CLI::Option* seed =
        app.add_option("--seed", seed_text,
                       "Seed of the markets; with it a run repeats itself and the trade clock "
                       "starts at 09:30:00 (without it: a random seed and the wall clock)")
            ->type_name("N")
            ->check(decimal_validator<std::uint64_t>(0, std::numeric_limits<std::uint64_t>::max()));
    CLI::Option* rate =
        app.add_option("--rate", rate_text,
                       "Depth messages per second per L2 connection, or max: the same few depth "
                       "updates, encoded once, as fast as the connection takes them")
            ->type_name("N|max")
            ->capture_default_str()
            ->check(rate_validator());
    app.add_option("--api-key", options.api_key,
                   "Refuse handshakes whose query does not carry api_key=KEY")
        ->type_name("KEY");
    CLI::Option* replay =
        app.add_option("--replay", options.replay,
                       "Serve a recorded session (bookwatch-tui --record FILE, plain or zstd) "
                       "instead of the market: each connection that subscribes is sent the "
                       "recorded messages of its symbols from the start, at the recorded pace")
            ->type_name("FILE");
    // CLI11 looks only at options given on the command line, so the default text in rate_text does
    // not clash with --replay; an explicit --rate does, even one equal to the default.
    replay->excludes(seed);
    replay->excludes(rate);
    // needs() likewise applies only when --speed is given; its default of 1 does not call for
    // --replay.
    app.add_option("--speed", speed_text,
                   "With --replay: a factor of the recorded pace from 0.25 to 64, or max: as "
                   "fast as each connection takes the messages")
        ->type_name("X|max")
        ->capture_default_str()
        ->check(speed_validator())
        ->needs(replay);
    app.add_flag("--loop", options.loop,
                 "With --replay: at the recording's end each connection is sent it again from "
                 "the start, rather than left idle")
        ->needs(replay);

    // A value here means the run ends with it, and the half-filled options are dropped. The
    // conversions below must stay after this point, since they dereference their results
    // unchecked.
    if (auto exit = run_parser(app, argv, switch_given_a_value(argv))) {
        return *std::move(exit);
    }
    // The validators above have accepted every numeric text.
    options.port = *parse_decimal<std::uint16_t>(port_text);
    // With "max", options.rate keeps its default and max_rate alone tells the difference; parsing
    // the word as a number would yield nothing to dereference.
    if (rate_text == MAX_RATE_WORD) {
        options.max_rate = true;
    } else {
        options.rate = *parse_decimal<std::uint32_t>(rate_text);
    }
    if (!seed_text.empty()) {
        options.seed = *parse_decimal<std::uint64_t>(seed_text);
    }
    // Validators run on given values only, so DEFAULT_SPEED must itself be a text that
    // parse_replay_speed accepts.
    options.speed = *parse_replay_speed(speed_text);
    return options;
}

}  // namespace bookwatch
