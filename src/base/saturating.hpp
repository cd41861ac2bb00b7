// Size sums that cannot overflow: sizes come from the feed unchecked, and a
// sum past the 64-bit range sticks at the limit instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace bookwatch {

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

}  // namespace bookwatch
