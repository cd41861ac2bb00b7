// bookwatch-sim: a made-up market, or a recorded session, on the
// market-data service's two WebSocket endpoints, for demos and end-to-end
// tests.
#include <csignal>
#include <cstdio>
#include <exception>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "apps/bookwatch-sim/sim_options.hpp"
#include "apps/bookwatch-sim/sim_server.hpp"

namespace {

int run(int argc, char** argv) {
    using namespace bookwatch;
    // A reader of our standard output that goes away must not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> words(argv, argv + argc);
    auto parsed = parse_sim_args(words);
    if (const auto* exit = std::get_if<ParserExit>(&parsed)) {
        std::fputs(exit->out.c_str(), stdout);
        std::fputs(exit->err.c_str(), stderr);
        return exit->status;
    }
    const SimOptions& options = std::get<SimOptions>(parsed);
    SimServerConfig config;
    config.host = options.host;
    config.port = options.port;
    config.rate = options.rate;
    config.max_rate = options.max_rate;
    config.api_key = options.api_key;
    config.replay = options.replay;
    config.replay_speed = options.speed;
    config.replay_loop = options.loop;
    config.fixed_clock = options.seed.has_value();
    if (options.seed) {
        config.seed = *options.seed;
    } else {
        std::random_device entropy;
        config.seed = (static_cast<std::uint64_t>(entropy()) << 32) | entropy();
    }
    if (const Status served = run_sim_server(config); !served) {
        std::fputs(describe_error(served.error()).c_str(), stderr);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing below should throw; if it does (no entropy source for the seed,
    // say), it ends with a message rather than an uncaught exception.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Error: %s\n", error.what());
    } catch (...) {
        std::fputs("Error: unexpected exception\n", stderr);
    }
    return 1;
}
