#include "book/price_grouping.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating.hpp"

namespace bookwatch {
namespace {

// Beyond this many ticks a price has no exact bucket in 64 bits.
constexpr double MAX_TICKS = 9.0e15;
// A price within this share of a tick of the grid counts as on it: prices
// arrive as decimal fractions that binary floating point only approximates.
constexpr double ON_GRID = 1e-6;

// floor(a / b) and ceil(a / b) for b > 0, negative a included.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

}  // namespace

int next_grouping(int ticks) {
    const auto at = std::find(GROUPING_STEPS.begin(), GROUPING_STEPS.end(), ticks);
    if (at == GROUPING_STEPS.end() || at + 1 == GROUPING_STEPS.end()) {
        return GROUPING_STEPS.front();
    }
    return *(at + 1);
}

double tick_size(double price) {
    return price >= 1.0 ? 0.01 : 0.0001;
}

std::optional<PriceBucket> price_bucket(double price, Side side, int ticks) {
    ticks = std::max(ticks, 1);
    const double tick = tick_size(price);
    const double in_ticks = price / tick;
    if (!std::isfinite(in_ticks) || std::fabs(in_ticks) > MAX_TICKS) {
        return std::nullopt;
    }
    const auto on_grid = static_cast<std::int64_t>(
        side == Side::Bid ? std::floor(in_ticks + ON_GRID) : std::ceil(in_ticks - ON_GRID));
    const std::int64_t bucket =
        (side == Side::Bid ? floor_div(on_grid, ticks) : ceil_div(on_grid, ticks)) * ticks;
    const double bucket_price = static_cast<double>(bucket) * tick;
    return PriceBucket{bucket_price, std::llround(bucket_price * 10000.0)};
}

void accumulate_sizes(std::vector<PriceLevel>& levels) {
    std::int64_t total = 0;
    for (PriceLevel& level : levels) {
        total = saturating_add(total, level.size);
        level.size = total;
    }
}

}  // namespace bookwatch
