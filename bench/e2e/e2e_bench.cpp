// The viewer end to end, as a user runs it: the Release bookwatch-tui on a
// pseudo-terminal, fed on loopback by the bench relay, in three sets of
// scenarios:
// - churn: at 200x60, four loads of background depth traffic (none, 2 000
//   and 50 000 messages/s, as fast as it reads), set beside an anchor
//   measured before and after them: a raw synchronous Beast client reading
//   the same relay at full speed;
// - market: the simulator's market (bookwatch-sim --rate R --seed S, both
//   endpoints) with the chart and LULD on, at 200x60 and at 80x24, each beside
//   the anchor reading the same feed at the same time;
// - idle: the opening and then nothing, not even markers.
//
//   e2e_bench --viewer PATH --anchor PATH --preload PATH
//             [--symbol ABAT] [--settle SECONDS] [--window SECONDS]
//             [--scenarios churn,market,idle] [--seed S] [--rate R]
//             [--viewer-cpus LIST] [--anchor-cpus LIST]
//
// bench/e2e.sh finds the bench's programs and runs this; the README's
// Performance section explains each figure.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "anchor_run.hpp"
#include "bench_relay.hpp"
#include "cpu_list.hpp"
#include "figures.hpp"
#include "viewer_run.hpp"

namespace {

using namespace bookwatch::e2e;

// These time the anchor runs around the churn scenarios. In the market scenarios the anchor takes
// the viewer's settle and window times instead.
constexpr double ANCHOR_WARMUP_SECONDS = 1.0;
constexpr double ANCHOR_WINDOW_SECONDS = 5.0;

// The command line after parsing. The three program paths have no default, so parse_options
// refuses a command line that leaves one of them empty.
struct Options {
    std::string viewer;
    std::string anchor;
    std::string preload;
    std::string symbol = "ABAT";
    double settle_seconds = 3.0;
    double window_seconds = 10.0;
    bool churn = true;
    bool market = true;
    bool idle = true;
    // Seeds the market feed only; the seed printed with the book comes from plan_relay_book. The
    // rate below likewise applies to the market scenarios alone, as steps a second, while the
    // churn loads carry their own rates.
    std::uint64_t seed = 1;
    std::uint32_t rate = 2000;
    std::optional<cpu_set_t> viewer_cpus;
    std::optional<cpu_set_t> anchor_cpus;
};

// The viewer's options in the market scenarios: everything on screen.
const std::vector<std::string> MARKET_VIEWER_OPTIONS{"--chart", "--luld-enabled"};

// The defaults are the 200x60 terminal of the churn and idle scenarios, which pass an empty
// initialiser for it.
struct ScreenSize {
    int cols = 200;
    int rows = 60;
};

// Naming any scenario replaces the default of running all three: "churn,idle" first clears the
// flags, then sets two of them, and market stays off. An unknown name fails, and so does an empty
// list, because no flag is set at the end.
bool parse_scenarios(std::string_view list, Options& options) {
    options.churn = options.market = options.idle = false;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (name == "churn") {
            options.churn = true;
        } else if (name == "market") {
            options.market = true;
        } else if (name == "idle") {
            options.idle = true;
        } else {
            return false;
        }
    }
    return options.churn || options.market || options.idle;
}

// One churn load. A rate of 0 and no rate are opposites here: 0 sends the markers alone, an empty
// rate sends as fast as the viewer reads.
struct Scenario {
    std::string title;
    std::optional<std::uint32_t> rate;  // nothing: as fast as the viewer reads
};

// Reads the arguments as name and value pairs, so an option given twice keeps its last value. Any
// unknown name or unusable list makes the whole command line invalid, and main then prints the
// usage.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    // The bound keeps argv[i + 1] inside the arguments. A last name without its value is never
    // looked at here; the parity check after the loop catches it.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--viewer") {
            options.viewer = value;
        } else if (name == "--anchor") {
            options.anchor = value;
        } else if (name == "--preload") {
            options.preload = value;
        } else if (name == "--symbol") {
            options.symbol = value;
        } else if (name == "--settle") {
            options.settle_seconds = std::atof(value.c_str());
        } else if (name == "--window") {
            // atof gives 0 for text that is not a number, and the final check refuses a window of
            // 0. The same holds for strtoul and the rate below.
            options.window_seconds = std::atof(value.c_str());
        } else if (name == "--scenarios") {
            if (!parse_scenarios(value, options)) {
                return std::nullopt;
            }
        } else if (name == "--seed") {
            options.seed = std::strtoull(value.c_str(), nullptr, 10);
        } else if (name == "--rate") {
            options.rate = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (name == "--viewer-cpus" || name == "--anchor-cpus") {
            // Parsed at once, so that a malformed list stops the bench before anything is started
            // instead of leaving a child unpinned.
            const auto cpus = parse_cpu_list(value);
            if (!cpus) {
                return std::nullopt;
            }
            (name == "--viewer-cpus" ? options.viewer_cpus : options.anchor_cpus) = cpus;
        } else {
            return std::nullopt;
        }
    }
    // With the program name counted, complete pairs make argc odd: three pairs give 7. An even
    // argc means a name without a value. The settle time may be 0, but the window may not, since
    // figures are divided by its length.
    if (argc % 2 == 0 || options.viewer.empty() || options.anchor.empty() ||
        options.preload.empty() || options.window_seconds <= 0.0 || options.settle_seconds < 0.0 ||
        options.rate == 0) {
        return std::nullopt;
    }
    return options;
}

