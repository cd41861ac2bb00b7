// What one LULD connection is sent: the bands of each subscribed symbol once
// a second, and a Ping every few seconds. Pure: the caller ticks it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "feed/wire/luld_wire.hpp"

namespace bookwatch {

// The bands lie this fraction above and below the symbol's start price.
inline constexpr double LULD_BAND_FRACTION = 0.05;
inline constexpr std::uint64_t LULD_PING_TICKS = 5;
inline constexpr std::size_t MAX_LULD_SYMBOLS = 64;

// A "Luld" message: the symbol rides along inside "data".
struct LuldNote {
    std::string symbol;
    LuldBands bands;
    friend bool operator==(const LuldNote&, const LuldNote&) = default;
};

using LuldSimMessage = std::variant<LuldNote, PingMessage>;

struct LuldSession {
    std::vector<std::string> symbols;
    std::uint64_t ticks = 0;
};

// The symbol's bands: its start price plus and minus LULD_BAND_FRACTION,
// on the 0.01 grid.
LuldBands luld_bands_for(std::string_view symbol);

// The symbol's bands at once; nothing when the session already serves
// MAX_LULD_SYMBOLS other symbols.
std::optional<std::vector<LuldSimMessage>> subscribe_luld(LuldSession& session,
                                                          std::string_view symbol);

// One second: the bands of every symbol, and a Ping every LULD_PING_TICKS.
// Nothing while no symbol is served.
std::vector<LuldSimMessage> tick_luld(LuldSession& session);

}  // namespace bookwatch
