// The bench's L2 relay: a plain synchronous Beast WebSocket server on
// 127.0.0.1 (a free port), one thread per connection, with one of two feeds.
//
// The churn: a subscribe is answered with the simulator's own opening
// (snapshot, contract, status) plus one marker row, then the simulator's size
// churn (`size_churn`, encoded once by its `relay_text`) goes out at a fixed
// rate or as fast as the client reads. The churn never touches the marker
// row: it is not in the simulated market at all. The LULD endpoint accepts
// and stays quiet.
//
// The market: what bookwatch-sim --rate N --seed S sends, from the same
// library (a RelaySession stepped N times a second, paced as the simulator
// paces it: book changes, trades with their rt_volume, pings), and on the
// LULD endpoint the bands once a second (a LuldSession), plus a marker row at
// a position the market never uses and half a tick below a price of the
// market's, so that no row of the market ever joins its level. The market's
// inside walks; a marker that finds the row no longer one or two levels below
// the best bid moves it back there.
//
// In both, every MARKER_PERIOD an Update gives the marker row a new size
// (marker_code.hpp). A connection whose target carries ANCHOR_QUERY (the
// anchor's) gets the same feed, but its markers and messages are not counted.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/steady_time.hpp"
#include "marker_code.hpp"
#include "relay_book.hpp"

namespace bookwatch::e2e {

// Not a divisor of the viewer's 100 ms frame clock, so the markers meet
// every phase of it.
inline constexpr std::chrono::milliseconds MARKER_PERIOD{97};

// What the anchor adds to the L2 endpoint's path.
inline constexpr std::string_view ANCHOR_QUERY = "?anchor";

enum class RelayFeed { Churn, Market };

struct RelayLoad {
    // Churn: depth messages a second besides the markers, nothing meaning as
    // fast as the client reads. Market: the simulator's steps a second
    // (--rate), which nothing does not mean.
    std::optional<std::uint32_t> rate;
    bool markers = true;
    RelayFeed feed = RelayFeed::Churn;
    std::uint64_t market_seed = 1;  // --seed of the market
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
    // Messages written into L2 sockets so far (writes that completed), the
    // anchor's apart.
    std::uint64_t messages_written() const;
    // When marker `index` of the latest L2 connection (not the anchor's) was
    // written into the socket (the write had returned), or nothing.
    std::optional<SteadyTime> marker_sent(std::uint32_t index) const;
    // The price that marker `index` gave the marker row, set before the
    // marker is written; nothing before that.
    std::optional<double> marker_price(std::uint32_t index) const;

    struct Impl;

private:
    explicit BenchRelay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace bookwatch::e2e
