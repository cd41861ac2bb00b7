// Replaying a recording at max speed, as the viewer does with the screen
// off: the records read from the file, decoded, sent on the channels and
// applied to the book, tape and totals by the consumers on the one feed
// thread. Then the same with the screen drawn every frame interval on the
// benchmark's thread (into a buffer, as the terminal loop does before it
// writes), to show the screen keeps its pace while the replay runs flat out.
// The anchor is the records' own decoding on one thread, with nothing sent:
// the floor of the replay's work.
//
//   replay_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "base/io/runtime.hpp"
#include "base/io/task_scope.hpp"
#include "book/shared/consumers.hpp"
#include "feed/wire/relay_wire.hpp"
#include "screen/terminal/read_frame.hpp"
#include "screen/toolkit/buffer.hpp"
#include "screen/views/render_frame.hpp"
#include "session/io/replay_task.hpp"
#include "session/recording_format.hpp"

namespace {

using namespace bookwatch;
using namespace std::chrono_literals;

constexpr int RECORDS = 200'000;
constexpr Rect SCREEN{0, 0, 200, 60};

// The recording's messages as a busy symbol's feed sends them: depth updates
// over 20 levels a side from 8 venues, a trade every tenth message, a volume
// total every hundredth; 2 000 messages a second of recorded time.
struct Recording {
    std::string path;
    std::uint64_t depth_updates = 0;

    Recording() {
        char name[] = "/tmp/replay-bench-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            std::abort();
        }
        ::close(fd);
        path = name;
        std::string text = recording_header("AAPL", std::chrono::system_clock::now());
        static const char* const venues[] = {"NSDQ", "ARCA", "EDGX", "BATS",
                                             "IEX",  "MEMX", "NYSE", "BYX"};
        std::string message;
        for (int i = 0; i < RECORDS; ++i) {
            const std::int64_t t = std::int64_t{i} * 500'000;
            if (i % 10 == 9) {
                message = fmt::format(
                    R"({{"type":"trade","time":"09:31:{:02}","price":{:.2f},"size":{},"exchange":"{}"}})",
                    (i / 2000) % 60, 187.20 + (i % 7) * 0.01, 100 + i % 900, venues[i % 8]);
            } else if (i % 100 == 50) {
                message = fmt::format(R"({{"type":"rt_volume","total_volume":{},"vwap":187.21}})",
                                      1'000'000 + i * 10);
            } else {
                const bool bid = i % 2 == 0;
                const int position = (i / 2) % 20;
                message = fmt::format(
                    R"({{"type":"depth","position":{},"operation":{},"side":"{}","price":{:.2f},"size":{},"exchange":"{}"}})",
                    position, i < 40 ? 0 : 1, bid ? "bid" : "ask",
                    bid ? 187.20 - position * 0.01 : 187.21 + position * 0.01, 100 * (1 + i % 37),
                    venues[i % 8]);
                ++depth_updates;
            }
            append_text_record(text, t, "l2", message);
        }
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
            std::abort();
        }
        std::fclose(file);
    }
    ~Recording() { std::remove(path.c_str()); }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
};

const Recording& recording() {
    static const Recording made;
    return made;
}

// One replay of the whole recording at max speed, from opening the file to
// the last update in the book; `each_frame`, when given, runs every frame
// interval meanwhile on this thread.
template <class EachFrame>
void replay_once(Runtime& runtime, EachFrame each_frame) {
    auto session = ReplaySession::open(recording().path, REPLAY_MAX_SPEED);
    if (!session) {
        std::abort();
    }
    TaskScope scope(runtime);
    L2Intake l2 = make_l2_intake(scope);
    LuldIntake luld = make_luld_intake(scope, false);
    SharedState state = make_shared_state({.symbol = "AAPL",
                                           .display_depth = 20,
                                           .l2_status = l2.status,
                                           .luld_status = luld.feed.status,
                                           .replay = *session});
    spawn_l2_consumers(scope, l2.feed, state);
    spawn_luld_consumer(scope, std::move(luld.feed.bands), state);
    spawn_replay(
        scope, *session, "AAPL",
        ReplayIntakes{.l2 = std::move(l2), .luld = std::move(luld), .changed = state.changed});
    const std::uint64_t expected = recording().depth_updates;
    while (state.book->lock()->update_count() < expected) {
        each_frame(state);
    }
}

void BM_ReplayAtMax(benchmark::State& bench) {
    recording();
    auto runtime = std::move(Runtime::create(1)).value();
    for (auto _ : bench) {
        replay_once(*runtime, [](const SharedState&) { std::this_thread::sleep_for(1ms); });
    }
    bench.SetItemsProcessed(bench.iterations() * RECORDS);
}
BENCHMARK(BM_ReplayAtMax)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ReplayAtMaxWithScreen(benchmark::State& bench) {
    recording();
    auto runtime = std::move(Runtime::create(1)).value();
    Buffer buffer(SCREEN);
    std::int64_t frames = 0;
    for (auto _ : bench) {
        FrameMemory memory;
        auto next = std::chrono::steady_clock::now();
        replay_once(*runtime, [&](const SharedState& state) {
            std::this_thread::sleep_until(next);
            const auto now = std::chrono::steady_clock::now();
            next = now + 16ms;
            render_frame(buffer, SCREEN, read_frame(state, memory, now), NormalMode{}, "");
            ++frames;
        });
    }
    bench.SetItemsProcessed(bench.iterations() * RECORDS);
    bench.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplayAtMaxWithScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The anchor: each record read from the file and its message decoded, on this
// thread, nothing sent or applied.
void BM_ReadAndDecodeAnchor(benchmark::State& bench) {
    recording();
    RecordedEntry entry;
    RelayDecoder decoder;
    std::uint64_t decoded = 0;
    for (auto _ : bench) {
        auto file = RecordingFile::open(recording().path);
        if (!file) {
            std::abort();
        }
        while (true) {
            auto read = (*file)->next(entry);
            if (!read || *read != RecordRead::Record) {
                break;
            }
            decoded += decoder.decode_streaming(entry.payload).index();
        }
    }
    benchmark::DoNotOptimize(decoded);
    bench.SetItemsProcessed(bench.iterations() * RECORDS);
}
BENCHMARK(BM_ReadAndDecodeAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
