/*
 * Checks three text formatters, two of them through tables of a number and its exact text. The
 * form is picked from the unrounded value, and a trace names the table row that fails.
 */
#include "ui/number_format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bookwatch {
namespace {

struct FormatCase {
    double value;
    std::string expected;
};

TEST(PriceTextTest, TwoDecimalsFromOneDollarUpFourBelow) {
    // The choice goes by signed value, not magnitude: -1.5 is below 1.0, so it gets four decimals.
    const FormatCase cases[] = {
        {1.0, "1.00"},       {123.456, "123.46"},
        {12.3456, "12.35"},  {1234567.891, "1234567.89"},  // no thousands separator
        {0.99999, "1.0000"},                               // below 1.0 before rounding: 4 decimals
        {0.5, "0.5000"},     {0.8, "0.8000"},
        {0.01, "0.0100"},    {0.0, "0.0000"},
        {-0.02, "-0.0200"},  // a crossed book's spread
        {-1.5, "-1.5000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(price_text(c.value), c.expected);
    }
}

TEST(VolumeTextTest, MillionsThousandsAndUnits) {
    // Thousands show no decimals and millions show one, with no larger unit: 1'234'567'890 stays
    // 1234.6M.
    const FormatCase cases[] = {
        {0.0, "0"},
        {999.0, "999"},
        {1000.0, "1K"},
        {1600.0, "2K"},
        {999'999.0, "1000K"},  // still below a million: rounds within K
        {1'000'000.0, "1.0M"},
        {2'500'000.0, "2.5M"},
        {1'234'567'890.0, "1234.6M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(volume_text(c.value), c.expected);
    }
}

TEST(SignPrefixTest, PlusForZeroAndAboveNothingBelow) {
    EXPECT_EQ(sign_prefix(0.0), "+");
    EXPECT_EQ(sign_prefix(2.5), "+");
    EXPECT_EQ(sign_prefix(-0.5), "");
    // Far too small to show in print, yet the raw value is below zero, so no plus.
    EXPECT_EQ(sign_prefix(-1e-300), "");
}

}  // namespace
}  // namespace bookwatch
