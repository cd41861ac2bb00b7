// What one frame costs on the wire at 200 × 60: the terminal must write
// nothing for an idle frame and little for a changed row, since the loop
// redraws ten times a second. The counters give the bytes of each flush.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "screen/terminal/terminal.hpp"
#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/widgets.hpp"

namespace {

using namespace bookwatch;

constexpr int WIDTH = 200;
constexpr int HEIGHT = 60;

// A ladder-like screen: a box, and in every row prices and sizes in colour.
// Rows are scrambled by the seed, so that two seeds share no row.
Buffer busy_frame(int seed) {
    const Rect area{0, 0, WIDTH, HEIGHT};
    Buffer frame = Buffer::empty(area);
    const Rect in = draw_box(frame, area, " Book ", fg(Color::Gray), bold(Color::White));
    std::vector<Line> lines;
    for (int row = 0; row < in.height; ++row) {
        const int n = (row * 7919 + seed * 104729) % 997;
        const Color side = n % 2 == 0 ? Color::Green : Color::Red;
        lines.push_back({{" " + std::to_string(100 + n) + ".2" + std::to_string(n % 10), fg(side)},
                         {"  " + std::to_string(n * 37 % 9000), fg(Color::White)},
                         {"  " + std::string(static_cast<std::size_t>(n * 7 % 120), '|'), fg(side)},
                         {"  NSDQ ARCA", fg(Color::DarkGray)}});
    }
    draw_paragraph(frame, in, lines);
    return frame;
}

enum class Change { None, OneRow, Everything };

void BM_Flush(benchmark::State& state, Change change) {
    ::setenv("COLUMNS", std::to_string(WIDTH).c_str(), 1);
    ::setenv("LINES", std::to_string(HEIGHT).c_str(), 1);
    // The terminal draws in UTF-8 only.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    FILE* out = std::tmpfile();
    int input[2];
    if (out == nullptr || ::pipe(input) != 0) {
        state.SkipWithError("no temporary file or pipe");
        return;
    }
    FILE* in = ::fdopen(input[0], "r");
    {
        auto terminal = Terminal::open_on(out, in, "xterm-256color");
        if (!terminal) {
            state.SkipWithError(terminal.error().message.c_str());
            return;
        }
        const Buffer first = busy_frame(0);
        Buffer one_row = first;
        one_row.set_string(1, HEIGHT / 2, " 999.99  12345", bold(Color::Yellow), 20);
        const Buffer other = busy_frame(1);
        const Buffer& second = change == Change::None     ? first
                               : change == Change::OneRow ? one_row
                                                          : other;
        (void)terminal->draw(first);

        const int fd = fileno(out);
        long long bytes = 0;
        bool flip = false;
        for (auto _ : state) {
            ::lseek(fd, 0, SEEK_SET);
            flip = !flip;
            if (!terminal->draw(flip ? second : first)) {
                state.SkipWithError("draw failed");
                break;
            }
            bytes += ::lseek(fd, 0, SEEK_CUR);
        }
        state.counters["bytes_per_frame"] = benchmark::Counter(
            static_cast<double>(bytes) / static_cast<double>(state.iterations()));
        (void)terminal->restore();
    }
    std::fclose(out);
    std::fclose(in);
    ::close(input[1]);
}

BENCHMARK_CAPTURE(BM_Flush, idle_frame, Change::None);
BENCHMARK_CAPTURE(BM_Flush, one_changed_row, Change::OneRow);
BENCHMARK_CAPTURE(BM_Flush, full_repaint, Change::Everything);

// The comparison alone, without the terminal.
void BM_DiffIdleFrame(benchmark::State& state) {
    const Buffer frame = busy_frame(0);
    const Buffer same = frame;
    for (auto _ : state) {
        benchmark::DoNotOptimize(diff(frame, same));
    }
}
BENCHMARK(BM_DiffIdleFrame);

}  // namespace
