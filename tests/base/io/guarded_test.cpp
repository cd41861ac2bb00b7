#include "base/io/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace bookwatch {
namespace {

TEST(Guarded, ReadAndStore) {
    Guarded<double> value(1.5);
    EXPECT_EQ(value.read(), 1.5);
    value.store(2.5);
    EXPECT_EQ(value.read(), 2.5);
    {
        auto locked = value.lock();
        *locked += 1.0;
    }
    EXPECT_EQ(value.read(), 3.5);
}

// A holder that fails half way through a change must not hand the lock on.
TEST(GuardedDeathTest, FaultWhileHoldingTheLockEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Guarded<std::vector<int>> values;
    EXPECT_DEATH(
        {
            try {
                auto locked = values.lock();
                locked->push_back(1);
                throw std::runtime_error("half applied");
            } catch (const std::exception&) {
            }
        },
        "");
}

TEST(Guarded, AnExceptionOutsideTheLockIsNoFault) {
    Guarded<int> value(1);
    try {
        throw std::runtime_error("before");
    } catch (const std::exception&) {
        auto locked = value.lock();  // taken and released while handling
        *locked = 2;
    }
    EXPECT_EQ(value.read(), 2);
}

}  // namespace
}  // namespace bookwatch
