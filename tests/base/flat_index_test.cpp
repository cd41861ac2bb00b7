#include "base/flat_index.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace bookwatch {
namespace {

// Price keys lie a fixed step apart (a cent is 100 in 1/10000 units), which
// an identity hash and a mask would pile into few slots; the table grows
// past its first size many times over.
TEST(FlatIndex, NumbersEachKeyOnceThroughGrowthAndClear) {
    struct Case {
        const char* name;
        std::int64_t step;
        std::uint32_t keys;
    };
    const Case cases[] = {
        {"consecutive", 1, 5000},
        {"a cent apart", 100, 5000},
        {"a power of two apart", 1 << 20, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlatIndex index;
        std::vector<std::int64_t> keys;
        const auto number_of = [&](std::int64_t key) {
            return index.emplace(std::hash<std::int64_t>{}(key),
                                 static_cast<std::uint32_t>(keys.size()),
                                 [&](std::uint32_t n) { return keys[n] == key; });
        };
        for (int round = 0; round < 2; ++round) {
            keys.clear();
            index.clear();
            for (std::uint32_t i = 0; i < c.keys; ++i) {
                const std::int64_t key = 1'000'000 + c.step * i;
                ASSERT_EQ(number_of(key), std::make_pair(i, true));
                keys.push_back(key);
            }
            for (std::uint32_t i = 0; i < c.keys; ++i) {
                ASSERT_EQ(number_of(1'000'000 + c.step * i), std::make_pair(i, false));
            }
        }
    }
}

}  // namespace
}  // namespace bookwatch
