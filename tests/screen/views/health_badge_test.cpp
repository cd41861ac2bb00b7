// The health badge, the badges on a border and the data rate, on a fake
// clock: every time is an offset from T0.
#include "screen/views/health_badge.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "screen/views/rate_meter.hpp"

#include "screen_test_kit.hpp"
#include "support/buffer_test_kit.hpp"

namespace bookwatch {
namespace {

using namespace std::chrono_literals;
// A fixed point 1000 hours after the clock's epoch. The tests pass times in and never read the
// real clock, so results do not depend on when or how fast they run.
const SteadyTime T0 = SteadyTime(1000h);

// Joins the spans of each form, so a form compares as one string however it is split into spans.
// The order of the forms, longest first, is kept.
std::vector<std::string> texts(const Badge& badge) {
    std::vector<std::string> out;
    for (const Line& form : badge.forms) {
        std::string text;
        for (const Span& span : form) {
            text += span.text;
        }
        out.push_back(text);
    }
    return out;
}

// Looks at the first span of the longest form only. The badge needs at least one form with one
// span, since front() on an empty container is undefined.
Style style_of(const Badge& badge) {
    return badge.forms.front().front().style;
}

// Each case gives the link, the time and every form expected, so a missing or extra short form
// fails as well as a wrong text.
TEST(HealthBadge, ShowsTheLinkStateWithItsDetailsAndShorterForms) {
    struct Case {
        const char* name;
        LinkHealth link;
        SteadyTime now;
        std::vector<std::string> forms;
        Style style;
    };
    // Ages round down and retry times round up: 12.9 s without data reads 12s, while 5 s - 2.2 s =
    // 2.8 s to go reads 3s. The stale limit itself counts as stale, so 4999 ms is live and 5 s is
    // not. Once the retry time is reached the countdown gives way to "connecting". Without a
    // failure text there is one form fewer, as the form that drops the reason would repeat the
    // first.
    const Case cases[] = {
        {"live",
         {.connected = true, .last_data = T0, .rate = 1912.0},
         T0 + 200ms,
         {"● LIVE 1.9k/s", "● LIVE", "●"},
         GREEN},
        {"live, connected but nothing yet",
         {.connected = true, .last_data = T0},
         T0 + 4s,
         {"● LIVE 0/s", "● LIVE", "●"},
         GREEN},
        {"just under the stale limit",
         {.connected = true, .last_data = T0},
         T0 + 4999ms,
         {"● LIVE 0/s", "● LIVE", "●"},
         GREEN},
        {"stale at 5 s",
         {.connected = true, .last_data = T0},
         T0 + 5s,
         {"● STALE 5s", "● STALE", "●"},
         YELLOW},
        {"stale whole seconds",
         {.connected = true, .last_data = T0, .rate = 0.0},
         T0 + 12900ms,
         {"● STALE 12s", "● STALE", "●"},
         YELLOW},
        {"stale for minutes",
         {.connected = true, .last_data = T0},
         T0 + 185s,
         {"● STALE 3m05s", "● STALE", "●"},
         YELLOW},
        {"refused, retry counted up",
         {.failure = "refused", .retry_at = T0 + 5s},
         T0 + 2200ms,
         {"● DISCONNECTED · refused · retry 3s", "● DISCONNECTED · retry 3s", "● DISCONNECTED",
          "●"},
         RED},
        {"retry on the second",
         {.failure = "refused", .retry_at = T0 + 5s},
         T0 + 4s,
         {"● DISCONNECTED · refused · retry 1s", "● DISCONNECTED · retry 1s", "● DISCONNECTED",
          "●"},
         RED},
        {"retry time reached",
         {.failure = "declined 403", .retry_at = T0 + 5s},
         T0 + 5s,
         {"● DISCONNECTED · declined 403 · connecting", "● DISCONNECTED · connecting",
          "● DISCONNECTED", "●"},
         RED},
        {"first attempt", {}, T0, {"● DISCONNECTED · connecting", "● DISCONNECTED", "●"}, RED},
        {"disconnected keeps no rate or age",
         {.connected = false,
          .last_data = T0,
          .failure = "closed",
          .retry_at = T0 + 5s,
          .rate = 500.0},
         T0 + 60s,
         {"● DISCONNECTED · closed · connecting", "● DISCONNECTED · connecting", "● DISCONNECTED",
          "●"},
         RED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Badge badge = health_badge(c.link, c.now);
        EXPECT_EQ(texts(badge), c.forms);
        EXPECT_EQ(style_of(badge), c.style);
    }
}

// The text is the same kind of dot in either state, so the colour alone carries the meaning.
TEST(HealthBadge, TheLuldMarkIsGreenOnlyWhileConnected) {
    EXPECT_EQ(texts(luld_mark(true)), std::vector<std::string>{"LULD ●"});
    EXPECT_EQ(style_of(luld_mark(true)), GREEN);
    EXPECT_EQ(style_of(luld_mark(false)), RED);
}

TEST(HealthBadge, RatesAreShortAndNeverRead1000OfAUnit) {
    // The unit is chosen on the rounded value: 999.6 would round to 1000/s and so reads 1.0k/s,
    // and 999'500 becomes 1.0M/s instead of 1000k/s. One decimal is kept below ten of a unit: 9949
    // gives 9.9k/s, but 9951 would round to 10.0 and reads 10k/s. Negative rates read as zero.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0/s"},          {-3.0, "0/s"},           {0.4, "0/s"},        {0.6, "1/s"},
        {850.0, "850/s"},      {999.4, "999/s"},        {999.6, "1.0k/s"},   {1912.0, "1.9k/s"},
        {9949.0, "9.9k/s"},    {9951.0, "10k/s"},       {42'000.0, "42k/s"}, {999'499.0, "999k/s"},
        {999'500.0, "1.0M/s"}, {1'234'567.0, "1.2M/s"}, {12e6, "12M/s"},
    };
    for (const auto& [rate, text] : cases) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(rate_text(rate), text);
    }
    // NaN compares false with everything, so a test for rates below zero does not catch it by
    // itself.
    EXPECT_EQ(rate_text(std::nan("")), "0/s");
}

TEST(HealthBadge, AgesAreWholeUnits) {
    // Units are cut, not rounded: 59999 ms is still 59s. From a minute on, the second unit has two
    // digits, so 7500 s = 2 h + 300 s reads 2h05m. A negative age reads 0s.
    const std::pair<std::chrono::milliseconds, const char*> cases[] = {
        {-5ms, "0s"},      {5s, "5s"},       {59999ms, "59s"}, {60s, "1m00s"},
        {3599s, "59m59s"}, {3600s, "1h00m"}, {7500s, "2h05m"},
    };
    for (const auto& [age, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(age_text(age), text);
    }
}

// Makes one span per form, which is why the tests below can read a whole form from front().text.
// The forms are taken by value so that their strings can be moved out.
Badge badge_of(std::vector<std::string> forms) {
    Badge badge;
    for (std::string& form : forms) {
        badge.forms.push_back(Line{{std::move(form), RED}});
    }
    return badge;
}

TEST(BorderBadges, TheWidestBadgeShrinksFirstAndTheLastGoesWhenNothingFits) {
    const Badge health = badge_of({"● DISCONNECTED · refused · retry 3s", "● DISCONNECTED", "●"});
    const Badge luld = badge_of({"LULD ●"});
    struct Case {
        int width;
        std::vector<std::string> shown;
    };
    // " form " each, "─" between: 35 + 2 + 1 + 6 + 2 = 46 for the longest.
    const Case cases[] = {
        {46, {"● DISCONNECTED · refused · retry 3s", "LULD ●"}},
        {45, {"● DISCONNECTED", "LULD ●"}},
        {25, {"● DISCONNECTED", "LULD ●"}},
        {24, {"●", "LULD ●"}},
        {12, {"●", "LULD ●"}},
        {11, {"●"}},
        {3, {"●"}},
        {2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<std::string> shown;
        for (const Line& form : fit_badges({health, luld}, c.width)) {
            shown.push_back(form.front().text);
        }
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(BorderBadges, SitRightAlignedOnTheTopBorderAndLeaveTheTitleAlone) {
    struct Case {
        int width;
        std::string top;
    };
    // Corners, the 14-column title, one ─ after it and one before the right corner take 18
    // columns. At 40 that leaves 22, just enough for 13 + 1 + 8; at 39 the health badge has to
    // shrink, and the freed columns become border.
    const Case cases[] = {
        {42, "┌ ABAT L2 Book ─── ● LIVE 12/s ─ LULD ● ─┐"},
        {40, "┌ ABAT L2 Book ─ ● LIVE 12/s ─ LULD ● ─┐"},
        {39, "┌ ABAT L2 Book ───── ● LIVE ─ LULD ● ─┐"},
        {30, "┌ ABAT L2 Book ─ ● ─ LULD ● ─┐"},
        {22, "┌ ABAT L2 Book ── ● ─┐"},
        {20, "┌ ABAT L2 Book ────┐"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Buffer buffer(Rect{0, 0, c.width, 3});
        const Rect box{0, 0, c.width, 3};
        draw_box(buffer, box, " ABAT L2 Book ", GRAY, fg(Color::White));
        // 14 is the width of the title with its two spaces; it tells the badges where they must
        // stop.
        draw_border_badges(buffer, box, 14,
                           {health_badge({.connected = true, .last_data = T0, .rate = 12.0}, T0),
                            luld_mark(true)});
        EXPECT_EQ(buffer.lines()[0], c.top);
    }
}

TEST(BorderBadges, ColoursTheBadgesAndKeepsTheBorderGray) {
    Buffer buffer(Rect{0, 0, 40, 3});
    const Rect box{0, 0, 40, 3};
    draw_box(buffer, box, " ABAT L2 Book ", GRAY, fg(Color::White));
    // The LULD mark is the disconnected one here, so the two badges differ in colour. The spaces
    // around each badge stay gray like the border.
    draw_border_badges(
        buffer, box, 14,
        {health_badge({.connected = true, .last_data = T0, .rate = 12.0}, T0), luld_mark(false)});
    // "┌ ABAT L2 Book ─ ● LIVE 12/s ─ LULD ● ─┐"
    EXPECT_EQ(style_rows(buffer)[0], "gwwwwwwwwwwwwwwggnnnnnnnnnnngggrrrrrrggg");
}

TEST(RateMeter, CountsWhatCameInTheLastSecond) {
    struct Step {
        std::chrono::milliseconds at;
        std::uint64_t total;
        double rate;
    };
    // The steps build on each other and must stay in time order. At 2600 ms the sample of 2500 ms
    // is too young to be the anchor, so one new item since 1100 ms gives 1 / 1.5 s. At 2700 ms the
    // total falls from 301 to 50, which drops the old samples; the next rate is (60 - 50) / 0.1 s
    // = 100.
    const Step steps[] = {
        {0ms, 100, 0.0},      // first sample: nothing to compare with
        {100ms, 110, 100.0},  // in the first second, from the oldest
        {500ms, 150, 100.0},
        {1000ms, 300, 200.0},  // a second after the first
        {1100ms, 300, 190.0},  // anchor 100 ms: 190 in the last second
        {2500ms, 300, 0.0},    // nothing new for over a second
        // The anchor is the newest sample at least a second old: 1100 ms.
        {2600ms, 301, 1.0 / 1.5},
        {2700ms, 50, 0.0},  // the count went back: a new link
        {2800ms, 60, 100.0},
    };
    // One meter for all steps, since each rate depends on the samples before it.
    RateMeter meter;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        EXPECT_NEAR(meter.sample(step.total, T0 + step.at), step.rate, 1e-9);
    }
}

// More samples in a second than the meter keeps (frames drawn at once, one
// a millisecond): the rate is over the span the kept ones cover; a count
// that went back while the meter was full starts it again.
TEST(RateMeter, ManySamplesInASecondGiveTheRateOfTheSpanKept) {
    RateMeter meter;
    double rate = 0.0;
    // Three per millisecond makes 3000 a second over any span, so the expected rate does not
    // depend on how many samples are kept.
    for (std::uint64_t ms = 0; ms <= 2000; ++ms) {
        rate = meter.sample(ms * 3, T0 + std::chrono::milliseconds(ms));
    }
    EXPECT_NEAR(rate, 3000.0, 1e-6);
    // A new link while full: the count starts again.
    EXPECT_EQ(meter.sample(5, T0 + 2001ms), 0.0);
    // Measured from the restart: (105 - 5) / 0.1 s = 1000.
    EXPECT_NEAR(meter.sample(105, T0 + 2101ms), 1000.0, 1e-6);
}

}  // namespace
}  // namespace bookwatch
