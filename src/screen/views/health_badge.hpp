// The feed's health at a glance, on the ladder box's top border: green
// "● LIVE 1.9k/s" while data flows, yellow "● STALE 12s" when a connected
// feed has sent no data for a while, red "● DISCONNECTED · refused · retry 3s"
// with the last failure and a countdown to the next attempt. Pure: the clock
// is an argument.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/steady_time.hpp"
#include "feed/wire/link_health.hpp"
#include "screen/toolkit/border_badges.hpp"

namespace bookwatch {

// A connected feed with no data message for this long is stale.
inline constexpr std::chrono::seconds STALE_AFTER{5};

Badge health_badge(const LinkHealth& link, SteadyTime now);
// The same written over `badge` in place (set_forms).
void health_badge(const LinkHealth& link, SteadyTime now, Badge& badge);

// The LULD link's own mark: "LULD ●", green while connected, red otherwise.
Badge luld_mark(bool connected);
void luld_mark(bool connected, Badge& badge);

// "0/s", "850/s", "1.9k/s", "42k/s", "1.2M/s".
std::string rate_text(double per_second);

// Whole seconds, as a stale feed's age: "12s", "3m05s", "2h05m".
std::string age_text(std::chrono::steady_clock::duration age);

}  // namespace bookwatch
