// One frame of the main screen at 200×60 on a busy book: 50 levels a side of
// 3 venues each, a full tape and price history, the chart and every status
// line on; and on books of up to 886 000 rows in a few levels. The terminal
// loop draws at least ten frames a second on the main thread, so a frame has
// to stay far below 100 ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "book/shared/shared_state.hpp"
#include "screen/terminal/read_frame.hpp"
#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/screen_writer.hpp"
#include "screen/views/main_screen.hpp"
#include "screen/views/render_frame.hpp"

namespace {

// Heap allocations so far, for the allocations a frame makes.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace bookwatch;

constexpr Rect SCREEN{0, 0, 200, 60};
constexpr int LEVELS = 50;
constexpr int VENUES = 3;
const char* const VENUE_NAMES[VENUES] = {"NSDQ", "ARCA", "EDGX"};

// `levels` a side; the display depth stays LEVELS.
SharedState busy_state(int levels = LEVELS) {
    auto l2 = std::make_shared<FeedStatus>();
    l2->connected.store(true);
    SharedState state = make_shared_state({.symbol = "AAPL",
                                           .display_depth = LEVELS,
                                           .luld_enabled = true,
                                           .chart_enabled = true,
                                           .l2_status = l2});
    state.luld_status->connected.store(true);
    {
        auto book = state.book->lock();
        std::int32_t position = 0;
        for (int level = 0; level < levels; ++level) {
            for (int venue = 0; venue < VENUES; ++venue) {
                const std::int64_t size = 100 * (level % 7 + 1) + 10 * venue;
                book->apply_update({position, DepthOperation::Insert, Side::Bid,
                                    189.50 - 0.01 * level, size, VENUE_NAMES[venue]});
                book->apply_update({position, DepthOperation::Insert, Side::Ask,
                                    189.51 + 0.01 * level, size + 5, VENUE_NAMES[venue]});
                ++position;
            }
        }
    }
    {
        auto tape = state.trade_tape->lock();
        auto history = state.price_history->lock();
        for (std::size_t i = 0; i < PRICE_HISTORY_CAPACITY; ++i) {
            const double price = 189.50 + 0.01 * static_cast<double>(i % 17);
            tape->push_back({"10:30:" + std::to_string(10 + i % 50), price,
                             static_cast<std::int64_t>(100 + i), VENUE_NAMES[i % VENUES]});
            history->push_back(price);
        }
    }
    *state.total_volume->lock() = 12'345'678.0;
    *state.vwap->lock() = 189.5321;
    *state.limit_up->lock() = 208.45;
    *state.limit_down->lock() = 170.55;
    *state.contract->lock() = ContractInfo{"Apple Inc", "Technology", "Computers"};
    return state;
}

// A book far deeper than any screen: `rows` rows in three price levels a
// side, every row a venue of its own.
SharedState huge_book_state(int rows) {
    auto l2 = std::make_shared<FeedStatus>();
    l2->connected.store(true);
    SharedState state = make_shared_state({.symbol = "AAPL", .display_depth = 15, .l2_status = l2});
    auto book = state.book->lock();
    for (std::int32_t position = 0; position < rows / 2; ++position) {
        const int level = position % 3;
        const std::int64_t size = 100 + position % 7;
        const std::string venue = "V" + std::to_string(position);
        book->apply_update(
            {position, DepthOperation::Insert, Side::Bid, 10.00 + 0.01 * level, size, venue});
        book->apply_update(
            {position, DepthOperation::Insert, Side::Ask, 10.10 + 0.01 * level, size, venue});
    }
    return state;
}

// The whole frame as the terminal loop makes it: a book change since the
// last frame (a new size for the row at `change`), the data copied under the
// locks, the ladder built and everything drawn into the buffer.
void frame_of(benchmark::State& bench, const SharedState& state, ViewOptions view,
              DepthUpdate change) {
    FrameMemory memory;
    memory.view = view;
    memory.venue_room = venue_rows_room(SCREEN);
    memory.tape_room = tape_rows_room(SCREEN);
    Buffer buffer = Buffer::empty(SCREEN);
    std::int64_t tick = 0;
    for (auto _ : bench) {
        change.size = 100 + (++tick % 50);
        state.book->lock()->apply_update(change);
        draw_main_screen(buffer, SCREEN,
                         read_frame(state, memory, std::chrono::steady_clock::now()));
        benchmark::DoNotOptimize(buffer.cells().data());
        benchmark::ClobberMemory();
    }
}

void main_screen_frame(benchmark::State& bench, ViewOptions view, int levels = LEVELS) {
    frame_of(bench, busy_state(levels), view,
             {0, DepthOperation::Update, Side::Bid, 189.50, 0, "NSDQ"});
}

void BM_MainScreenFrame(benchmark::State& bench) {
    main_screen_frame(bench, {});
}
BENCHMARK(BM_MainScreenFrame)->Unit(benchmark::kMicrosecond);

// A book five times as deep (250 levels a side), plain and with the
// ladder's views on: prices grouped by 5 ticks, so the ladder shows as many
// rows (50 buckets of 5 levels a side) from every level of the book, and
// sizes added up.
void BM_DeepBookFrame(benchmark::State& bench) {
    main_screen_frame(bench, {}, 5 * LEVELS);
}
BENCHMARK(BM_DeepBookFrame)->Unit(benchmark::kMicrosecond);

void BM_DeepBookFrameGroupedCumulative(benchmark::State& bench) {
    main_screen_frame(bench, {.cumulative = true, .grouping = 5}, 5 * LEVELS);
}
BENCHMARK(BM_DeepBookFrameGroupedCumulative)->Unit(benchmark::kMicrosecond);

// The usual book grouped: 10 buckets a side, so fewer rows to draw.
void BM_MainScreenFrameGroupedCumulative(benchmark::State& bench) {
    main_screen_frame(bench, {.cumulative = true, .grouping = 5});
}
BENCHMARK(BM_MainScreenFrameGroupedCumulative)->Unit(benchmark::kMicrosecond);

// The huge book, as a trader sees it grouped by 5 ticks (every venue of a
// bucket merged by name) and plain; BM_MainScreenFrame is the anchor.
void BM_HugeBookFrameGrouped(benchmark::State& bench) {
    const auto rows = static_cast<int>(bench.range(0));
    frame_of(bench, huge_book_state(rows), {.grouping = 5},
             {0, DepthOperation::Update, Side::Bid, 10.00, 0, "V0"});
}
BENCHMARK(BM_HugeBookFrameGrouped)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_HugeBookFrame(benchmark::State& bench) {
    const auto rows = static_cast<int>(bench.range(0));
    frame_of(bench, huge_book_state(rows), {},
             {0, DepthOperation::Update, Side::Bid, 10.00, 0, "V0"});
}
BENCHMARK(BM_HugeBookFrame)->Arg(10'000)->Arg(100'000)->Arg(886'000)->Unit(benchmark::kMillisecond);

// What the terminal loop does on the main thread for one frame at 200×60,
// but the write: the data copied, the screen drawn over the last frame,
// the diff with the frame shown turned into bytes and kept as shown.
class LoopFrame {
public:
    explicit LoopFrame(const SharedState& state) : state_(state) {
        memory_.venue_room = venue_rows_room(SCREEN);
        memory_.tape_room = tape_rows_room(SCREEN);
        caps_.clear_screen = "\x1b[H\x1b[2J";
        caps_.reset_style = "\x1b[m";
        caps_.bold = "\x1b[1m";
        for (std::size_t colour = 0; colour < caps_.foreground.size(); ++colour) {
            caps_.foreground[colour] = "\x1b[38;5;" + std::to_string(colour) + "m";
        }
        caps_.default_foreground = "\x1b[39m";
        // What an xterm offers.
        caps_.has_column_move = caps_.has_row_move = caps_.has_forward_move = true;
        caps_.has_backward_move = caps_.has_down_move = caps_.has_newline = true;
        caps_.has_erase = caps_.has_erase_line = caps_.has_repeat = true;
        caps_.has_scroll_region = caps_.has_combined_styles = true;
    }

    // The bytes the frame would write.
    std::size_t draw() {
        read_frame(state_, memory_, std::chrono::steady_clock::now(), frame_);
        render_frame(buffer_, SCREEN, frame_, frame_, NormalMode{}, "", screen_);
        bytes_.clear();
        append_frame(bytes_, shown_, buffer_, SCREEN, caps_, writer_);
        return bytes_.size();
    }

private:
    const SharedState& state_;
    FrameMemory memory_;
    FrameData frame_;
    ScreenMemory screen_;
    Buffer buffer_ = Buffer::empty(SCREEN);
    Buffer shown_ = Buffer::empty(SCREEN);
    TerminalCapabilities caps_;
    WriterState writer_;
    std::string bytes_;
};

// A busy feed at about 2 000 messages a second and 60 frames a second: 32
// book changes over the displayed levels and 3 trades (tape and chart)
// between two frames.
void BM_BusyFeedFrame(benchmark::State& bench) {
    const SharedState state = busy_state();
    LoopFrame loop(state);
    std::uint32_t seed = 1;
    const auto next = [&seed] {
        seed = seed * 1'664'525u + 1'013'904'223u;
        return seed >> 8;
    };
    double bytes = 0;
    double allocations = 0;
    for (auto _ : bench) {
        {
            auto book = state.book->lock();
            for (int i = 0; i < 32; ++i) {
                const auto position = static_cast<std::int32_t>(next() % (LEVELS * VENUES));
                const int level = position / VENUES;
                const Side side = next() % 2 == 0 ? Side::Bid : Side::Ask;
                const double price =
                    side == Side::Bid ? 189.50 - 0.01 * level : 189.51 + 0.01 * level;
                book->apply_update({position, DepthOperation::Update, side, price,
                                    static_cast<std::int64_t>(100 + next() % 900),
                                    VENUE_NAMES[position % VENUES]});
            }
        }
        for (int i = 0; i < 3; ++i) {
            const double price = 189.40 + 0.01 * static_cast<double>(next() % 30);
            state.trade_tape->lock()->push_back({"10:31:05", price,
                                                 static_cast<std::int64_t>(100 + next() % 500),
                                                 VENUE_NAMES[next() % VENUES]});
            state.price_history->lock()->push_back(price);
        }
        const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
        bytes += static_cast<double>(loop.draw());
        allocations += static_cast<double>(g_allocations.load(std::memory_order_relaxed) - before);
    }
    bench.counters["bytes_per_frame"] =
        benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
    bench.counters["allocations_per_frame"] =
        benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BusyFeedFrame)->Unit(benchmark::kMicrosecond);

// The same screen with nothing new: the redraw for the badge's clock.
void BM_IdleFrame(benchmark::State& bench) {
    const SharedState state = busy_state();
    LoopFrame loop(state);
    double allocations = 0;
    for (auto _ : bench) {
        const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(loop.draw());
        allocations += static_cast<double>(g_allocations.load(std::memory_order_relaxed) - before);
    }
    bench.counters["allocations_per_frame"] =
        benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);

// Only the drawing, from data already collected.
void BM_DrawMainScreen(benchmark::State& bench) {
    const SharedState state = busy_state();
    FrameMemory memory;
    Buffer buffer = Buffer::empty(SCREEN);
    const FrameData frame = read_frame(state, memory, std::chrono::steady_clock::now());
    for (auto _ : bench) {
        draw_main_screen(buffer, SCREEN, frame);
        benchmark::DoNotOptimize(buffer.cells().data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawMainScreen)->Unit(benchmark::kMicrosecond);

// Only the content of the ladder box.
void BM_LadderLines(benchmark::State& bench) {
    const SharedState state = busy_state();
    FrameMemory memory;
    const FrameData frame = read_frame(state, memory, std::chrono::steady_clock::now());
    for (auto _ : bench) {
        benchmark::DoNotOptimize(ladder_lines(frame));
    }
}
BENCHMARK(BM_LadderLines)->Unit(benchmark::kMicrosecond);

}  // namespace
