/*
 * Builds the time-and-sales rows and draws them in their box. draw_tape_panel takes the number of
 * trades from the panel's height and the width from inside the box, and tape_rows writes the
 * heading, the rule and one row per trade into a TextRows that the caller may keep for the next
 * draw. Without `detail`, large prints are not bold and the buyer and seller marks are left out.
 */
#include "screen/views/tape_panel.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "screen/toolkit/number_format.hpp"
#include "screen/toolkit/panel.hpp"
#include "screen/toolkit/text_width.hpp"

namespace bookwatch {
namespace {

using namespace panel;

constexpr int HEADING_ROWS = 5;
constexpr std::size_t RULE_WIDTH = 33;

Style direction_style(TradeDirection direction) {
    switch (direction) {
        case TradeDirection::Up:
            return GREEN;
        case TradeDirection::Down:
            return RED;
        case TradeDirection::Neutral:
            break;
    }
    return WHITE;
}

}  // namespace

std::size_t tape_row_count(int panel_height) {
    // The test comes first because a negative difference cast to size_t would be a huge count. A
    // panel of 12 rows shows 7 trades.
    return panel_height < HEADING_ROWS ? 0 : static_cast<std::size_t>(panel_height - HEADING_ROWS);
}

std::vector<Line> tape_lines(const RecentTrades& trades, std::size_t rows, bool detail, int width) {
    TextRows text;
    tape_rows(trades, rows, detail, width, text);
    return text.lines();
}

void tape_rows(const RecentTrades& trades, std::size_t rows, bool detail, int width,
               TextRows& text) {
    text.clear();
    const std::size_t shown = std::min(rows, trades.rows.size());
    // Large prints against the median of the whole tape; none while the
    // median is not positive.
    std::optional<std::int64_t> large;
    if (const std::int64_t median = detail ? trades.median_size : 0; median > 0) {
        constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
        // The division checks beforehand that the product fits in 64 bits; a median too large for
        // that sets the threshold to the greatest value instead of overflowing.
        large = median <= most / LARGE_PRINT_FACTOR ? median * LARGE_PRINT_FACTOR : most;
    }
    text.line().span(GRAY).append(" Time     Price     Size    Exch");
    text.line().span(GRAY).append(" ").repeat("─", RULE_WIDTH);
    for (std::size_t k = 0; k < shown; ++k) {
        const Trade& trade = trades.rows[k].trade;
        Style style = direction_style(trades.rows[k].direction);
        if (large && trade.size >= *large) {
            style.bold = true;
        }
        text.line();
        // The time, price and size whole or not at all; the exchange and the
        // mark may be cut at the edge.
        int used = 0;
        // `used` counts the columns taken so far, each field with the space before it: a time of 8
        // columns takes 9. The first field that does not fit ends the chain of || below, so a size
        // never appears without its price.
        const auto field = [&](std::string_view value, int columns) {
            used += 1 + std::max(display_width(value), columns);
            if (used > width) {
                return false;
            }
            text.span(style).append(" ").append_right(value, columns);
            return true;
        };
        if (!field(trade.time, 0) ||
            !field(price_text(trade.price, TAPE_PRICE_WIDTH), TAPE_PRICE_WIDTH) ||
            !field(size_text(trade.size, TAPE_SIZE_WIDTH), TAPE_SIZE_WIDTH)) {
            continue;
        }
        text.span(GRAY).append("  ").append(trade.exchange);
        if (detail && trade.aggressor != Aggressor::Unknown) {
            const bool buyer = trade.aggressor == Aggressor::Buyer;
            text.span(buyer ? GREEN : RED).append(buyer ? " ▲" : " ▼");
        }
    }
}

void draw_tape_panel(Buffer& buffer, Rect area, const RecentTrades& trades, bool detail) {
    TextRows text;
    draw_tape_panel(buffer, area, trades, detail, text);
}

void draw_tape_panel(Buffer& buffer, Rect area, const RecentTrades& trades, bool detail,
                     TextRows& text) {
    // Clearing comes before the box and the rows, since new rows may be fewer or shorter than
    // those already in the buffer and would leave parts of them showing.
    clear_rect(buffer, area);
    const Rect inside = draw_panel_box(buffer, area, " T&S ");
    tape_rows(trades, tape_row_count(area.height), detail, inside.width, text);
    draw_paragraph(buffer, inside, text);
}

}  // namespace bookwatch
