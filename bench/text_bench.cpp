// Upper-casing of typed symbols: runs once per symbol change, so it only
// needs to stay far below a frame's time.
#include <benchmark/benchmark.h>

#include "base/text.hpp"

static void BM_ToUpperSymbol(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(bookwatch::to_upper("brk.b"));
    }
}
BENCHMARK(BM_ToUpperSymbol);
