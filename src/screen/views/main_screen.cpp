#include "screen/views/main_screen.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "screen/toolkit/border_badges.hpp"
#include "screen/toolkit/number_format.hpp"
#include "screen/toolkit/panel.hpp"
#include "screen/toolkit/style.hpp"
#include "screen/toolkit/text_width.hpp"
#include "screen/views/chart_panel.hpp"
#include "screen/views/key_map.hpp"
#include "screen/views/ladder_badges.hpp"
#include "screen/views/screen_layout.hpp"
#include "screen/views/spread_summary.hpp"
#include "screen/views/tape_panel.hpp"

namespace bookwatch {
namespace {

using namespace panel;

// The width of either half of a ladder row, left and right of " │ ".
constexpr std::size_t HALF_WIDTH = 29;
// A venue name is padded to this many columns.
constexpr int VENUE_NAME_WIDTH = 4;
// The right half of a venue row before its name: 14 spaces and "[".
constexpr int ASK_VENUE_INDENT = 15;
constexpr std::string_view BAR_GLYPH = "█";

// Green above `high`, red below `low`, white in between (and for NaN).
Style trend_style(double value, double high, double low) {
    if (value > high) {
        return GREEN;
    }
    if (value < low) {
        return RED;
    }
    return WHITE;
}

// `value` with its sign always written: "+0.5", "-0.5". A negative zero
// counts as zero, so it reads "+0.0" rather than "+-0.0".
void signed_fixed(TextRows& rows, double value, int decimals) {
    const double v = value == 0.0 ? 0.0 : value;
    rows.format("{}{:.{}f}", sign_prefix(v), v, decimals);
}

// The columns of the header's size and price names: the size's field and the
// room between the bar's name and the divider.
constexpr int SIZE_NAME_COLUMNS = 9;
constexpr int PRICE_NAME_COLUMNS = 15;

// `text` after spaces that make it `columns` display columns.
void padded_left(TextRows& rows, std::string_view text, int columns) {
    rows.repeat(" ", static_cast<std::size_t>(std::max(columns - display_width(text), 0)));
    rows.append(text);
}

// "     Size  Bar          Price │ Price          Bar  Size", with "Cum" for
// running totals and "Price ×5" for prices grouped by five ticks.
void ladder_header(TextRows& rows, const ViewOptions& view) {
    const std::string_view size_name = view.cumulative ? "Cum" : "Size";
    // At most "Price ×" and an int: short enough for the string's own room.
    const std::string price_name =
        view.grouping > 1 ? fmt::format("Price ×{}", view.grouping) : std::string("Price");
    rows.line().span(GRAY);
    padded_left(rows, size_name, SIZE_NAME_COLUMNS);
    rows.append("  Bar");
    padded_left(rows, price_name, PRICE_NAME_COLUMNS);
    rows.span(GRAY).append(" │ ");
    rows.span(GRAY).append(price_name);
    rows.repeat(
        " ", static_cast<std::size_t>(std::max(PRICE_NAME_COLUMNS - display_width(price_name), 0)));
    rows.append("Bar  ").append(size_name);
}

// " ───…┼───…", with the "┼" under the header's "│".
void separator(TextRows& rows) {
    rows.line().span(GRAY).append(" ").repeat("─", HALF_WIDTH).append("┼");
    rows.repeat("─", HALF_WIDTH + 1);
}

// A level row's size and price fields; a value too wide for its field takes
// a compact form, so the divider never moves.
constexpr int LEVEL_FIELD_WIDTH = 8;

void level_row(TextRows& rows, const PriceLevel* bid, const PriceLevel* ask, std::int64_t scale) {
    constexpr int field = LEVEL_FIELD_WIDTH;
    rows.line();
    if (bid != nullptr) {
        const std::size_t cells = bar_cells(bid->size, scale);
        rows.span(GREEN).append(" ").append_right(size_text(bid->size, field), field);
        rows.span(GREEN).append(" ").repeat(" ", BAR_WIDTH - cells).repeat(BAR_GLYPH, cells);
        rows.span(WHITE).append(" ").append_right(price_text(bid->price, field), field);
    } else {
        rows.span(Style{}).repeat(" ", HALF_WIDTH);
    }
    rows.span(GRAY).append(" │ ");
    if (ask != nullptr) {
        const std::size_t cells = bar_cells(ask->size, scale);
        rows.span(WHITE).append_left(price_text(ask->price, field), field).append(" ");
        rows.span(RED).repeat(BAR_GLYPH, cells).repeat(" ", BAR_WIDTH - cells).append(" ");
        rows.span(RED).append_left(size_text(ask->size, field), field);
    } else {
        rows.span(Style{}).repeat(" ", HALF_WIDTH);
    }
}

// A level's venues get rows of their own only when there are several.
std::size_t venue_rows(const PriceLevel* level) {
    if (level == nullptr || level->contributors.size() < 2) {
        return 0;
    }
    return level->contributors.size();
}

std::string_view venue_name(const Contributor& contributor) {
    return contributor.exchange.empty() ? std::string_view("L1") : contributor.exchange;
}

// Appends `name` in at least `min_columns` and at most `max_columns` display
// columns: padded with spaces, or cut on a code point boundary (a wide
// character that would straddle the cut leaves a space instead). Returns
// the columns taken.
int venue_field(TextRows& rows, std::string_view name, int min_columns, int max_columns) {
    int width = display_width(name);
    if (width <= max_columns) {
        rows.append(name);
    } else {
        width = 0;
        while (!name.empty()) {
            const Utf8Char c = decode_utf8(name);
            const int cp_width = c.valid ? code_point_width(c.cp) : 1;
            if (width + cp_width > max_columns) {
                break;
            }
            rows.append(name.substr(0, static_cast<std::size_t>(c.length)));
            width += cp_width;
            name.remove_prefix(static_cast<std::size_t>(c.length));
        }
        min_columns = max_columns;
    }
    if (width < min_columns) {
        rows.repeat(" ", static_cast<std::size_t>(min_columns - width));
        width = min_columns;
    }
    return width;
}

// A size's plain digits: ASCII, one column a byte.
std::string digits_of(std::int64_t size) {
    return size_text(size, std::numeric_limits<int>::max());
}

// "{:>9} [{:<4}]" padded to the half's width, so the divider after it stands
// where it does on every other row; a name too long for the half is cut.
void bid_venue_text(TextRows& rows, const Contributor& venue) {
    const std::string size = digits_of(venue.size);
    const int size_width = std::max(static_cast<int>(size.size()), 9);
    rows.append_right(size, 9).append(" [");
    const int half = static_cast<int>(HALF_WIDTH);
    const int room = std::max(half - size_width - 3, 0);  // " [" and "]"
    const int name = venue_field(rows, venue_name(venue), std::min(VENUE_NAME_WIDTH, room), room);
    rows.append("]");
    const int used = size_width + 3 + name;
    rows.repeat(" ", static_cast<std::size_t>(std::max(half - used, 0)));
}

// "{:14}[{:<4}] {}", the name cut (and its padding shrunk) so that the size
// stays inside the half, where the box ends on the narrowest screens.
void ask_venue_text(TextRows& rows, const Contributor& venue) {
    const std::string size = digits_of(venue.size);
    const int room = std::max(
        static_cast<int>(HALF_WIDTH) - ASK_VENUE_INDENT - 2 - static_cast<int>(size.size()), 0);
    rows.repeat(" ", 14).append("[");
    venue_field(rows, venue_name(venue), std::min(VENUE_NAME_WIDTH, room), room);
    rows.append("] ").append(size);
}

void venue_rows_of(TextRows& rows, const PriceLevel* bid, const PriceLevel* ask) {
    const std::size_t bid_rows = venue_rows(bid);
    const std::size_t ask_rows = venue_rows(ask);
    const std::size_t count = std::max(bid_rows, ask_rows);
    for (std::size_t j = 0; j < count; ++j) {
        rows.line().span(GRAY);
        if (j < bid_rows) {
            bid_venue_text(rows, bid->contributors[j]);
        } else {
            rows.repeat(" ", HALF_WIDTH);
        }
        rows.span(GRAY).append(" │ ");
        rows.span(GRAY);
        if (j < ask_rows) {
            ask_venue_text(rows, ask->contributors[j]);
        }
    }
}

void status_text(TextRows& rows, const FrameData& frame) {
    rows.span(TITLE);
    if (!frame.l2_link.connected) {
        rows.format(" {} L2 | DISCONNECTED", frame.symbol);
    } else if (!frame.book_has_rows) {
        rows.format(" {} L2 | Waiting for data...", frame.symbol);
    } else {
        rows.format(" {} L2 | Depth: {} | ", frame.symbol, frame.display_depth);
        if (frame.spread) {
            rows.format("Spread: ${}", price_text(*frame.spread));
        } else {
            rows.append("Spread: --");
        }
        rows.format(" | Updates: {}", frame.update_count);
    }
}

void contract_text(TextRows& rows, const ContractInfo& contract) {
    rows.span(YELLOW).append(" ").append(contract.long_name);
    if (!contract.industry.empty() || !contract.category.empty()) {
        rows.span(GRAY).format(" | {} / {}", contract.industry, contract.category);
    }
}

void stats_text(TextRows& rows, const StatsSnapshot& stats) {
    rows.span(GRAY).append(" Pressure: ");
    rows.span(trend_style(stats.pressure, 1.0, 1.0)).format("{:.2f}", stats.pressure);
    rows.span(GRAY).append("  Z: ");
    if (stats.z_score) {
        rows.span(trend_style(*stats.z_score, 0.5, -0.5));
        signed_fixed(rows, *stats.z_score, 2);
    } else {
        rows.span(WHITE).append("--");
    }
    rows.span(GRAY).append("  Delta: ");
    rows.span(trend_style(stats.cumulative_delta, 0.0, 0.0));
    signed_fixed(rows, stats.cumulative_delta, 1);
    rows.span(GRAY).append("  Ticks: ");
    rows.span(GREEN).format("{}", stats.upticks);
    rows.span(GRAY).append("/");
    rows.span(RED).format("{}", stats.downticks);
}

void volume_text_of(TextRows& rows, double total_volume, double vwap) {
    rows.span(GRAY).append(" Vol: ");
    rows.span(CYAN).append(volume_text(total_volume));
    rows.span(GRAY).append("  VWAP: ");
    rows.span(CYAN).append(price_text(vwap));
}

void luld_text(TextRows& rows, double limit_up, double limit_down, bool luld_connected) {
    if (limit_down > 0.0 && limit_up > 0.0 && luld_connected) {
        rows.span(GRAY).append(" LULD: ");
        rows.span(MAGENTA).append("▲").append(price_text(limit_up));
        rows.span(GRAY).append(" / ");
        rows.span(MAGENTA).append("▼").append(price_text(limit_down));
        return;
    }
    rows.span(GRAY).append(" LULD: connecting...");
}

// The one line that `write` writes.
template <class Write>
Line one_line(const Write& write) {
    TextRows rows;
    rows.line();
    write(rows);
    return rows.lines().front();
}

// The one line a screen too small for the main screen shows, in the middle.
void draw_too_small(Buffer& buffer, Rect area) {
    clear_rect(buffer, area);
    if (area.is_empty()) {
        return;
    }
    const std::string text = too_small_text(area);
    const int x = area.x + std::max(area.width - display_width(text), 0) / 2;
    buffer.set_string(x, area.y + area.height / 2, text, YELLOW, area.right() - x);
}

// Whether two frames give the same ladder box but for the top border's
// badges: everything that ladder_lines, the title and the spread badge read.
bool same_ladder_box(const FrameData& a, const FrameData& b) {
    return a.symbol == b.symbol && a.book_has_rows == b.book_has_rows &&
           a.display_depth == b.display_depth && a.update_count == b.update_count &&
           a.spread == b.spread && a.best_bid == b.best_bid && a.best_ask == b.best_ask &&
           a.bids == b.bids && a.asks == b.asks && a.stats == b.stats &&
           a.total_volume == b.total_volume && a.vwap == b.vwap && a.limit_up == b.limit_up &&
           a.limit_down == b.limit_down && a.contract == b.contract &&
           a.luld_connected == b.luld_connected && a.luld_enabled == b.luld_enabled &&
           a.l2_link.connected == b.l2_link.connected && a.view == b.view &&
           a.replay.has_value() == b.replay.has_value();
}

// Whether two frames give the same time-and-sales panel in the same rect.
bool same_tape(const FrameData& a, const FrameData& b) {
    return a.trade_tape == b.trade_tape && a.view.trade_detail == b.view.trade_detail;
}

}  // namespace

std::int64_t bar_scale(const std::vector<PriceLevel>& bids, const std::vector<PriceLevel>& asks) {
    std::int64_t largest = 0;
    for (const auto* side : {&bids, &asks}) {
        for (const PriceLevel& level : *side) {
            largest = std::max(largest, level.size);
        }
    }
    return largest < 2 ? 1 : largest;
}

std::size_t bar_cells(std::int64_t size, std::int64_t scale) {
    const double cells =
        std::ceil(static_cast<double>(size) / static_cast<double>(scale) * double(BAR_WIDTH));
    if (!(cells > 0.0)) {
        return 0;
    }
    // Only a size above the scale could ask for more, and the scale is the
    // largest size shown.
    if (cells >= double(BAR_WIDTH)) {
        return BAR_WIDTH;
    }
    return static_cast<std::size_t>(cells);
}

Line status_line(const FrameData& frame) {
    return one_line([&](TextRows& rows) { status_text(rows, frame); });
}

Line contract_line(const ContractInfo& contract) {
    return one_line([&](TextRows& rows) { contract_text(rows, contract); });
}

Line stats_line(const StatsSnapshot& stats) {
    return one_line([&](TextRows& rows) { stats_text(rows, stats); });
}

Line volume_line(double total_volume, double vwap) {
    return one_line([&](TextRows& rows) { volume_text_of(rows, total_volume, vwap); });
}

Line luld_line(double limit_up, double limit_down, bool luld_connected) {
    return one_line([&](TextRows& rows) { luld_text(rows, limit_up, limit_down, luld_connected); });
}

std::vector<Line> ladder_lines(const FrameData& frame) {
    TextRows rows;
    ladder_rows(frame, rows);
    return rows.lines();
}

void ladder_rows(const FrameData& frame, TextRows& rows) {
    rows.clear();
    status_text(rows.line(), frame);
    if (frame.contract) {
        contract_text(rows.line(), *frame.contract);
    }
    // Kept while disconnected: the last book is still worth reading.
    if (frame.book_has_rows) {
        stats_text(rows.line(), frame.stats);
    }
    if (frame.total_volume > 0.0 || frame.vwap > 0.0) {
        volume_text_of(rows.line(), frame.total_volume, frame.vwap);
    }
    if (frame.luld_enabled) {
        luld_text(rows.line(), frame.limit_up, frame.limit_down, frame.luld_connected);
    }
    rows.line();
    ladder_header(rows, frame.view);
    separator(rows);

    const std::int64_t scale = bar_scale(frame.bids, frame.asks);
    const std::size_t level_rows = std::max(frame.bids.size(), frame.asks.size());
    for (std::size_t i = 0; i < level_rows; ++i) {
        const PriceLevel* bid = i < frame.bids.size() ? &frame.bids[i] : nullptr;
        const PriceLevel* ask = i < frame.asks.size() ? &frame.asks[i] : nullptr;
        level_row(rows, bid, ask, scale);
        if (frame.view.venue_rows) {
            venue_rows_of(rows, bid, ask);
        }
    }

    rows.line();
    rows.line().span(GRAY).append(key_hints(frame.replay ? KeyScope::Replay : KeyScope::Live));
}

Rect ladder_box_area(Rect area) {
    const std::optional<MainLayout> layout = main_layout(area);
    return layout ? layout->ladder : Rect{area.x, area.y, 0, 0};
}

std::size_t venue_rows_room(Rect area) {
    return static_cast<std::size_t>(std::max(ladder_box_area(area).height - 2, 0));
}

std::size_t tape_rows_room(Rect area) {
    const std::optional<MainLayout> layout = main_layout(area);
    return layout && layout->right ? tape_row_count(layout->right->height) : 0;
}

void draw_main_screen(Buffer& buffer, Rect area, const FrameData& frame) {
    draw_main_screen(buffer, area, frame, frame);
}

void draw_main_screen(Buffer& buffer, Rect area, const FrameData& frame, const FrameData& live) {
    ScreenMemory fresh;
    draw_main_screen(buffer, area, frame, live, fresh);
}

void draw_main_screen(Buffer& buffer, Rect area, const FrameData& frame, const FrameData& live,
                      ScreenMemory& memory) {
    const std::optional<MainLayout> layout = main_layout(area);
    if (!layout) {
        draw_too_small(buffer, area);
        memory.valid = false;
        return;
    }
    const bool redraw_all = !memory.valid || memory.area != area;
    const FrameData& shown = memory.shown;
    const Rect& ladder = layout->ladder;

    // On the stack, however long the symbol.
    fmt::basic_memory_buffer<char, 64> title_text;
    fmt::format_to(std::back_inserter(title_text), " {} L2 Book ", frame.symbol);
    const std::string_view title(title_text.data(), title_text.size());
    const Rect inside = inner(ladder);
    if (redraw_all) {
        clear_rect(buffer, ladder);
        draw_panel_box(buffer, ladder, title);
    } else {
        // The badges of the top border tell the state of now, whatever the
        // rest shows: the border under them is drawn again.
        draw_box_top(buffer, ladder, title, GRAY, TITLE);
    }
    if (redraw_all || shown.best_bid != frame.best_bid || shown.best_ask != frame.best_ask) {
        if (!redraw_all) {
            draw_box_bottom(buffer, ladder, GRAY);
        }
        memory.bottom_badges.resize(1);
        spread_badge(frame.best_bid, frame.best_ask, memory.bottom_badges.front());
        draw_border_badges(buffer, ladder, 0, memory.bottom_badges, BorderRow::Bottom);
    }
    if (redraw_all) {
        ladder_rows(frame, memory.ladder);
        draw_paragraph(buffer, inside, memory.ladder);
    } else if (!same_ladder_box(shown, frame)) {
        // Only the rows whose lines changed.
        std::swap(memory.ladder, memory.ladder_before);
        ladder_rows(frame, memory.ladder);
        redraw_paragraph(buffer, inside, memory.ladder, memory.ladder_before);
    }
    ladder_badges(live, memory.top_badges);
    draw_border_badges(buffer, ladder, display_width(title), memory.top_badges);

    if (layout->right) {
        const Rect& right = *layout->right;
        const bool chart_changed = redraw_all || shown.chart_enabled != frame.chart_enabled;
        const bool tape_changed = chart_changed || !same_tape(shown, frame);
        if (frame.chart_enabled) {
            // split_rows(right, {50, 50}).
            const int top = first_part_length(right.height, 50);
            const Rect halves[] = {Rect{right.x, right.y, right.width, top},
                                   Rect{right.x, right.y + top, right.width, right.height - top}};
            if (chart_changed || shown.price_history != frame.price_history) {
                draw_chart_panel(buffer, halves[0], frame.price_history, memory.chart);
            }
            if (tape_changed) {
                draw_tape_panel(buffer, halves[1], frame.trade_tape, frame.view.trade_detail,
                                memory.tape);
            }
        } else if (tape_changed) {
            draw_tape_panel(buffer, right, frame.trade_tape, frame.view.trade_detail, memory.tape);
        }
    }
    memory.valid = true;
    memory.area = area;
    // The copy's ladders first made as long as the frame's, from spare
    // levels: the copy then writes their levels over in place.
    resize_levels(memory.shown.bids, frame.bids.size(), memory.spare_levels);
    resize_levels(memory.shown.asks, frame.asks.size(), memory.spare_levels);
    memory.shown = frame;
}

}  // namespace bookwatch
