/*
 * Pins the exact text that the price, size, volume and sign formatters return. The table tests
 * loop over inputs paired with expected strings and put the input in a SCOPED_TRACE, so a failing
 * row names itself and the rows after it still run. Whole strings are compared, so a change in
 * rounding or in the switch to exponent form fails here.
 */
#include "screen/toolkit/number_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace bookwatch {
namespace {

struct FormatCase {
    double value;
    std::string expected;
};

TEST(PriceTextTest, TwoDecimalsFromOneDollarUpFourBelow) {
    // The signed value picks the decimals, not its magnitude: -1.5 is below 1.0 and so gets four.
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

// In a field of so many columns: the usual form whenever it fits, and a
// compact one only for a value that cannot.
TEST(PriceTextTest, InAFieldTheUsualFormWhereItFitsACompactOneWhereNot) {
    struct Case {
        double value;
        int columns;
        std::string expected;
    };
    // Decimals go first, then the exponent form: 123456.789 with two decimals needs 9 columns,
    // with one it needs 8. A minus sign costs a column too, so 1e308 keeps "1.0e+308" in 8 while
    // -1e308 drops to "-1e+308".
    const Case cases[] = {
        {218.39, 8, "218.39"},       {0.5, 8, "0.5000"},
        {12345.67, 8, "12345.67"},                                 // exactly the field
        {-0.02, 8, "-0.0200"},       {123456.789, 8, "123456.8"},  // one decimal fewer
        {1234567.891, 8, "1234568"},                               // none
        {-123456.78, 8, "-123457"},  {123456789.0, 8, "1.23e+08"},
        {1e308, 8, "1.0e+308"},      {-1e308, 8, "-1e+308"},
        {1e308, 7, "1e+308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.columns);
        EXPECT_EQ(price_text(c.value, c.columns), c.expected);
        EXPECT_LE(price_text(c.value, c.columns).size(), static_cast<std::size_t>(c.columns));
    }
}

TEST(SizeTextTest, InAFieldTheWholeNumberWhereItFitsTheExponentFormWhereNot) {
    struct Case {
        std::int64_t value;
        int columns;
        std::string expected;
    };
    // The lowest 64-bit value is written as a subtraction because its digits alone overflow a
    // signed literal. Its "-9.22e+18" would take 9 columns, so one decimal goes.
    const Case cases[] = {
        {100, 8, "100"},
        {99'999'999, 8, "99999999"},
        {-9'999'999, 8, "-9999999"},
        {123'456'789, 8, "1.23e+08"},
        {9'223'372'036'854'775'807, 8, "9.22e+18"},
        {-9'223'372'036'854'775'807 - 1, 8, "-9.2e+18"},
        {12'345'678, 7, "1.2e+07"},
        {9'999'999, 7, "9999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.columns);
        EXPECT_EQ(size_text(c.value, c.columns), c.expected);
    }
}

TEST(VolumeTextTest, MillionsThousandsAndUnits) {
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
    // The sign comes from the value itself, however close to zero it lies.
    EXPECT_EQ(sign_prefix(-1e-300), "");
}

}  // namespace
}  // namespace bookwatch
