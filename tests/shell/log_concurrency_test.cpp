/*
 * Eight threads log numbered lines at the same time through one installed log file, and the file
 * is then read back to check that no line was torn, lost or reordered within its thread. The order
 * of steps matters: the threads are joined, then the log is uninstalled, and only then is the file
 * read. Lines of different threads may appear in any order.
 */
#include <charconv>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/log/log.hpp"
#include "shell/log/log_capture.hpp"
#include "shell/log/log_file.hpp"
#include "support/line_shape.hpp"
#include "support/temp_dir.hpp"

namespace bookwatch::log {
namespace {

Target target_of(int thread) {
    // The remainder keeps the index in range however many targets exist, so threads share targets
    // when there are fewer targets than threads.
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
    install(everything_filter(), std::move(*file));

    // Long enough that a line written in pieces would be likely to interleave.
    const std::string padding(500, 'x');
    {
        // This inner scope ends the writing: each jthread joins in its destructor, so all loops
        // have finished before the log is uninstalled.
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
        // The 7 skips "thread ", and parsing stops at the next space. If no digits follow, the
        // value stays -1 and the range check below fails.
        std::from_chars(rest->data() + number + 7, rest->data() + rest->size(), thread);
        ASSERT_TRUE(thread >= 0 && thread < THREADS) << line.substr(0, 120);
        // Each thread's lines arrive whole and in order.
        auto& expected_line = next_line[static_cast<std::size_t>(thread)];
        ASSERT_EQ(*rest,
                  fmt::format(" INFO {}: thread {} line {} {}", target_name(target_of(thread)),
                              thread, expected_line, padding));
        ++expected_line;
    }
    // The loop above can't notice lines missing from a thread's end, so the totals are checked
    // here.
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(next_line[static_cast<std::size_t>(t)], LINES_PER_THREAD) << "thread " << t;
    }
}

}  // namespace
}  // namespace bookwatch::log
