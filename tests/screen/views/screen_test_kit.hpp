// Reading a rendered screen in tests: the text of each row and, one letter
// per cell, the style of each row, so that a whole screen is compared at
// once and a span that moves by one cell shows.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/style.hpp"
#include "screen/toolkit/widgets.hpp"
#include "screen/views/frame_data.hpp"
#include "support/buffer_test_kit.hpp"

namespace bookwatch {

// The colours the screens are expected to use, written out here rather than
// taken from the screens' own code.
inline constexpr Style GRAY = fg(Color::Gray);
inline constexpr Style WHITE = fg(Color::White);
inline constexpr Style GREEN = fg(Color::Green);
inline constexpr Style RED = fg(Color::Red);
inline constexpr Style CYAN = fg(Color::Cyan);
inline constexpr Style MAGENTA = fg(Color::Magenta);
inline constexpr Style YELLOW = fg(Color::Yellow);

// '.' default, 'g' gray, 'T' white bold (titles), 'w' white, 'n' green,
// 'r' red, 'c' cyan, 'm' magenta, 'y' yellow; '?' anything else.
inline char style_letter(Style style) {
    struct Letter {
        Style style;
        char letter;
    };
    static constexpr Letter LETTERS[] = {
        {Style{}, '.'},          {fg(Color::Gray), 'g'},    {bold(Color::White), 'T'},
        {fg(Color::White), 'w'}, {fg(Color::Green), 'n'},   {fg(Color::Red), 'r'},
        {fg(Color::Cyan), 'c'},  {fg(Color::Magenta), 'm'}, {fg(Color::Yellow), 'y'},
    };
    for (const Letter& entry : LETTERS) {
        if (entry.style == style) {
            return entry.letter;
        }
    }
    return '?';
}

inline std::vector<std::string> style_rows(const Buffer& buffer) {
    const Rect area = buffer.area();
    std::vector<std::string> rows;
    for (int y = area.y; y < area.bottom(); ++y) {
        std::string row;
        for (int x = area.x; x < area.right(); ++x) {
            row += style_letter(buffer.at(x, y).style);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The symbols of row y from column x_begin up to x_end.
inline std::string row_text(const Buffer& buffer, int y, int x_begin, int x_end) {
    std::string text;
    for (int x = x_begin; x < x_end; ++x) {
        text += buffer.at(x, y).symbol;
    }
    return text;
}

// One expected screen row: its text and the style letter of each cell.
struct ScreenRow {
    std::string text;
    std::string styles;
};

inline void expect_screen(const Buffer& buffer, const std::vector<ScreenRow>& rows) {
    std::vector<std::string> texts;
    std::vector<std::string> styles;
    for (const ScreenRow& row : rows) {
        texts.push_back(row.text);
        styles.push_back(row.styles);
    }
    EXPECT_EQ(buffer.lines(), texts);
    EXPECT_EQ(style_rows(buffer), styles);
}

// The text of each line, spans joined.
inline std::vector<std::string> line_texts(const std::vector<Line>& lines) {
    std::vector<std::string> texts;
    for (const Line& line : lines) {
        std::string text;
        for (const Span& span : line) {
            text += span.text;
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << '{' << r.x << ", " << r.y << ", " << r.width << ", " << r.height << '}';
}

inline void PrintTo(const Span& span, std::ostream* os) {
    *os << '{' << '"' << span.text << "\" " << color_name(span.style.fg)
        << (span.style.bold ? " bold" : "") << '}';
}

// A frame's tape as read_frame copies it: every trade of `tape`, with the
// median for the trade detail.
inline RecentTrades all_trades(const TradeTape& tape) {
    return recent_trades(tape, TRADE_TAPE_CAPACITY, true);
}

// Connected, empty book, everything optional off.
inline FrameData frame_of() {
    return FrameData{
        .symbol = "AAPL",
        .book_has_rows = false,
        .display_depth = 10,
        .update_count = 0,
        .spread = std::nullopt,
        .best_bid = std::nullopt,
        .best_ask = std::nullopt,
        .bids = {},
        .asks = {},
        .stats = {},
        .trade_tape = {},
        .total_volume = 0.0,
        .vwap = 0.0,
        .limit_up = 0.0,
        .limit_down = 0.0,
        .contract = std::nullopt,
        .luld_connected = false,
        .luld_enabled = false,
        .chart_enabled = false,
        .price_history = {},
        .l2_link = LinkHealth{.connected = true},
    };
}

// The market lines of a full screen: volume and VWAP, LULD on and connected
// with its bands.
inline void set_market_lines(FrameData& frame) {
    frame.total_volume = 2'500'000.0;
    frame.vwap = 189.4567;
    frame.luld_enabled = true;
    frame.luld_connected = true;
    frame.limit_up = 208.45;
    frame.limit_down = 170.55;
}

}  // namespace bookwatch
