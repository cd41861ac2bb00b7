// How the trader has the screen set for this symbol: the ladder's views, the
// venue rows, the pause and the tape's detail. Kept by the terminal loop,
// changed by keys, and back to these defaults with each symbol switch.
#pragma once

namespace bookwatch {

struct ViewOptions {
    bool cumulative = false;    // ladder sizes as running totals from the best level
    int grouping = 1;           // ticks per price bucket; 1 is no grouping
    bool venue_rows = true;     // the rows of a level's venues
    bool paused = false;        // the screen frozen, the data still applied behind it
    bool trade_detail = false;  // aggressor marks and large prints in the tape
    friend bool operator==(const ViewOptions&, const ViewOptions&) = default;
};

}  // namespace bookwatch
