// The main screen: the ladder box on the left (status lines, the bid and ask
// ladder with size bars and venue rows, key hints) and the time-and-sales
// panel and price chart on the right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "book/market_stats.hpp"
#include "book/order_book.hpp"
#include "feed/wire/feed_records.hpp"
#include "screen/toolkit/border_badges.hpp"
#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/rect.hpp"
#include "screen/toolkit/widgets.hpp"
#include "screen/views/chart_panel.hpp"
#include "screen/views/frame_data.hpp"

namespace bookwatch {

// A full size bar is this many cells.
inline constexpr std::size_t BAR_WIDTH = 10;

// The size that fills a whole bar: the largest size on either side, or 1
// when there is none of 2 or more.
std::int64_t bar_scale(const std::vector<PriceLevel>& bids, const std::vector<PriceLevel>& asks);

// Cells of the bar of a level: ceil(size / scale × 10), so any positive size
// shows at least one cell; 0 for a size of 0 or less.
std::size_t bar_cells(std::int64_t size, std::int64_t scale);

// Single lines of the ladder box, each present under the conditions that
// ladder_lines applies.
Line status_line(const FrameData& frame);
Line contract_line(const ContractInfo& contract);
Line stats_line(const StatsSnapshot& stats);
Line volume_line(double total_volume, double vwap);
Line luld_line(double limit_up, double limit_down, bool luld_connected);

// The whole content of the ladder box, top to bottom.
std::vector<Line> ladder_lines(const FrameData& frame);
// The same into `rows`, cleared first.
void ladder_rows(const FrameData& frame, TextRows& rows);

// The ladder box's rect (see main_layout); empty on a screen too small for
// the main screen.
Rect ladder_box_area(Rect area);

// The most venue rows one level can show on a screen of `area`: the ladder
// box's inner height, below which every line is cut.
std::size_t venue_rows_room(Rect area);

// The most trade rows the time-and-sales panel shows on a screen of `area`:
// those of the whole right column, which it has while the chart is off; 0
// without a right column.
std::size_t tape_rows_room(Rect area);

// Draws every cell of `area`: the ladder box on the left and, where
// main_layout leaves a right column, the time-and-sales panel there, below
// the price chart when the chart is on. A screen too small for that shows
// only the line of too_small_text, centred.
void draw_main_screen(Buffer& buffer, Rect area, const FrameData& frame);

// The same with the badges on the ladder box's top border taken from `live`:
// a paused screen keeps the content of `frame` while the feed's health, the
// recording and the LULD link go on telling how they are now.
void draw_main_screen(Buffer& buffer, Rect area, const FrameData& frame, const FrameData& live);

// What the main screen last drew into a buffer that is drawn into frame
// after frame (the terminal loop's), so that a frame draws only the panels
// whose inputs changed: the cells of the others are already there.
struct ScreenMemory {
    // Whether the buffer holds a main screen of `area` drawn from `shown`
    // and nothing over it; when not, the next frame draws every panel.
    bool valid = false;
    Rect area;
    FrameData shown;
    // Levels the copy's ladders left over, for when they grow again.
    std::vector<PriceLevel> spare_levels;
    // The panels' lines, written again in place when a panel is drawn; the
    // ladder box's lines drawn before, whose rows that stay the same are
    // not drawn again.
    TextRows ladder;
    TextRows ladder_before;
    TextRows tape;
    // The ladder box's badges, written again in place each time.
    std::vector<Badge> top_badges;
    std::vector<Badge> bottom_badges;
    ChartScratch chart;
};

// draw_main_screen into a buffer that holds what `memory` says: the top
// border's badges always, every other panel only when what it shows of
// `frame` (or its rect) changed. The buffer ends as draw_main_screen would
// leave it.
void draw_main_screen(Buffer& buffer, Rect area, const FrameData& frame, const FrameData& live,
                      ScreenMemory& memory);

}  // namespace bookwatch
