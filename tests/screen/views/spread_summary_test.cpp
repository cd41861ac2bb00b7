/*
 * Checks the badge that sums up the inside market from an optional bid and ask. spread_badge gives
 * its text in up to three forms, longest first, each dropping the last part of the one before:
 * basis points, then ticks. A crossed market has one form, and a missing or non-finite price has
 * none. The first test compares the joined text of the forms, the second the colours of their
 * spans.
 */
#include "screen/views/spread_summary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "screen/toolkit/panel.hpp"

namespace bookwatch {
namespace {

// The text of each form, longest first.
std::vector<std::string> form_texts(const Badge& badge) {
    std::vector<std::string> texts;
    for (const Line& form : badge.forms) {
        std::string text;
        for (const Span& span : form) {
            text += span.text;
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(SpreadBadge, TheInsideMarketInAFewWords) {
    struct Case {
        const char* name;
        std::optional<double> bid;
        std::optional<double> ask;
        std::vector<std::string> forms;
    };
    const double nan = std::nan("");
    // In the first case the mid is (218.37 + 218.38) / 2 = 218.375, and 0.01 / 218.375 is 0.46
    // basis points. Below 1 a tick is 0.0001, so 0.5000 to 0.5003 is 3 ticks.
    const Case cases[] = {
        {"one tick",
         218.37,
         218.38,
         {"mid 218.375 · 1 tick · 0.46 bps", "mid 218.375 · 1 tick", "mid 218.375"}},
        {"two ticks: no third decimal to show",
         218.37,
         218.39,
         {"mid 218.38 · 2 ticks · 0.92 bps", "mid 218.38 · 2 ticks", "mid 218.38"}},
        {"below 1: ticks of 0.0001",
         0.5000,
         0.5003,
         {"mid 0.50015 · 3 ticks · 6.00 bps", "mid 0.50015 · 3 ticks", "mid 0.50015"}},
        {"locked",
         10.00,
         10.00,
         {"mid 10.00 · 0 ticks · 0.00 bps", "mid 10.00 · 0 ticks", "mid 10.00"}},
        {"off the tick grid: one decimal more than a price, no more",
         10.00,
         10.015,
         {"mid 10.008 · 1.5 ticks · 14.99 bps", "mid 10.008 · 1.5 ticks", "mid 10.008"}},
        {"a mid at or below zero has no basis points",
         -0.0002,
         0.0002,
         {"mid 0.0000 · 4 ticks", "mid 0.0000"}},
        {"crossed", 10.02, 10.00, {"crossed"}},
        {"no asks", 10.00, std::nullopt, {}},
        {"no bids", std::nullopt, 10.00, {}},
        {"not finite", nan, 10.00, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(form_texts(spread_badge(c.bid, c.ask)), c.forms);
    }
}

TEST(SpreadBadge, NumbersWhiteAndWordsGray) {
    const Badge badge = spread_badge(10.00, 10.01);
    ASSERT_FALSE(badge.forms.empty());
    const Line& full = badge.forms.front();
    // The count is asserted first, as the checks below index up to the sixth span.
    ASSERT_EQ(full.size(), 6U);
    EXPECT_EQ(full[0].style, panel::GRAY);
    EXPECT_EQ(full[1].style, panel::WHITE);
    EXPECT_EQ(full[3].style, panel::WHITE);
    EXPECT_EQ(full[5].style, panel::WHITE);
    EXPECT_EQ(spread_badge(10.01, 10.00).forms.front().front().style, panel::YELLOW);
}

}  // namespace
}  // namespace bookwatch
