// The viewer end to end, as a user runs it: the Release bookwatch-tui on a
// 200x60 pseudo-terminal, fed on loopback by the bench relay, under four
// loads of background depth traffic (none, 2 000 and 50 000 messages/s, as
// fast as it reads), each set beside an anchor measured in the same run: a raw
// synchronous Beast client reading the same relay at full speed.
//
//   e2e_bench --viewer PATH --anchor PATH --preload PATH
//             [--symbol ABAT] [--settle SECONDS] [--window SECONDS]
//
// bench/e2e.sh finds the bench's programs and runs this; see
// bench/PERFORMANCE.md for what each figure means.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "anchor_run.hpp"
#include "bench_relay.hpp"
#include "figures.hpp"
#include "viewer_run.hpp"

namespace {

using namespace bookwatch::e2e;

constexpr double ANCHOR_WARMUP_SECONDS = 1.0;
constexpr double ANCHOR_WINDOW_SECONDS = 5.0;

struct Options {
    std::string viewer;
    std::string anchor;
    std::string preload;
    std::string symbol = "ABAT";
    double settle_seconds = 3.0;
    double window_seconds = 10.0;
};

struct Scenario {
    std::string title;
    std::optional<std::uint32_t> rate;  // nothing: as fast as the viewer reads
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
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
            options.window_seconds = std::atof(value.c_str());
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || options.viewer.empty() || options.anchor.empty() ||
        options.preload.empty() || options.window_seconds <= 0.0 || options.settle_seconds < 0.0) {
        return std::nullopt;
    }
    return options;
}

std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

std::optional<AnchorFigures> measure_anchor(const Options& options, BenchRelay& relay) {
    relay.set_load({.rate = std::nullopt, .markers = false});
    std::fprintf(stderr, "e2e_bench: anchor...\n");
    const auto anchor = run_anchor(options.anchor, relay.port(), options.symbol,
                                   ANCHOR_WARMUP_SECONDS, ANCHOR_WINDOW_SECONDS);
    if (const auto* failure = std::get_if<std::string>(&anchor)) {
        std::fprintf(stderr, "e2e_bench: %s\n", failure->c_str());
        return std::nullopt;
    }
    return std::get<AnchorFigures>(anchor);
}

struct ScenarioResult {
    ViewerFigures figures;
    bool exited_on_sigterm = false;
};

std::variant<ScenarioResult, std::string> run_scenario(const Options& options,
                                                       const RelayBook& book,
                                                       const Scenario& scenario,
                                                       BenchRelay& relay) {
    relay.set_load({.rate = scenario.rate, .markers = true});
    const ViewerRunConfig config{.viewer = options.viewer,
                                 .preload = options.preload,
                                 .symbol = options.symbol,
                                 .marker_price_text = book.marker_price_text,
                                 .settle = milliseconds(options.settle_seconds),
                                 .window = milliseconds(options.window_seconds)};
    const auto run = run_viewer(config, relay);
    if (const auto* failure = std::get_if<std::string>(&run)) {
        return *failure;
    }
    const ViewerRun& done = std::get<ViewerRun>(run);
    // Now, while the relay still holds this connection's marker times.
    return ScenarioResult{viewer_figures(done, relay), done.exited_on_sigterm};
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: e2e_bench --viewer PATH --anchor PATH --preload PATH "
                     "[--symbol SYMBOL] [--settle SECONDS] [--window SECONDS]\n");
        return 2;
    }
    // A client gone mid-write must not end the bench.
    ::signal(SIGPIPE, SIG_IGN);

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
    std::fflush(stdout);

    const auto anchor_before = measure_anchor(*options, *relay);
    if (!anchor_before) {
        return 1;
    }
    const std::vector<Scenario> scenarios{
        {"background 0 messages/s (the markers alone, ~10/s)", 0},
        {"background 2 000 messages/s", 2000},
        // Heavy, yet below the viewer's ceiling: what the screen's freshness
        // is when the feed is busy but nothing queues up in the sockets.
        {"background 50 000 messages/s", 50000},
        {"background max (as fast as the viewer reads)", std::nullopt},
    };
    std::vector<std::variant<ScenarioResult, std::string>> results;
    for (const Scenario& scenario : scenarios) {
        std::fprintf(stderr, "e2e_bench: %s...\n", scenario.title.c_str());
        results.push_back(run_scenario(*options, *book, scenario, *relay));
    }
    const auto anchor_after = measure_anchor(*options, *relay);
    if (!anchor_after) {
        return 1;
    }
    // The machine may be busier for one of the two: the mean of both.
    const AnchorFigures anchor{
        (anchor_before->messages_per_second + anchor_after->messages_per_second) / 2.0,
        (anchor_before->cpu_us_per_message + anchor_after->cpu_us_per_message) / 2.0};
    std::printf("%s\n", anchor_line(anchor, *anchor_before, *anchor_after).c_str());

    int failures = 0;
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
        const Scenario& scenario = scenarios[i];
        if (const auto* failure = std::get_if<std::string>(&results[i])) {
            std::printf("%s\n  failed: %s\n\n", scenario.title.c_str(), failure->c_str());
            ++failures;
            continue;
        }
        const ScenarioResult& result = std::get<ScenarioResult>(results[i]);
        std::printf(
            "%s", scenario_table(scenario.title, result.figures, anchor, scenario.rate.has_value())
                      .c_str());
        if (!result.exited_on_sigterm) {
            std::printf("  (the viewer did not exit cleanly on SIGTERM)\n");
        }
        std::printf("\n");
    }
    std::printf(
        "messages/s: depth messages the relay wrote into the viewer's socket over the window;\n"
        "  with TCP backpressure that is what the viewer consumed, give or take what the socket\n"
        "  buffers hold (at most a few MB, the same at both ends of a steady window).\n"
        "anchor: a synchronous Beast client reading the same relay at max for %.0f s, before and\n"
        "  after the scenarios; CPU from its own getrusage.\n"
        "tick-to-screen: a marker's write into the socket returned -> its size read from the pty\n"
        "  (p99 by nearest rank: with ~100 markers, the largest or the next).\n",
        ANCHOR_WINDOW_SECONDS);
    return failures == 0 ? 0 : 1;
}
