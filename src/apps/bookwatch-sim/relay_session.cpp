/*
 * Serves several simulated markets over one relay connection. subscribe_symbol opens or finds a
 * market and returns its current state; step_session then advances one market per call and adds
 * the periodic messages. Time is counted in steps, config.rate of them to a second, so trade times
 * and intervals follow from session.steps and not from a real clock.
 */
#include "apps/bookwatch-sim/relay_session.hpp"

#include <algorithm>
#include <cstdio>

#include "apps/bookwatch-sim/symbol_profile.hpp"

namespace bookwatch {
namespace {

// At rate 10 an interval of 5 seconds is due every 50 steps. Zero steps would count as due, so
// step_session increments before asking.
bool due(const RelaySession& session, std::uint64_t interval_seconds) {
    return session.steps % (interval_seconds * session.config.rate) == 0;
}

}  // namespace

std::optional<std::vector<SimMessage>> subscribe_symbol(RelaySession& session,
                                                        std::string_view symbol) {
    // Subscribing again resends the market's present state without restarting it, and works even
    // at the symbol limit.
    auto market = std::find_if(session.markets.begin(), session.markets.end(),
                               [symbol](const Market& m) { return m.symbol == symbol; });
    if (market == session.markets.end()) {
        if (session.markets.size() >= MAX_SESSION_SYMBOLS) {
            return std::nullopt;
        }
        session.markets.push_back(open_market(std::string(symbol), session.config.seed));
        // push_back may reallocate, so the iterator is taken afresh.
        market = session.markets.end() - 1;
        open_trading(*market, session_time(session));
    }
    std::vector<SimMessage> out;
    out.emplace_back(market_snapshot(*market));
    out.emplace_back(contract_profile(symbol));
    append_last_trade(*market, out);
    out.emplace_back(StatusNote{std::string(symbol), "subscribed"});
    return out;
}

void step_session(RelaySession& session, std::vector<SimMessage>& out) {
    if (session.markets.empty()) {
        return;
    }
    // Markets take turns, so the rate is shared: three markets at rate 30 get ten steps a second
    // each.
    Market& market = session.markets[session.steps % session.markets.size()];
    step_market(market, session_time(session), out);
    ++session.steps;
    if (due(session, PING_INTERVAL_SECONDS)) {
        out.emplace_back(PingMessage{});
    }
    if (due(session, STATUS_INTERVAL_SECONDS)) {
        for (const Market& served : session.markets) {
            out.emplace_back(StatusNote{served.symbol, "streaming"});
        }
    }
    if (due(session, SNAPSHOT_INTERVAL_SECONDS)) {
        for (const Market& served : session.markets) {
            out.emplace_back(market_snapshot(served));
        }
    }
}

std::string session_time(const RelaySession& session) {
    return clock_text(session.config.clock_start + session.steps / session.config.rate);
}

std::string clock_text(std::uint64_t seconds) {
    constexpr std::uint64_t SECONDS_PER_DAY = 86'400;
    // Wraps at midnight: 86400 gives 00:00:00, and 34202 gives 09:30:02.
    seconds %= SECONDS_PER_DAY;
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    return text;
}

}  // namespace bookwatch
