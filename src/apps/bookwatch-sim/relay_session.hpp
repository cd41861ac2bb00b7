// What one L2 relay connection is sent: the markets of the symbols it
// subscribed to, stepped in turn, with the relay's Ping, Status and periodic
// snapshots in between. Pure: the session counts steps, and `rate` steps make
// one second of the session's clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/bookwatch-sim/market_model.hpp"

namespace bookwatch {

inline constexpr std::uint64_t PING_INTERVAL_SECONDS = 5;
inline constexpr std::uint64_t STATUS_INTERVAL_SECONDS = 30;
inline constexpr std::uint64_t SNAPSHOT_INTERVAL_SECONDS = 60;
// Symbols one connection may have served at once.
inline constexpr std::size_t MAX_SESSION_SYMBOLS = 64;
// 09:30:00, the clock of repeatable runs.
inline constexpr std::uint32_t MARKET_OPEN_SECONDS = 9 * 3600 + 30 * 60;

struct RelaySessionConfig {
    std::uint64_t seed = 0;
    std::uint32_t rate = 20;  // steps (depth messages) per second, at least 1
    std::uint32_t clock_start = MARKET_OPEN_SECONDS;  // seconds after midnight
};

struct RelaySession {
    RelaySessionConfig config;
    std::vector<Market> markets;
    std::uint64_t steps = 0;
};

// What answers a subscribe: a snapshot of the symbol's book, its contract
// details, its last trade with the totals (a new market opens with a print,
// so that a viewer's first screen has a tape) and a status note. A symbol already served gets them
// again from its running market. Nothing when the session already serves MAX_SESSION_SYMBOLS other
// symbols.
std::optional<std::vector<SimMessage>> subscribe_symbol(RelaySession& session,
                                                        std::string_view symbol);

// One step of one market (round robin over the symbols, in subscribe
// order), then the Ping, status notes and snapshots that fall due. Nothing
// while no symbol is served.
void step_session(RelaySession& session, std::vector<SimMessage>& out);

// The session's clock at its current step, "HH:MM:SS", wrapping at midnight.
std::string session_time(const RelaySession& session);

// "HH:MM:SS" of a count of seconds after midnight (taken modulo one day).
std::string clock_text(std::uint64_t seconds);

}  // namespace bookwatch
