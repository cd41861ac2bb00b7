// Messages per second over the last second, from a running count sampled
// once per frame.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/ring_buffer.hpp"
#include "base/steady_time.hpp"

namespace bookwatch {

class RateMeter {
public:
    // Takes the count `total` seen at `now` (times never go back) and gives
    // the rate: what the count grew by since the newest sample at least a
    // second old (or, in the first second, the oldest), per second. 0 for the
    // first sample, and when the count went back (a new link).
    double sample(std::uint64_t total, SteadyTime now);

private:
    struct Sample {
        SteadyTime at;
        std::uint64_t total;
    };
    // A frame takes one sample, so a second holds a few dozen; past this
    // many, the oldest go and the rate is over the span the rest cover.
    static constexpr std::size_t MOST_SAMPLES = 256;
    RingBuffer<Sample, MOST_SAMPLES> samples_;
};

}  // namespace bookwatch
