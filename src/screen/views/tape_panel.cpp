#include "screen/views/tape_panel.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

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

std::string rule_text() {
    std::string out = " ";
    out.reserve(1 + RULE_WIDTH * 3);
    for (std::size_t i = 0; i < RULE_WIDTH; ++i) {
        out += "─";
    }
    return out;
}

}  // namespace

std::size_t tape_row_count(int panel_height) {
    return panel_height < HEADING_ROWS ? 0 : static_cast<std::size_t>(panel_height - HEADING_ROWS);
}

std::vector<Line> tape_lines(const RecentTrades& trades, std::size_t rows, bool detail, int width) {
    const std::size_t shown = std::min(rows, trades.rows.size());
    // Large prints against the median of the whole tape; none while the
    // median is not positive.
    std::optional<std::int64_t> large;
    if (const std::int64_t median = detail ? trades.median_size : 0; median > 0) {
        constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
        large = median <= most / LARGE_PRINT_FACTOR ? median * LARGE_PRINT_FACTOR : most;
    }
    std::vector<Line> lines;
    lines.reserve(2 + shown);
    lines.push_back({{" Time     Price     Size    Exch", GRAY}});
    lines.push_back({{rule_text(), GRAY}});
    for (std::size_t k = 0; k < shown; ++k) {
        const Trade& trade = trades.rows[k].trade;
        Style style = direction_style(trades.rows[k].direction);
        if (large && trade.size >= *large) {
            style.bold = true;
        }
        Line line;
        int used = 0;
        // The time, price and size whole or not at all; the exchange and the
        // mark may be cut at the edge.
        for (std::string number :
             {" " + trade.time,
              fmt::format(" {:>{}}", price_text(trade.price, TAPE_PRICE_WIDTH), TAPE_PRICE_WIDTH),
              fmt::format(" {:>{}}", size_text(trade.size, TAPE_SIZE_WIDTH), TAPE_SIZE_WIDTH)}) {
            used += display_width(number);
            if (used > width) {
                break;
            }
            line.push_back({std::move(number), style});
        }
        if (used > width) {
            lines.push_back(std::move(line));
            continue;
        }
        line.push_back({"  " + trade.exchange, GRAY});
        if (detail && trade.aggressor != Aggressor::Unknown) {
            const bool buyer = trade.aggressor == Aggressor::Buyer;
            line.push_back({buyer ? " ▲" : " ▼", buyer ? GREEN : RED});
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void draw_tape_panel(Buffer& buffer, Rect area, const RecentTrades& trades, bool detail) {
    clear_rect(buffer, area);
    const Rect inside = draw_panel_box(buffer, area, " T&S ");
    draw_paragraph(buffer, inside,
                   tape_lines(trades, tape_row_count(area.height), detail, inside.width));
}

}  // namespace bookwatch
