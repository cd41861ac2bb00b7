#include "base/result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bookwatch {
namespace {

TEST(DescribeError, ListsCausesUnderCausedBy) {
    struct Case {
        Error error;
        std::string expected;
    };
    const Case cases[] = {
        {Error{"boom"}, "Error: boom\n"},
        // A single cause goes unnumbered.
        {Error{"outer", {"inner"}}, "Error: outer\n\nCaused by:\n    inner\n"},
        // Several are numbered from 0, outermost first.
        {Error{"top", {"middle", "bottom"}},
         "Error: top\n\nCaused by:\n    0: middle\n    1: bottom\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message);
        EXPECT_EQ(describe_error(c.error), c.expected);
    }
}

}  // namespace
}  // namespace bookwatch
