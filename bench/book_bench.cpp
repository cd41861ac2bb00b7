// The order book's costs: one depth record, and one frame's book work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "book/market_stats.hpp"
#include "book/order_book.hpp"

namespace bookwatch {
namespace {

const char* const VENUES[] = {"ARCA", "NSDQ", "BATS", "EDGX", ""};

// A book of `rows` positions per side from five venues, on a 0.01 grid with
// some rows of different venues at the same price.
OrderBook filled_book(int rows) {
    OrderBook book("ABAT");
    for (int i = 0; i < rows; ++i) {
        const double step = 0.01 * (i / 2);  // two rows per price
        book.apply_update(
            {i, DepthOperation::Insert, Side::Bid, 100.00 - step, 100 + 7 * i, VENUES[i % 5]});
        book.apply_update({i, DepthOperation::Insert, Side::Ask, 100.01 + step, 120 + 5 * i,
                           VENUES[(i + 2) % 5]});
    }
    return book;
}

// A realistic stream of depth records over 50 positions per side: mostly
// updates, some inserts and deletes.
std::vector<DepthUpdate> record_stream(std::size_t count) {
    std::mt19937 random(7);
    std::vector<DepthUpdate> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto position = static_cast<std::int32_t>(random() % 50);
        const auto roll = random() % 10;
        const auto operation = roll < 7   ? DepthOperation::Update
                               : roll < 9 ? DepthOperation::Insert
                                          : DepthOperation::Delete;
        const Side side = random() % 2 == 0 ? Side::Bid : Side::Ask;
        records.push_back({position, operation, side, 100.0 + 0.01 * position,
                           static_cast<std::int64_t>(100 + random() % 900), VENUES[random() % 5]});
    }
    return records;
}

void apply_update_per_record(benchmark::State& state) {
    const std::vector<DepthUpdate> records = record_stream(1 << 16);
    OrderBook book = filled_book(50);
    std::size_t next = 0;
    for (auto _ : state) {
        // The consumer moves each record in; copying it here stands for the
        // channel's move and costs a short string copy at most.
        book.apply_update(records[next]);
        next = (next + 1) & (records.size() - 1);
    }
    benchmark::DoNotOptimize(book.update_count());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(apply_update_per_record);

// What a frame does with the book under its lock: both ladders at the display
// depth, and the statistics from them.
void frame_book_work(benchmark::State& state) {
    const auto depth = static_cast<std::size_t>(state.range(0));
    const OrderBook book = filled_book(50);
    MarketStats stats;
    for (auto _ : state) {
        const auto bids = book.price_levels(Side::Bid, depth, 1, ALL_VENUES);
        const auto asks = book.price_levels(Side::Ask, depth, 1, ALL_VENUES);
        const auto snapshot = update_stats(stats, bids, asks, book.best_bid());
        benchmark::DoNotOptimize(snapshot);
        benchmark::DoNotOptimize(book.spread());
    }
}
BENCHMARK(frame_book_work)->Arg(15)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bookwatch
