// What the simulator makes up for a symbol, the same in every run: its start
// price and its contract details.
#pragma once

#include <cstdint>
#include <string_view>

#include "feed/wire/feed_records.hpp"

namespace bookwatch {

// Prices move on a grid of 0.01: the model counts them in ticks.
inline constexpr std::int64_t TICKS_PER_DOLLAR = 100;

// A stable hash of the symbol's bytes (64-bit FNV-1a), so that a symbol gets
// the same price and name on every machine and in every run.
std::uint64_t symbol_hash(std::string_view symbol);

// The symbol's start price in ticks, between 20.00 and 400.99.
std::int64_t start_price_ticks(std::string_view symbol);

// A made-up long name ("Abat Holdings Inc."), industry and category.
ContractInfo contract_profile(std::string_view symbol);

// A tick count as the price the feeds send.
inline double tick_price(std::int64_t ticks) {
    return static_cast<double>(ticks) / static_cast<double>(TICKS_PER_DOLLAR);
}

}  // namespace bookwatch
