/*
 * Chooses the colour and wording of the link badges from a link's state and the time passed in.
 * The checks go from worst to best: not connected, then stale, then live. For the health badge
 * set_forms gets several wordings, from the fullest down to a bare dot. The functions that return
 * a Badge fill a new one through their in-place overloads.
 */
#include "screen/views/health_badge.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "screen/toolkit/panel.hpp"

namespace bookwatch {
namespace {

constexpr std::string_view DOT = "●";
constexpr std::string_view SEPARATOR = " · ";

// "retry 3s" while the pause runs (whole seconds, rounded up, so it never
// reads 0 before the attempt starts); "connecting" once the attempt is under
// way or before the first one.
std::string next_attempt_text(const LinkHealth& link, SteadyTime now) {
    if (!link.retry_at || *link.retry_at <= now) {
        return "connecting";
    }
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(*link.retry_at - now).count();
    return fmt::format("retry {}s", (left + 999) / 1000);
}

void disconnected_badge(const LinkHealth& link, SteadyTime now, Badge& badge) {
    const std::string head = fmt::format("{} DISCONNECTED", DOT);
    const std::string next = next_attempt_text(link, now);
    const std::string with_failure =
        link.failure.empty()
            ? std::string()
            : fmt::format("{}{}{}{}{}", head, SEPARATOR, link.failure, SEPARATOR, next);
    const std::string with_next = fmt::format("{}{}{}", head, SEPARATOR, next);
    // The array holds views, so the texts behind them are named locals that outlive the set_forms
    // call.
    const std::string_view forms[] = {with_failure, with_next, head, DOT};
    // Without a failure to tell, the form that tells it is left out.
    const std::span<const std::string_view> shown(forms);
    set_forms(badge, link.failure.empty() ? shown.subspan(1) : shown, panel::RED);
}

}  // namespace

Badge health_badge(const LinkHealth& link, SteadyTime now) {
    Badge badge;
    health_badge(link, now, badge);
    return badge;
}

void health_badge(const LinkHealth& link, SteadyTime now, Badge& badge) {
    if (!link.connected) {
        disconnected_badge(link, now, badge);
        return;
    }
    // A silence of exactly STALE_AFTER already counts as stale. A connected link that has no
    // last_data yet is not stale and shows as live.
    if (link.last_data && now - *link.last_data >= STALE_AFTER) {
        set_forms(badge,
                  {fmt::format("{} STALE {}", DOT, age_text(now - *link.last_data)),
                   fmt::format("{} STALE", DOT), DOT},
                  panel::YELLOW);
        return;
    }
    set_forms(
        badge,
        {fmt::format("{} LIVE {}", DOT, rate_text(link.rate)), fmt::format("{} LIVE", DOT), DOT},
        panel::GREEN);
}

Badge luld_mark(bool connected) {
    Badge badge;
    luld_mark(connected, badge);
    return badge;
}

void luld_mark(bool connected, Badge& badge) {
    set_forms(badge, {"LULD ●"}, connected ? panel::GREEN : panel::RED);
}

std::string rate_text(double per_second) {
    // Written as a negated comparison so that NaN ends up here too, along with zero and negative
    // rates.
    if (!(per_second > 0.0)) {
        return "0/s";
    }
    // Rounding comes before the unit is chosen: 999.6 becomes 1000 and reads "1.0k/s", not
    // "1000/s".
    const double rounded = std::round(per_second);
    if (rounded < 1000.0) {
        return fmt::format("{:.0f}/s", rounded);
    }
    // Each unit from where its own rounding stops reading "1000".
    if (rounded < 9'950.0) {
        return fmt::format("{:.1f}k/s", rounded / 1e3);
    }
    // 999,499 still reads "999k/s"; from 999,500 on it is "1.0M/s".
    if (rounded < 999'500.0) {
        return fmt::format("{:.0f}k/s", rounded / 1e3);
    }
    if (rounded < 9'950'000.0) {
        return fmt::format("{:.1f}M/s", rounded / 1e6);
    }
    return fmt::format("{:.0f}M/s", rounded / 1e6);
}

std::string age_text(std::chrono::steady_clock::duration age) {
    using namespace std::chrono;
    // Fractions are cut off, so 59.9 seconds read "59s". A negative age falls into the first
    // branch and reads "0s".
    const auto seconds = duration_cast<std::chrono::seconds>(age).count();
    if (seconds < 60) {
        return fmt::format("{}s", seconds < 0 ? 0 : seconds);
    }
    if (seconds < 3600) {
        return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
    }
    // The remainder of the hour is taken first, then its minutes: 7,500 seconds leave 300, which
    // gives "2h05m".
    return fmt::format("{}h{:02}m", seconds / 3600, seconds % 3600 / 60);
}

}  // namespace bookwatch
