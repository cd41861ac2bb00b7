/*
 * Answers an LULD connection with price bands worked out afresh from the symbol for each message;
 * the session keeps only the subscribed names and a tick count that spaces the Pings.
 */
#include "apps/bookwatch-sim/luld_session.hpp"

#include <algorithm>
#include <cmath>

#include "apps/bookwatch-sim/symbol_profile.hpp"

namespace bookwatch {

LuldBands luld_bands_for(std::string_view symbol) {
    const auto reference = static_cast<double>(start_price_ticks(symbol));
    // Rounding happens in whole ticks: a start of 101 gives 106.05 and 95.95, so bands at 106 and
    // 96.
    return {tick_price(std::llround(reference * (1.0 + LULD_BAND_FRACTION))),
            tick_price(std::llround(reference * (1.0 - LULD_BAND_FRACTION)))};
}

std::optional<std::vector<LuldSimMessage>> subscribe_luld(LuldSession& session,
                                                          std::string_view symbol) {
    // A name already served skips the limit, so it is answered even in a full session.
    if (std::find(session.symbols.begin(), session.symbols.end(), symbol) ==
        session.symbols.end()) {
        if (session.symbols.size() >= MAX_LULD_SYMBOLS) {
            return std::nullopt;
        }
        session.symbols.emplace_back(symbol);
    }
    return std::vector<LuldSimMessage>{LuldNote{std::string(symbol), luld_bands_for(symbol)}};
}

std::vector<LuldSimMessage> tick_luld(LuldSession& session) {
    std::vector<LuldSimMessage> out;
    if (session.symbols.empty()) {
        return out;
    }
    ++session.ticks;
    for (const std::string& symbol : session.symbols) {
        out.emplace_back(LuldNote{symbol, luld_bands_for(symbol)});
    }
    if (session.ticks % LULD_PING_TICKS == 0) {
        out.emplace_back(PingMessage{});
    }
    return out;
}

}  // namespace bookwatch
