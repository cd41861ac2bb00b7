#include "screen/views/main_screen.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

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
std::string signed_fixed(double value, int decimals) {
    const double v = value == 0.0 ? 0.0 : value;
    return fmt::format("{}{:.{}f}", sign_prefix(v), v, decimals);
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// `text` padded with spaces to `columns` display columns, on the left or the
// right.
std::string padded_left(std::string_view text, int columns) {
    return std::string(static_cast<std::size_t>(std::max(columns - display_width(text), 0)), ' ') +
           std::string(text);
}

std::string padded_right(std::string_view text, int columns) {
    return std::string(text) +
           std::string(static_cast<std::size_t>(std::max(columns - display_width(text), 0)), ' ');
}

// The columns of the header's size and price names: the size's field and the
// room between the bar's name and the divider.
constexpr int SIZE_NAME_COLUMNS = 9;
constexpr int PRICE_NAME_COLUMNS = 15;

// "     Size  Bar          Price │ Price          Bar  Size", with "Cum" for
// running totals and "Price ×5" for prices grouped by five ticks.
Line ladder_header(const ViewOptions& view) {
    const std::string size_name = view.cumulative ? "Cum" : "Size";
    const std::string price_name =
        view.grouping > 1 ? fmt::format("Price ×{}", view.grouping) : std::string("Price");
    return {
        {padded_left(size_name, SIZE_NAME_COLUMNS) + "  Bar" +
             padded_left(price_name, PRICE_NAME_COLUMNS),
         GRAY},
        {" │ ", GRAY},
        {padded_right(price_name, PRICE_NAME_COLUMNS) + "Bar  " + size_name, GRAY},
    };
}

// " ───…┼───…", with the "┼" under the header's "│".
std::string separator_text() {
    std::string out = " ";
    out += repeated("─", HALF_WIDTH);
    out += "┼";
    out += repeated("─", HALF_WIDTH + 1);
    return out;
}

struct Bar {
    std::string bar;
    std::string filler;
};

Bar bar_of(std::int64_t size, std::int64_t scale) {
    const std::size_t cells = bar_cells(size, scale);
    return Bar{repeated(BAR_GLYPH, cells), std::string(BAR_WIDTH - cells, ' ')};
}

// A level row's size and price fields; a value too wide for its field takes
// a compact form, so the divider never moves.
constexpr int LEVEL_FIELD_WIDTH = 8;

void append_level_row(std::vector<Line>& lines, const PriceLevel* bid, const PriceLevel* ask,
                      std::int64_t scale) {
    constexpr int field = LEVEL_FIELD_WIDTH;
    Line line;
    line.reserve(7);
    if (bid != nullptr) {
        Bar bar = bar_of(bid->size, scale);
        line.push_back({fmt::format(" {:>{}}", size_text(bid->size, field), field), GREEN});
        line.push_back({" " + bar.filler + bar.bar, GREEN});
        line.push_back({fmt::format(" {:>{}}", price_text(bid->price, field), field), WHITE});
    } else {
        line.push_back({std::string(HALF_WIDTH, ' '), Style{}});
    }
    line.push_back({" │ ", GRAY});
    if (ask != nullptr) {
        Bar bar = bar_of(ask->size, scale);
        line.push_back({fmt::format("{:<{}} ", price_text(ask->price, field), field), WHITE});
        line.push_back({bar.bar + bar.filler + " ", RED});
        line.push_back({fmt::format("{:<{}}", size_text(ask->size, field), field), RED});
    } else {
        line.push_back({std::string(HALF_WIDTH, ' '), Style{}});
    }
    lines.push_back(std::move(line));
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

// A venue name from the network fitted to its field: `text` takes `width`
// display columns.
struct VenueField {
    std::string text;
    int width = 0;
};

// `name` in at least `min_columns` and at most `max_columns` display
// columns: padded with spaces, or cut on a code point boundary (a wide
// character that would straddle the cut leaves a space instead).
VenueField venue_field(std::string_view name, int min_columns, int max_columns) {
    VenueField field;
    field.width = display_width(name);
    if (field.width <= max_columns) {
        field.text = name;
    } else {
        field.width = 0;
        while (!name.empty()) {
            const Utf8Char c = decode_utf8(name);
            const int cp_width = c.valid ? code_point_width(c.cp) : 1;
            if (field.width + cp_width > max_columns) {
                break;
            }
            field.text.append(name.substr(0, static_cast<std::size_t>(c.length)));
            field.width += cp_width;
            name.remove_prefix(static_cast<std::size_t>(c.length));
        }
        min_columns = max_columns;
    }
    if (field.width < min_columns) {
        field.text.append(static_cast<std::size_t>(min_columns - field.width), ' ');
        field.width = min_columns;
    }
    return field;
}

// "{:>9} [{:<4}]" padded to the half's width, so the divider after it stands
// where it does on every other row; a name too long for the half is cut.
std::string bid_venue_text(const Contributor& venue) {
    const std::string size = fmt::format("{:>9}", venue.size);  // ASCII: one column a byte
    const int half = static_cast<int>(HALF_WIDTH);
    const int room = std::max(half - static_cast<int>(size.size()) - 3, 0);  // " [" and "]"
    const VenueField name = venue_field(venue_name(venue), std::min(VENUE_NAME_WIDTH, room), room);
    const int used = static_cast<int>(size.size()) + 3 + name.width;
    return fmt::format("{} [{}]{:{}}", size, name.text, "", std::max(half - used, 0));
}

// "{:14}[{:<4}] {}", the name cut (and its padding shrunk) so that the size
// stays inside the half, where the box ends on the narrowest screens.
std::string ask_venue_text(const Contributor& venue) {
    const std::string size = fmt::format("{}", venue.size);
    const int room = std::max(
        static_cast<int>(HALF_WIDTH) - ASK_VENUE_INDENT - 2 - static_cast<int>(size.size()), 0);
    const VenueField name = venue_field(venue_name(venue), std::min(VENUE_NAME_WIDTH, room), room);
    return fmt::format("{:14}[{}] {}", "", name.text, size);
}

void append_venue_rows(std::vector<Line>& lines, const PriceLevel* bid, const PriceLevel* ask) {
    const std::size_t bid_rows = venue_rows(bid);
    const std::size_t ask_rows = venue_rows(ask);
    const std::size_t rows = std::max(bid_rows, ask_rows);
    for (std::size_t j = 0; j < rows; ++j) {
        Line line;
        line.reserve(3);
        if (j < bid_rows) {
            line.push_back({bid_venue_text(bid->contributors[j]), GRAY});
        } else {
            line.push_back({std::string(HALF_WIDTH, ' '), GRAY});
        }
        line.push_back({" │ ", GRAY});
        if (j < ask_rows) {
            line.push_back({ask_venue_text(ask->contributors[j]), GRAY});
        } else {
            line.push_back({std::string(), GRAY});
        }
        lines.push_back(std::move(line));
    }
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
    std::string text;
    if (!frame.l2_link.connected) {
        text = fmt::format(" {} L2 | DISCONNECTED", frame.symbol);
    } else if (!frame.book_has_rows) {
        text = fmt::format(" {} L2 | Waiting for data...", frame.symbol);
    } else {
        const std::string spread =
            frame.spread ? fmt::format("Spread: ${}", price_text(*frame.spread)) : "Spread: --";
        text = fmt::format(" {} L2 | Depth: {} | {} | Updates: {}", frame.symbol,
                           frame.display_depth, spread, frame.update_count);
    }
    return {{std::move(text), TITLE}};
}

Line contract_line(const ContractInfo& contract) {
    Line line{{" " + contract.long_name, YELLOW}};
    if (!contract.industry.empty() || !contract.category.empty()) {
        line.push_back({fmt::format(" | {} / {}", contract.industry, contract.category), GRAY});
    }
    return line;
}

Line stats_line(const StatsSnapshot& stats) {
    Line line;
    line.reserve(10);
    line.push_back({" Pressure: ", GRAY});
    line.push_back({fmt::format("{:.2f}", stats.pressure), trend_style(stats.pressure, 1.0, 1.0)});
    line.push_back({"  Z: ", GRAY});
    if (stats.z_score) {
        line.push_back({signed_fixed(*stats.z_score, 2), trend_style(*stats.z_score, 0.5, -0.5)});
    } else {
        line.push_back({"--", WHITE});
    }
    line.push_back({"  Delta: ", GRAY});
    line.push_back(
        {signed_fixed(stats.cumulative_delta, 1), trend_style(stats.cumulative_delta, 0.0, 0.0)});
    line.push_back({"  Ticks: ", GRAY});
    line.push_back({fmt::format("{}", stats.upticks), GREEN});
    line.push_back({"/", GRAY});
    line.push_back({fmt::format("{}", stats.downticks), RED});
    return line;
}

Line volume_line(double total_volume, double vwap) {
    return {
        {" Vol: ", GRAY},
        {volume_text(total_volume), CYAN},
        {"  VWAP: ", GRAY},
        {price_text(vwap), CYAN},
    };
}

Line luld_line(double limit_up, double limit_down, bool luld_connected) {
    if (limit_down > 0.0 && limit_up > 0.0 && luld_connected) {
        return {
            {" LULD: ", GRAY},
            {"▲" + price_text(limit_up), MAGENTA},
            {" / ", GRAY},
            {"▼" + price_text(limit_down), MAGENTA},
        };
    }
    return {{" LULD: connecting...", GRAY}};
}

std::vector<Line> ladder_lines(const FrameData& frame) {
    std::vector<Line> lines;
    const std::size_t level_rows = std::max(frame.bids.size(), frame.asks.size());
    lines.reserve(level_rows + 10);

    lines.push_back(status_line(frame));
    if (frame.contract) {
        lines.push_back(contract_line(*frame.contract));
    }
    // Kept while disconnected: the last book is still worth reading.
    if (frame.book_has_rows) {
        lines.push_back(stats_line(frame.stats));
    }
    if (frame.total_volume > 0.0 || frame.vwap > 0.0) {
        lines.push_back(volume_line(frame.total_volume, frame.vwap));
    }
    if (frame.luld_enabled) {
        lines.push_back(luld_line(frame.limit_up, frame.limit_down, frame.luld_connected));
    }
    lines.emplace_back();
    lines.push_back(ladder_header(frame.view));
    lines.push_back({{separator_text(), GRAY}});

    const std::int64_t scale = bar_scale(frame.bids, frame.asks);
    for (std::size_t i = 0; i < level_rows; ++i) {
        const PriceLevel* bid = i < frame.bids.size() ? &frame.bids[i] : nullptr;
        const PriceLevel* ask = i < frame.asks.size() ? &frame.asks[i] : nullptr;
        append_level_row(lines, bid, ask, scale);
        if (frame.view.venue_rows) {
            append_venue_rows(lines, bid, ask);
        }
    }

    lines.emplace_back();
    lines.push_back(
        {{std::string(key_hints(frame.replay ? KeyScope::Replay : KeyScope::Live)), GRAY}});
    return lines;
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

    const std::string title = fmt::format(" {} L2 Book ", frame.symbol);
    if (redraw_all || !same_ladder_box(shown, frame)) {
        clear_rect(buffer, ladder);
        const Rect inside = draw_panel_box(buffer, ladder, title);
        draw_border_badges(buffer, ladder, 0, {spread_badge(frame.best_bid, frame.best_ask)},
                           BorderRow::Bottom);
        draw_paragraph(buffer, inside, ladder_lines(frame));
    } else {
        // The badges of the top border tell the state of now, whatever the
        // rest shows: the border under them is drawn again.
        draw_box_top(buffer, ladder, title, GRAY, TITLE);
    }
    draw_border_badges(buffer, ladder, display_width(title), ladder_badges(live));

    if (layout->right) {
        const Rect& right = *layout->right;
        const bool chart_changed = redraw_all || shown.chart_enabled != frame.chart_enabled;
        const bool tape_changed = chart_changed || !same_tape(shown, frame);
        if (frame.chart_enabled) {
            const std::vector<Rect> halves = split_rows(right, {50, 50});
            if (chart_changed || shown.price_history != frame.price_history) {
                draw_chart_panel(buffer, halves[0], frame.price_history);
            }
            if (tape_changed) {
                draw_tape_panel(buffer, halves[1], frame.trade_tape, frame.view.trade_detail);
            }
        } else if (tape_changed) {
            draw_tape_panel(buffer, right, frame.trade_tape, frame.view.trade_detail);
        }
    }
    memory.valid = true;
    memory.area = area;
    memory.shown = frame;
}

}  // namespace bookwatch