// Keeps fractions of a second down to the millisecond and cuts off the rest: 2.5 becomes 2500,
// 0.0004 becomes 0.
std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

// Runs the anchor alone at full speed and returns nothing after printing the reason for a failure.
// churn_scenarios calls it twice, before and after its loads.
std::optional<AnchorFigures> measure_anchor(const Options& options, BenchRelay& relay) {
    // Has to come before the anchor connects, since a load applies only to connections accepted
    // after it is set. Without this call the second anchor run would get the load of the last
    // scenario.
    relay.set_load({.rate = std::nullopt, .markers = false});
    std::fprintf(stderr, "e2e_bench: anchor...\n");
    const auto anchor =
        run_anchor(options.anchor, relay.port(), options.symbol, ANCHOR_WARMUP_SECONDS,
                   ANCHOR_WINDOW_SECONDS, options.anchor_cpus);
    if (const auto* failure = std::get_if<std::string>(&anchor)) {
        std::fprintf(stderr, "e2e_bench: %s\n", failure->c_str());
        return std::nullopt;
    }
    return std::get<AnchorFigures>(anchor);
}

// What one viewer run leaves for the tables. An unclean exit is kept beside the figures and
// printed as a note by print_exit; it does not make the scenario fail.
struct ScenarioResult {
    ViewerFigures figures;
    bool exited_on_sigterm = false;
};

// Gathers what run_viewer needs from the command line and from the scenario. The viewer's extra
// options are taken by value and moved in, so a caller can pass a shared constant list without
// having it changed.
ViewerRunConfig viewer_config(const Options& options, ScreenSize size,
                              std::vector<std::string> viewer_options) {
    return ViewerRunConfig{.viewer = options.viewer,
                           .preload = options.preload,
                           .symbol = options.symbol,
                           .options = std::move(viewer_options),
                           .cpus = options.viewer_cpus,
                           .settle = milliseconds(options.settle_seconds),
                           .window = milliseconds(options.window_seconds),
                           .rows = size.rows,
                           .cols = size.cols};
}

// The step common to all scenarios: run the viewer, then work out its figures. The caller must
// have set the relay's load already, as nothing here does so. A failed run comes back as its
// message, which the scenario functions print.
std::variant<ScenarioResult, std::string> run_configured(const ViewerRunConfig& config,
                                                         BenchRelay& relay) {
    const auto run = run_viewer(config, relay);
    if (const auto* failure = std::get_if<std::string>(&run)) {
        return *failure;
    }
    const ViewerRun& done = std::get<ViewerRun>(run);
    // Now, while the relay still holds this connection's marker times.
    return ScenarioResult{viewer_figures(done, relay), done.exited_on_sigterm};
}

std::variant<ScenarioResult, std::string> run_scenario(const Options& options,
                                                       const Scenario& scenario,
                                                       BenchRelay& relay) {
    relay.set_load({.rate = scenario.rate, .markers = true});
    // The empty initialisers stand for the default 200x60 screen and for no extra viewer options.
    return run_configured(viewer_config(options, {}, {}), relay);
}

struct MarketResult {
    ScenarioResult viewer;
    AnchorFigures anchor;
};

