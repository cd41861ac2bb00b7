// Which records of a recording one replaying connection is sent: the text
// messages of its endpoint's feed, recorded while the recording was at one of
// the symbols the connection subscribed to. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "session/recording_lines.hpp"

namespace bookwatch {

// Symbols one replaying connection may subscribe to, as the live endpoints.
inline constexpr std::size_t MAX_REPLAY_SYMBOLS = 64;

struct ReplaySelection {
    RecordedFeed feed = RecordedFeed::L2;
    // Upper-cased, in subscribe order.
    std::vector<std::string> symbols;
    // The symbol the recording is at, upper-cased: the first line's, then
    // each switch's.
    std::string current;
};

// A selection at the start of a recording whose first line names `symbol`.
ReplaySelection start_selection(RecordedFeed feed, std::string_view symbol);

// Back at the recording's start: its first line's symbol again.
void restart_selection(ReplaySelection& selection, std::string_view symbol);

enum class SymbolAdded : std::uint8_t { Added, Known, TooMany };

// A subscription, upper-cased.
SymbolAdded add_symbol(ReplaySelection& selection, std::string_view symbol);

// Takes in the recording's next record: a symbol switch moves `current`.
// True when the record is a message the connection is sent. Recorded
// connection events are never sent: the replaying connection stands for
// the recorded one, and a recorded drop is not made a real one.
bool take_record(ReplaySelection& selection, const RecordedEntry& entry);

}  // namespace bookwatch
