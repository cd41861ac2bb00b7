// The bench's L2 relay: a plain synchronous Beast WebSocket server on
// 127.0.0.1 (a free port) that answers a subscribe with the simulator's own
// opening (snapshot, contract, status) plus one marker row, then streams the
// simulator's size churn (`size_churn`, encoded once by its `relay_text`) at
// a fixed rate or as fast as the client reads, and every MARKER_PERIOD an
// Update that gives the marker row a new size (marker_code.hpp). The churn
// never touches the marker row: it is not in the simulated market at all.
// The LULD endpoint accepts and stays quiet.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/steady_time.hpp"
#include "marker_code.hpp"
#include "relay_book.hpp"

namespace bookwatch::e2e {

// Not a divisor of the viewer's 100 ms frame clock, so the markers meet
// every phase of it.
inline constexpr std::chrono::milliseconds MARKER_PERIOD{97};

struct RelayLoad {
    // Depth messages a second besides the markers; nothing means as fast as
    // the client reads.
    std::optional<std::uint32_t> rate;
    bool markers = true;
};

class BenchRelay {
public:
    using Clock = std::chrono::steady_clock;

    // Listens at once; nothing when the port cannot be opened.
    static std::unique_ptr<BenchRelay> start(const RelayBook& book);
    ~BenchRelay();
    BenchRelay(const BenchRelay&) = delete;
    BenchRelay& operator=(const BenchRelay&) = delete;

    std::uint16_t port() const;
    // For the L2 connections accepted from now on.
    void set_load(RelayLoad load);
    // Depth messages written into L2 sockets so far (writes that completed).
    std::uint64_t messages_written() const;
    // When marker `index` of the latest L2 connection was written into the
    // socket (the write had returned), or nothing.
    std::optional<SteadyTime> marker_sent(std::uint32_t index) const;

    struct Impl;

private:
    explicit BenchRelay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace bookwatch::e2e
