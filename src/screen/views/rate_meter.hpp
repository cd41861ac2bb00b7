// Messages per second over the last second, from a running count sampled
// once per frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace bookwatch {

class RateMeter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Takes the count `total` seen at `now` (times never go back) and gives
    // the rate: what the count grew by since the newest sample at least a
    // second old (or, in the first second, the oldest), per second. 0 for the
    // first sample, and when the count went back (a new link).
    double sample(std::uint64_t total, TimePoint now);

private:
    struct Sample {
        TimePoint at;
        std::uint64_t total;
    };
    std::deque<Sample> samples_;
};

}  // namespace bookwatch
