/*
 * Decides record by record whether a replaying connection gets a message. Symbol records move
 * `current`, and later text records are judged against it, so records must be passed in file
 * order. Symbols are upper-cased on every way in, which lets plain comparison match them.
 */
#include "apps/bookwatch-sim/replay_selection.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace bookwatch {

ReplaySelection start_selection(RecordedFeed feed, std::string_view symbol) {
    ReplaySelection selection;
    selection.feed = feed;
    selection.current = to_upper(symbol);
    return selection;
}

void restart_selection(ReplaySelection& selection, std::string_view symbol) {
    selection.current = to_upper(symbol);
}

SymbolAdded add_symbol(ReplaySelection& selection, std::string_view symbol) {
    std::string upper = to_upper(symbol);
    if (std::find(selection.symbols.begin(), selection.symbols.end(), upper) !=
        selection.symbols.end()) {
        return SymbolAdded::Known;
    }
    // Checked after the search, so with 64 symbols held a repeated one is still Known, not
    // TooMany.
    if (selection.symbols.size() >= MAX_REPLAY_SYMBOLS) {
        return SymbolAdded::TooMany;
    }
    selection.symbols.push_back(std::move(upper));
    return SymbolAdded::Added;
}

bool take_record(ReplaySelection& selection, const RecordedEntry& entry) {
    switch (entry.kind) {
        case RecordKind::Symbol:
            selection.current = to_upper(entry.payload);
            return false;
        case RecordKind::Connected:
        case RecordKind::Disconnected:
            return false;
        case RecordKind::Text:
            break;
    }
    // An empty subscription list matches nothing.
    return entry.feed == selection.feed &&
           std::find(selection.symbols.begin(), selection.symbols.end(), selection.current) !=
               selection.symbols.end();
}

}  // namespace bookwatch
