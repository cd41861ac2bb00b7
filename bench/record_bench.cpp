// What recording a session adds per message received: the feed thread's tap
// (a time stamp and a copy into the queue) and the writer thread's line and
// file write, measured as the whole process's CPU time, the file opened and
// closed (everything written) within each batch. Plain and zstd. The anchor
// is decoding the same messages, the least a received message costs the viewer.
//
//   record_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "feed/wire/relay_wire.hpp"
#include "session/io/session_recorder.hpp"

namespace {

using namespace bookwatch;

constexpr int BATCH = 20'000;

// Depth updates as a busy feed sends them, with a trade every tenth.
const std::vector<std::string>& messages() {
    static const std::vector<std::string> made = [] {
        std::vector<std::string> out;
        static const char* const venues[] = {"NSDQ", "ARCA", "EDGX", "BATS"};
        for (int i = 0; i < 1000; ++i) {
            if (i % 10 == 9) {
                out.push_back(fmt::format(
                    R"({{"type":"trade","time":"09:31:05","price":{:.2f},"size":{},"exchange":"{}"}})",
                    187.20 + (i % 7) * 0.01, 100 + i, venues[i % 4]));
            } else {
                out.push_back(fmt::format(
                    R"({{"type":"depth","position":{},"operation":1,"side":"{}","price":{:.2f},"size":{},"exchange":"{}"}})",
                    i % 20, i % 2 == 0 ? "bid" : "ask", 187.20 + (i % 20) * 0.01,
                    100 * (1 + i % 37), venues[i % 4]));
            }
        }
        return out;
    }();
    return made;
}

void record_batches(benchmark::State& bench, const std::string& path) {
    const auto& texts = messages();
    for (auto _ : bench) {
        auto recorder = SessionRecorder::open(path, "AAPL");
        if (!recorder) {
            bench.SkipWithError(recorder.error().message.c_str());
            return;
        }
        const auto tap = (*recorder)->tap("l2");
        for (int i = 0; i < BATCH; ++i) {
            tap->on_text(texts[static_cast<std::size_t>(i) % texts.size()]);
        }
    }  // the recorder writes the rest and closes the file
    std::remove(path.c_str());
    bench.SetItemsProcessed(bench.iterations() * BATCH);
}

void BM_RecordPlain(benchmark::State& bench) {
    record_batches(bench, "/tmp/record-bench.jsonl");
}
BENCHMARK(BM_RecordPlain)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_RecordZstd(benchmark::State& bench) {
    record_batches(bench, "/tmp/record-bench.jsonl.zst");
}
BENCHMARK(BM_RecordZstd)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The anchor: the same messages decoded.
void BM_DecodeAnchor(benchmark::State& bench) {
    const auto& texts = messages();
    RelayDecoder decoder;
    std::size_t kinds = 0;
    for (auto _ : bench) {
        for (int i = 0; i < BATCH; ++i) {
            kinds +=
                decoder.decode_streaming(texts[static_cast<std::size_t>(i) % texts.size()]).index();
        }
    }
    benchmark::DoNotOptimize(kinds);
    bench.SetItemsProcessed(bench.iterations() * BATCH);
}
BENCHMARK(BM_DecodeAnchor)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
