// Decoding the relay's text frames, against a bare DOM parse of the same frames (the floor) and a
// nlohmann::json parse (what a typical client pays). A busy symbol sends some thousands of frames
// a second at its peaks; the decoder should stay a small part of one core's time.
//
// Depth updates are most of the traffic, so their decoding should not touch the heap once the
// decoder's buffers have grown: the decoder benchmarks count the allocations they make.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "feed/wire/relay_wire.hpp"

namespace {

// The allocations of this thread, through the operators replaced below: the decoding thread's
// own, and no locked instruction in the way of what is measured.
thread_local std::size_t allocation_count = 0;

void* counted_allocation(std::size_t size) noexcept {
    ++allocation_count;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = counted_allocation(size)) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

namespace {

constexpr std::size_t FRAME_COUNT = 1000;
constexpr int SNAPSHOT_SIDE_ENTRIES = 10;

const char* const VENUES[] = {"ARCA", "NSDQ", "EDGX", "BATS", "IEX", "MEMX", "NYSE", ""};

std::string price_text(std::mt19937& random) {
    return std::to_string(4.0 + static_cast<double>(random() % 200) / 100.0).substr(0, 4);
}

// Appends each piece in turn (chains of "text" + std::string trip a false -Wrestrict in g++ 12).
template <typename... Pieces>
std::string join(const Pieces&... pieces) {
    std::string text;
    (text.append(pieces), ...);
    return text;
}

std::string depth_frame(std::mt19937& random) {
    return join(R"({"type":"depth","position":)", std::to_string(random() % 10), R"(,"operation":)",
                std::to_string(random() % 3), R"(,"side":")", random() % 2 ? "bid" : "ask",
                R"(","price":)", price_text(random), R"(,"size":)",
                std::to_string(100 * (1 + random() % 50)), R"(,"exchange":")", VENUES[random() % 8],
                R"("})");
}

std::string trade_frame(std::mt19937& random) {
    return join(R"({"type":"trade","time":"2024-03-01 14:3)", std::to_string(random() % 10),
                R"(:05.123","price":)", price_text(random), R"(,"size":)",
                std::to_string(1 + random() % 5000), R"(,"exchange":")", VENUES[random() % 8],
                R"("})");
}

std::string snapshot_frame(std::mt19937& random) {
    std::string frame = R"({"type":"snapshot")";
    for (const char* side : {"bids", "asks"}) {
        frame += join(R"(,")", side, R"(":[)");
        for (int i = 0; i < SNAPSHOT_SIDE_ENTRIES; ++i) {
            frame +=
                join(i ? "," : "", R"({"position":)", std::to_string(i), R"(,"price":)",
                     price_text(random), R"(,"size":)", std::to_string(100 * (1 + random() % 50)),
                     R"(,"exchange":")", VENUES[random() % 8], R"("})");
        }
        frame += "]";
    }
    return frame + "}";
}

std::string rt_volume_frame(std::mt19937& random) {
    return join(R"({"type":"rt_volume","total_volume":)",
                std::to_string(1000000 + random() % 9000000), R"(,"vwap":)", price_text(random),
                "1234}");
}

// About 85% depth, 8% trades, 2% snapshots, 4% volume, 1% Ping and contract details.
const std::vector<std::string>& relay_frames() {
    static const std::vector<std::string> frames = [] {
        std::mt19937 random(20240301);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < FRAME_COUNT; ++i) {
            const auto slot = i % 100;
            if (slot < 85) {
                out.push_back(depth_frame(random));
            } else if (slot < 93) {
                out.push_back(trade_frame(random));
            } else if (slot < 95) {
                out.push_back(snapshot_frame(random));
            } else if (slot < 99) {
                out.push_back(rt_volume_frame(random));
            } else if (i % 200 < 100) {
                out.emplace_back(R"({"type":"Ping"})");
            } else {
                out.emplace_back(
                    R"({"type":"contract_info","long_name":"AMERICAN BATTERY TECHNOLOGY CO",)"
                    R"("industry":"Industrial","category":"Environmental Control"})");
            }
        }
        std::shuffle(out.begin(), out.end(), random);
        return out;
    }();
    return frames;
}

std::size_t total_bytes(const std::vector<std::string>& frames) {
    std::size_t bytes = 0;
    for (const auto& frame : frames) {
        bytes += frame.size();
    }
    return bytes;
}

// Only depth updates, as a quiet book between snapshots sends them.
const std::vector<std::string>& depth_frames() {
    static const std::vector<std::string> frames = [] {
        std::mt19937 random(20240302);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < FRAME_COUNT; ++i) {
            out.push_back(depth_frame(random));
        }
        return out;
    }();
    return frames;
}

// Decodes every frame per iteration and reports the heap allocations per frame, counted once
// the decoder has seen every frame (its buffers have grown to the largest).
void decode_frames(benchmark::State& state, const std::vector<std::string>& frames,
                   const char* allocations_counter) {
    bookwatch::RelayDecoder decoder;
    for (const auto& frame : frames) {
        auto message = decoder.decode(frame);
        benchmark::DoNotOptimize(message);
    }
    const std::size_t allocations_before = allocation_count;
    for (auto _ : state) {
        for (const auto& frame : frames) {
            auto message = decoder.decode(frame);
            benchmark::DoNotOptimize(message);
        }
    }
    const std::size_t allocations = allocation_count - allocations_before;
    state.counters[allocations_counter] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() * frames.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(frames)));
}

// The floor for decode_frames: the same frames through a bare DOM parse, copied into the
// parser's padded buffer as the decoder has them copied.
void parse_frames(benchmark::State& state, const std::vector<std::string>& frames) {
    simdjson::dom::parser parser;
    for (auto _ : state) {
        for (const auto& frame : frames) {
            simdjson::dom::element root;
            auto error = parser.parse(frame.data(), frame.size(), true).get(root);
            benchmark::DoNotOptimize(error);
            benchmark::DoNotOptimize(root);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(frames)));
}

void BM_RelayDecoder(benchmark::State& state) {
    decode_frames(state, relay_frames(), "allocs_per_frame");
}
BENCHMARK(BM_RelayDecoder);

void BM_SimdjsonDomParse(benchmark::State& state) {
    parse_frames(state, relay_frames());
}
BENCHMARK(BM_SimdjsonDomParse);

void BM_RelayDecoderDepth(benchmark::State& state) {
    decode_frames(state, depth_frames(), "allocs_per_update");
}
BENCHMARK(BM_RelayDecoderDepth);

void BM_SimdjsonDomParseDepth(benchmark::State& state) {
    parse_frames(state, depth_frames());
}
BENCHMARK(BM_SimdjsonDomParseDepth);

void BM_NlohmannParse(benchmark::State& state) {
    const auto& frames = relay_frames();
    for (auto _ : state) {
        for (const auto& frame : frames) {
            auto document = nlohmann::json::parse(frame, nullptr, false);
            benchmark::DoNotOptimize(document);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(frames)));
}
BENCHMARK(BM_NlohmannParse);

}  // namespace
