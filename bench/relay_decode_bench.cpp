// Decoding the relay's text messages, against a bare DOM parse of the same messages (the floor) and
// a nlohmann::json parse (what a typical client pays). A busy symbol sends some thousands of
// messages a second at its peaks; the decoder should stay a small part of one core's time.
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

constexpr std::size_t MESSAGE_COUNT = 1000;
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

std::string depth_message(std::mt19937& random) {
    return join(R"({"type":"depth","position":)", std::to_string(random() % 10), R"(,"operation":)",
                std::to_string(random() % 3), R"(,"side":")", random() % 2 ? "bid" : "ask",
                R"(","price":)", price_text(random), R"(,"size":)",
                std::to_string(100 * (1 + random() % 50)), R"(,"exchange":")", VENUES[random() % 8],
                R"("})");
}

std::string trade_message(std::mt19937& random) {
    return join(R"({"type":"trade","time":"2024-03-01 14:3)", std::to_string(random() % 10),
                R"(:05.123","price":)", price_text(random), R"(,"size":)",
                std::to_string(1 + random() % 5000), R"(,"exchange":")", VENUES[random() % 8],
                R"("})");
}

std::string snapshot_message(std::mt19937& random) {
    std::string text = R"({"type":"snapshot")";
    for (const char* side : {"bids", "asks"}) {
        text += join(R"(,")", side, R"(":[)");
        for (int i = 0; i < SNAPSHOT_SIDE_ENTRIES; ++i) {
            text +=
                join(i ? "," : "", R"({"position":)", std::to_string(i), R"(,"price":)",
                     price_text(random), R"(,"size":)", std::to_string(100 * (1 + random() % 50)),
                     R"(,"exchange":")", VENUES[random() % 8], R"("})");
        }
        text += "]";
    }
    return text + "}";
}

std::string rt_volume_message(std::mt19937& random) {
    return join(R"({"type":"rt_volume","total_volume":)",
                std::to_string(1000000 + random() % 9000000), R"(,"vwap":)", price_text(random),
                "1234}");
}

// About 85% depth, 8% trades, 2% snapshots, 4% volume, 1% Ping and contract details.
const std::vector<std::string>& relay_messages() {
    static const std::vector<std::string> messages = [] {
        std::mt19937 random(20240301);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < MESSAGE_COUNT; ++i) {
            const auto slot = i % 100;
            if (slot < 85) {
                out.push_back(depth_message(random));
            } else if (slot < 93) {
                out.push_back(trade_message(random));
            } else if (slot < 95) {
                out.push_back(snapshot_message(random));
            } else if (slot < 99) {
                out.push_back(rt_volume_message(random));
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
    return messages;
}

std::size_t total_bytes(const std::vector<std::string>& messages) {
    std::size_t bytes = 0;
    for (const auto& text : messages) {
        bytes += text.size();
    }
    return bytes;
}

// Only depth updates, as a quiet book between snapshots sends them.
const std::vector<std::string>& depth_messages() {
    static const std::vector<std::string> messages = [] {
        std::mt19937 random(20240302);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < MESSAGE_COUNT; ++i) {
            out.push_back(depth_message(random));
        }
        return out;
    }();
    return messages;
}

// Decodes every message per iteration and reports the heap allocations per message, counted once
// the decoder has seen every message (its buffers have grown to the largest).
void decode_messages(benchmark::State& state, const std::vector<std::string>& messages,
                     const char* allocations_counter) {
    bookwatch::RelayDecoder decoder;
    for (const auto& text : messages) {
        auto message = decoder.decode(text);
        benchmark::DoNotOptimize(message);
    }
    const std::size_t allocations_before = allocation_count;
    for (auto _ : state) {
        for (const auto& text : messages) {
            auto message = decoder.decode(text);
            benchmark::DoNotOptimize(message);
        }
    }
    const std::size_t allocations = allocation_count - allocations_before;
    state.counters[allocations_counter] = static_cast<double>(allocations) /
                                          static_cast<double>(state.iterations() * messages.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(messages)));
}

// The floor for decode_messages: the same messages through a bare DOM parse, copied into the
// parser's padded buffer as the decoder has them copied.
void parse_messages(benchmark::State& state, const std::vector<std::string>& messages) {
    simdjson::dom::parser parser;
    for (auto _ : state) {
        for (const auto& text : messages) {
            simdjson::dom::element root;
            auto error = parser.parse(text.data(), text.size(), true).get(root);
            benchmark::DoNotOptimize(error);
            benchmark::DoNotOptimize(root);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(messages)));
}

void BM_RelayDecoder(benchmark::State& state) {
    decode_messages(state, relay_messages(), "allocs_per_message");
}
BENCHMARK(BM_RelayDecoder);

void BM_SimdjsonDomParse(benchmark::State& state) {
    parse_messages(state, relay_messages());
}
BENCHMARK(BM_SimdjsonDomParse);

void BM_RelayDecoderDepth(benchmark::State& state) {
    decode_messages(state, depth_messages(), "allocs_per_update");
}
BENCHMARK(BM_RelayDecoderDepth);

void BM_SimdjsonDomParseDepth(benchmark::State& state) {
    parse_messages(state, depth_messages());
}
BENCHMARK(BM_SimdjsonDomParseDepth);

void BM_NlohmannParse(benchmark::State& state) {
    const auto& messages = relay_messages();
    for (auto _ : state) {
        for (const auto& text : messages) {
            auto document = nlohmann::json::parse(text, nullptr, false);
            benchmark::DoNotOptimize(document);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(messages)));
}
BENCHMARK(BM_NlohmannParse);

}  // namespace
