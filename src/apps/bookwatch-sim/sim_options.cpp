#include "apps/bookwatch-sim/sim_options.hpp"

#include <CLI/CLI.hpp>
#include <limits>
#include <string_view>

#include "common/decimal.hpp"

namespace bookwatch {
namespace {

constexpr std::string_view MAX_RATE_WORD = "max";

constexpr std::string_view ABOUT =
    "Market simulator for bookwatch: serves the L2 relay (/api/ws/l2) and the LULD endpoint "
    "(/api/ws/luld) over WebSocket with a made-up, moving market.";

constexpr std::string_view FOOTER =
    R"(Standard output: one line per event, flushed at once; ID numbers the TCP connections from 1:
  listening HOST:PORT          first line, once the port is open (the chosen port with --port 0)
  seed N                       the seed of this run
  connect ID PATH              a WebSocket handshake was accepted on PATH
  refuse ID STATUS PATH        a handshake was refused (400, 401, 403 or 404)
  subscribe ID SYMBOL          the client subscribed
  pong ID                      the client answered a Ping
  ignored ID REASON            a client message the simulator could not use
  close ID REASON              the connection ended: client, gone, timeout, shutdown,
                               handshake-failed or error
  stopping                     SIGINT or SIGTERM arrived; the program exits with status 0
A SYMBOL that is not printable ASCII without blanks is printed as a JSON string.)";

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
    const CLI::Validator decimal = decimal_validator<std::uint32_t>(1, SIM_MAX_RATE);
    return CLI::Validator(
        [decimal](std::string& text) -> std::string {
            return text == MAX_RATE_WORD ? std::string() : decimal(text);
        },
        "", "");
}

}  // namespace

std::variant<SimOptions, ParserExit> parse_sim_args(const std::vector<std::string>& argv) {
    SimOptions options;
    std::string port_text = std::to_string(options.port);
    std::string rate_text = std::to_string(options.rate);
    std::string seed_text;

    CLI::App app{std::string(ABOUT), "bookwatch-sim"};
    app.footer(std::string(FOOTER));
    app.add_option("--host", options.host, "Address to listen on")
        ->type_name("HOST")
        ->capture_default_str();
    app.add_option("--port", port_text, "Port to listen on; 0 picks a free one")
        ->type_name("PORT")
        ->capture_default_str()
        ->check(decimal_validator<std::uint16_t>(0, 65535));
    app.add_option("--seed", seed_text,
                   "Seed of the markets; with it a run repeats itself and the trade clock "
                   "starts at 09:30:00 (without it: a random seed and the wall clock)")
        ->type_name("N")
        ->check(decimal_validator<std::uint64_t>(0, std::numeric_limits<std::uint64_t>::max()));
    app.add_option("--rate", rate_text,
                   "Depth messages per second per L2 connection, or max: the same few depth "
                   "updates, encoded once, as fast as the connection takes them")
        ->type_name("N|max")
        ->capture_default_str()
        ->check(rate_validator());
    app.add_option("--api-key", options.api_key,
                   "Refuse handshakes whose query does not carry api_key=KEY")
        ->type_name("KEY");

    if (auto exit = run_parser(app, argv)) {
        return *std::move(exit);
    }
    // The validators above have accepted every numeric text.
    options.port = *parse_decimal<std::uint16_t>(port_text);
    if (rate_text == MAX_RATE_WORD) {
        options.max_rate = true;
    } else {
        options.rate = *parse_decimal<std::uint32_t>(rate_text);
    }
    if (!seed_text.empty()) {
        options.seed = *parse_decimal<std::uint64_t>(seed_text);
    }
    return options;
}

}  // namespace bookwatch
