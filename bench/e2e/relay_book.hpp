// The book the bench relay serves: the simulator's own market for a symbol,
// with one row added for the markers, and the seed that makes it fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace bookwatch::e2e {

// The book the relay serves: the simulator's market for `symbol` with the
// first seed that leaves room for a marker row among the top bid levels and
// a largest level above MARKER_SIZE_MAX.
struct RelayBook {
    std::string symbol;
    std::uint64_t seed = 0;
    std::int32_t marker_position = 0;
    std::int64_t marker_ticks = 0;
    std::string marker_price_text;  // as the ladder shows it, "218.41"
    std::int64_t largest_level = 0;
    std::size_t churn_messages = 0;  // one round of the size churn
};

std::optional<RelayBook> plan_relay_book(const std::string& symbol);

}  // namespace bookwatch::e2e
