#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/io/log.hpp"
#include "base/io/log_file.hpp"
#include "support/line_shape.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace bookwatch::log {
namespace {

Target target_of(int thread) {
    return ALL_TARGETS[static_cast<std::size_t>(thread) % ALL_TARGETS.size()];
}

TEST(LogConcurrency, LinesFromManyThreadsNeverMix) {
    constexpr int THREADS = 8;
    constexpr int LINES_PER_THREAD = 300;
    const bookwatch::testing::TempDir dir;
    const auto path = dir / "threads.log";
    auto file = open_log_file(path.string());
    ASSERT_TRUE(file.has_value()) << file.error().message;
    uninstall_for_testing();
    // Every line is written: no template is cut short.
    install(everything_filter(), std::move(*file), THREADS * LINES_PER_THREAD);

    // Long enough that a line written in pieces would be likely to interleave.
    const std::string padding(500, 'x');
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([t, &padding] {
                const auto target = target_of(t);
                for (int i = 0; i < LINES_PER_THREAD; ++i) {
                    info(target, "thread {} line {} {}", t, i, padding);
                }
            });
        }
    }
    uninstall_for_testing();

    std::vector<int> next_line(THREADS, 0);
    std::istringstream text(bookwatch::testing::read_file(path));
    for (std::string line; std::getline(text, line);) {
        const auto rest = after_time(line);
        ASSERT_TRUE(rest.has_value()) << line.substr(0, 120);
        const auto number = rest->find("thread ");
        ASSERT_NE(number, std::string_view::npos) << line.substr(0, 120);
        int thread = -1;
        std::from_chars(rest->data() + number + 7, rest->data() + rest->size(), thread);
        ASSERT_TRUE(thread >= 0 && thread < THREADS) << line.substr(0, 120);
        // Each thread's lines arrive whole and in order.
        auto& expected_line = next_line[static_cast<std::size_t>(thread)];
        ASSERT_EQ(*rest,
                  fmt::format(" INFO {}: thread {} line {} {}", target_name(target_of(thread)),
                              thread, expected_line, padding));
        ++expected_line;
    }
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(next_line[static_cast<std::size_t>(t)], LINES_PER_THREAD) << "thread " << t;
    }
}

// A relay that floods Status messages at the debug level, each with other
// text: the file gets at most a few of them a second, a count of the rest,
// and every line of other templates.
TEST(LogConcurrency, AFloodIsCutToAFewLinesASecondAndCounted) {
    using namespace std::chrono_literals;
    constexpr int THREADS = 4;
    const bookwatch::testing::TempDir dir;
    const auto path = dir / "flood.log";
    auto file = open_log_file(path.string());
    ASSERT_TRUE(file.has_value()) << file.error().message;
    uninstall_for_testing();
    install(everything_filter(), std::move(*file), LINES_PER_TEMPLATE_PER_SECOND);

    const auto started = std::chrono::steady_clock::now();
    const auto flood_end = started + 2500ms;
    std::atomic<std::uint64_t> flooded{0};
    int reconnects = 0;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                for (std::uint64_t i = 0; std::chrono::steady_clock::now() < flood_end; ++i) {
                    debug(Target::WsClient, "L2 WS status message: {}",
                          fmt::format(R"({{"type":"Status","thread":{},"n":{}}})", t, i));
                    flooded.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        // A line of another template meanwhile, as the feed clients' own.
        for (; std::chrono::steady_clock::now() < flood_end; ++reconnects) {
            info(Target::Luld, "LULD WS disconnected, reconnecting in 5s...");
            std::this_thread::sleep_for(100ms);
        }
    }
    // The flood has ended; the next line, a second later, brings its count.
    std::this_thread::sleep_for(1100ms);
    info(Target::App, "after the flood");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    uninstall_for_testing();

    const std::string text = bookwatch::testing::read_file(path);
    const std::regex note(R"(DEBUG bookwatch::ws_client: ([0-9]+) similar lines left out: )"
                          R"(L2 WS status message: \{\})");
    std::map<std::string, std::uint64_t> status_per_second;  // by the time column's second
    std::uint64_t status_lines = 0;
    std::uint64_t counted = 0;
    int notes = 0;
    int reconnect_lines = 0;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto rest = after_time(line);
        ASSERT_TRUE(rest.has_value()) << line;
        std::smatch match;
        const std::string message(*rest);
        if (message.starts_with("DEBUG bookwatch::ws_client: L2 WS status message: ")) {
            ++status_lines;
            ++status_per_second[line.substr(0, 19)];
        } else if (std::regex_match(message, match, note)) {
            counted += std::stoull(match[1]);
            ++notes;
        } else if (message ==
                   " INFO bookwatch::luld: LULD WS disconnected, reconnecting in 5s...") {
            ++reconnect_lines;
        }
        lines.push_back(message);
    }
    EXPECT_EQ(status_lines + counted, flooded.load());
    EXPECT_GT(counted, 0u);
    // A second of the clock in the file spans parts of two counted seconds,
    // and a thread may write its line a little after it was let through.
    for (const auto& [second, count] : status_per_second) {
        EXPECT_LE(count, 3 * LINES_PER_TEMPLATE_PER_SECOND) << second;
    }
    // A note in each second of the flood after the first; the count is exact
    // only if the lines of its last second were noted too, after it ended.
    EXPECT_GE(notes, 2);
    EXPECT_EQ(reconnect_lines, reconnects);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), " INFO bookwatch_tui: after the flood");
    // A few kB a second, where the flood alone would write megabytes.
    EXPECT_LE(static_cast<double>(text.size()) / seconds, 16.0 * 1024) << text.size() << " bytes";
}

}  // namespace
}  // namespace bookwatch::log