// The viewer and the anchor on the same feed at the same time, each on a
// connection of its own with a market of its own from the same seed.
std::variant<MarketResult, std::string> run_market(const Options& options, ScreenSize size,
                                                   BenchRelay& relay) {
    // Set once, before either client starts, so that both connections are accepted under the same
    // load whichever of them comes first.
    relay.set_load({.rate = options.rate,
                    .markers = true,
                    .feed = RelayFeed::Market,
                    .market_seed = options.seed});
    // Holds a failure text until the thread assigns the outcome. The thread writes this variable
    // by reference, so it may be read only after the join.
    std::variant<AnchorFigures, std::string> anchor = std::string("the anchor did not run");
    // The anchor gets a thread of its own because the viewer's run occupies this one. The lambda
    // refers to locals of this function, which therefore must not return before the join.
    std::thread anchor_thread([&] {
        anchor = run_anchor(options.anchor, relay.port(), options.symbol, options.settle_seconds,
                            options.window_seconds, options.anchor_cpus);
    });
    auto viewer = run_configured(viewer_config(options, size, MARKET_VIEWER_OPTIONS), relay);
    // Joined before either result is examined: returning early on a viewer failure with the thread
    // still joinable would terminate the program.
    anchor_thread.join();
    // When both runs failed, only the viewer's message is reported.
    if (const auto* failure = std::get_if<std::string>(&viewer)) {
        return *failure;
    }
    if (const auto* failure = std::get_if<std::string>(&anchor)) {
        return *failure;
    }
    return MarketResult{std::get<ScenarioResult>(viewer), std::get<AnchorFigures>(anchor)};
}

std::variant<ScenarioResult, std::string> run_idle(const Options& options, BenchRelay& relay) {
    // The rate must be 0 and not empty, because an empty rate would send the churn at full speed.
    // Turning the markers off as well leaves only the opening.
    relay.set_load({.rate = 0, .markers = false});
    return run_configured(viewer_config(options, {}, {}), relay);
}

// Ends a scenario's block in the report. The blank line is printed in either case, so the blocks
// stay apart.
void print_exit(const ScenarioResult& result) {
    if (!result.exited_on_sigterm) {
        std::printf("  (the viewer did not exit cleanly on SIGTERM)\n");
    }
    std::printf("\n");
}

// The four loads of size churn, between two anchor runs; false on a failure.
bool churn_scenarios(const Options& options, BenchRelay& relay) {
    // Measured first, so a broken anchor ends the churn set before any time goes into its four
    // viewer runs.
    const auto anchor_before = measure_anchor(options, relay);
    if (!anchor_before) {
        return false;
    }
    const std::vector<Scenario> scenarios{
        {"background 0 messages/s (the markers alone, ~10/s)", 0},
        {"background 2 000 messages/s", 2000},
        // Heavy, yet below the viewer's ceiling: what the screen's freshness
        // is when the feed is busy but nothing queues up in the sockets.
        {"background 50 000 messages/s", 50000},
        {"background max (as fast as the viewer reads)", std::nullopt},
    };
    // The results wait here because each table compares the viewer with the mean of both anchor
    // runs, and the second of them comes after the last scenario.
    std::vector<std::variant<ScenarioResult, std::string>> results;
    for (const Scenario& scenario : scenarios) {
        std::fprintf(stderr, "e2e_bench: %s...\n", scenario.title.c_str());
        // A failure is stored like a result, at the same index as its scenario, so the remaining
        // loads still run and the printing loop can match the two by position.
        results.push_back(run_scenario(options, scenario, relay));
    }
    const auto anchor_after = measure_anchor(options, relay);
    if (!anchor_after) {
        return false;
    }
    // The machine may be busier for one of the two: the mean of both.
    const AnchorFigures anchor{
        (anchor_before->messages_per_second + anchor_after->messages_per_second) / 2.0,
        (anchor_before->cpu_us_per_message + anchor_after->cpu_us_per_message) / 2.0};
    std::printf("%s\n", anchor_line(anchor, *anchor_before, *anchor_after).c_str());

    bool passed = true;
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
        const Scenario& scenario = scenarios[i];
        if (const auto* failure = std::get_if<std::string>(&results[i])) {
            std::printf("%s\n  failed: %s\n\n", scenario.title.c_str(), failure->c_str());
            passed = false;
            continue;
        }
        const ScenarioResult& result = std::get<ScenarioResult>(results[i]);
        // The last argument tells the table whether the relay limited the rate. It is true for the
        // loads of 0, 2 000 and 50 000, and false only for the one without a rate.
        std::printf(
            "%s", scenario_table(scenario.title, result.figures, anchor, scenario.rate.has_value())
                      .c_str());
        print_exit(result);
    }
    std::printf(
        "messages/s: depth messages the relay wrote into the viewer's socket over the window;\n"
        "  with TCP backpressure that is what the viewer consumed, give or take what the socket\n"
        "  buffers hold (at most a few MB, the same at both ends of a steady window).\n"
        "anchor: a synchronous Beast client reading the same relay at max for %.0f s, before and\n"
        "  after the scenarios; CPU from its own getrusage.\n"
        "tick-to-screen: a marker's write into the socket returned -> its size read from the pty\n"
        "  (p99 by nearest rank: with ~100 markers, the largest or the next).\n\n",
        ANCHOR_WINDOW_SECONDS);
    return passed;
}

