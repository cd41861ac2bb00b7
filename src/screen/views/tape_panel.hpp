// The time-and-sales panel: the newest trades first, coloured by direction.
#pragma once

#include <cstddef>
#include <vector>

#include "book/trade_tape.hpp"
#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/rect.hpp"
#include "screen/toolkit/widgets.hpp"

namespace bookwatch {

// A trade row's fields: the time as the relay writes it ("09:30:01"), the
// price and the size, each after a space, then the exchange after two. A
// price or size too wide for its field takes a compact form.
inline constexpr int TAPE_TIME_WIDTH = 8;
inline constexpr int TAPE_PRICE_WIDTH = 8;
inline constexpr int TAPE_SIZE_WIDTH = 7;
// The columns that a row's time, price and size take.
inline constexpr int TAPE_NUMBERS_WIDTH = 3 + TAPE_TIME_WIDTH + TAPE_PRICE_WIDTH + TAPE_SIZE_WIDTH;

// Trade rows a panel of `panel_height` rows shows: its height less the
// border, the two heading lines and one spare row; 0 below that.
std::size_t tape_row_count(int panel_height);

// The two heading lines and then up to `rows` trades, newest first. With
// `detail`, a mark after the exchange for a print that lifted the offer (▲)
// or hit the bid (▼), and prints of LARGE_PRINT_FACTOR times the tape's
// median size or more in bold. In `width` columns a trade's time, price and
// size show whole or not at all: a number cut short would read as another.
std::vector<Line> tape_lines(const RecentTrades& trades, std::size_t rows, bool detail, int width);
// The same into `text`, cleared first.
void tape_rows(const RecentTrades& trades, std::size_t rows, bool detail, int width,
               TextRows& text);

void draw_tape_panel(Buffer& buffer, Rect area, const RecentTrades& trades, bool detail);
// The same, its lines written into `text`.
void draw_tape_panel(Buffer& buffer, Rect area, const RecentTrades& trades, bool detail,
                     TextRows& text);

}  // namespace bookwatch