bool market_scenarios(const Options& options, BenchRelay& relay) {
    bool passed = true;
    // Each size is a complete run with new connections. A failure at 200x60 is printed and
    // remembered, and 80x24 is still measured.
    for (const ScreenSize size : {ScreenSize{200, 60}, ScreenSize{80, 24}}) {
        char title[200];
        std::snprintf(title, sizeof title,
                      "market: bookwatch-sim --rate %u --seed %llu, chart and LULD on, pty %dx%d",
                      options.rate, static_cast<unsigned long long>(options.seed), size.cols,
                      size.rows);
        std::fprintf(stderr, "e2e_bench: %s...\n", title);
        // The anchor's figures come from this very run, so unlike in the churn set there is no
        // mean to take and each table can be printed at once.
        const auto result = run_market(options, size, relay);
        if (const auto* failure = std::get_if<std::string>(&result)) {
            std::printf("%s\n  failed: %s\n\n", title, failure->c_str());
            passed = false;
            continue;
        }
        const MarketResult& done = std::get<MarketResult>(result);
        std::printf("%s", market_table(title, done.viewer.figures, done.anchor).c_str());
        print_exit(done.viewer);
    }
    std::printf(
        "market: every message of the L2 feed counts (depth, trades, rt_volume, pings, the\n"
        "  markers); the anchor reads the same feed from its own connection at the same time.\n"
        "CPU: the scheduler's run time (/proc/PID/task/*/schedstat) over the window.\n"
        "terminal bytes: as read from the pty, by what each byte does on the terminal.\n\n");
    return passed;
}

// Measures what the viewer costs with nothing arriving. No anchor runs here: there are no messages
// to compare, so idle_table shows the viewer alone.
bool idle_scenario(const Options& options, BenchRelay& relay) {
    const std::string title = "idle: the opening, then no feed traffic at all, pty 200x60";
    // Progress goes to stderr and the report to stdout, so the report can be redirected to a file
    // without the progress lines in it.
    std::fprintf(stderr, "e2e_bench: %s...\n", title.c_str());
    const auto result = run_idle(options, relay);
    if (const auto* failure = std::get_if<std::string>(&result)) {
        std::printf("%s\n  failed: %s\n\n", title.c_str(), failure->c_str());
        return false;
    }
    const ScenarioResult& done = std::get<ScenarioResult>(result);
    std::printf("%s", idle_table(title, done.figures).c_str());
    print_exit(done);
    return true;
}

}  // namespace

// Exits with 2 for a bad command line, with 1 when the setup or any selected scenario failed, and
// with 0 otherwise. One book and one relay serve the whole run; the scenarios differ only in the
// load they set before connecting, so they have to run one after another.
int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: e2e_bench --viewer PATH --anchor PATH --preload PATH "
                     "[--symbol SYMBOL] [--settle SECONDS] [--window SECONDS] "
                     "[--scenarios churn,market,idle] [--seed S] [--rate R] "
                     "[--viewer-cpus LIST] [--anchor-cpus LIST]\n");
        return 2;
    }
    // A client gone mid-write must not end the bench.
    ::signal(SIGPIPE, SIG_IGN);

    // Planned before the relay starts, because the relay is built from the book. A symbol without
    // a usable book ends the bench here.
    const auto book = plan_relay_book(options->symbol);
    if (!book) {
        std::fprintf(stderr, "e2e_bench: no seed gives %s a book with room for a marker row\n",
                     options->symbol.c_str());
        return 1;
    }
    const auto relay = BenchRelay::start(*book);
    if (!relay) {
        return 1;
    }
    std::printf("viewer: %s\n", options->viewer.c_str());
    std::printf(
        "book: %s seed %llu, marker row at bid %s (position %d), largest level %lld, "
        "churn round %zu messages; pty 200x60, settle %.0f s, window %.0f s\n\n",
        book->symbol.c_str(), static_cast<unsigned long long>(book->seed),
        book->marker_price_text.c_str(), book->marker_position,
        static_cast<long long>(book->largest_level), book->churn_messages, options->settle_seconds,
        options->window_seconds);
    // Into a file or pipe stdout is buffered, and the scenarios take a long time; flushing lets
    // the heading out before the first of them starts.
    std::fflush(stdout);

    bool passed = true;
    if (options->churn) {
        // The call stands to the left of && on purpose: with passed first, one failed set would
        // short-circuit the later ones and they would never run.
        passed = churn_scenarios(*options, *relay) && passed;
    }
    if (options->market) {
        passed = market_scenarios(*options, *relay) && passed;
    }
    if (options->idle) {
        passed = idle_scenario(*options, *relay) && passed;
    }
    return passed ? 0 : 1;
}
