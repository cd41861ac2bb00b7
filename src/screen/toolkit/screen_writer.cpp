#include "screen/toolkit/screen_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace bookwatch {
namespace {

using Position = WriterState::Position;

constexpr int UNREACHABLE = std::numeric_limits<int>::max() / 2;
// Updates on a row this many columns apart or fewer are written as one run.
constexpr int RUN_GAP = 12;
// Runs weighed for being written next, in the order of the screen.
constexpr std::size_t RUNS_LOOKED_AT = 12;
// By how many bytes another run must be cheaper to go on with than the next.
constexpr int RUN_ORDER_MARGIN = 2;
// What a colour change takes, as a rule ("\x1b[31m").
constexpr int RESTYLE_COST = 5;

int digits(int n) {
    int count = 1;
    for (; n >= 10; n /= 10) {
        ++count;
    }
    return count;
}

void append_number(std::string& out, int n) {
    std::array<char, 12> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), n).ptr;
    out.append(text.data(), end);
}

// "\x1b[" n final, with n left out where it is 1: ECMA-48 takes a missing
// count or position as 1.
int sequence_length(int n) {
    return n == 1 ? 3 : 3 + digits(n);
}

void append_sequence(std::string& out, int n, char final) {
    out += "\x1b[";
    if (n != 1) {
        append_number(out, n);
    }
    out += final;
}

// "\x1b[row;colH", each left out where it is 1 ("\x1b[H", "\x1b[5H").
int address_length(Position to) {
    return 3 + (to.y > 0 ? digits(to.y + 1) : 0) + (to.x > 0 ? 1 + digits(to.x + 1) : 0);
}

// A space looks the same in every style of the screens: they never paint a
// background, and bold shows nothing on a space. So a blank is written in
// whatever style is in force, and a blank that only changed its style is
// not written at all.
bool looks_blank(const Cell& cell) {
    return cell.symbol == " ";
}

// The cell keeps its glyph's width.
int width_of(const Cell& cell) {
    return cell.symbol.size() <= 1 ? 1 : cell.symbol.width();
}

std::string_view symbol_of(const Cell& cell) {
    return cell.symbol.empty() ? std::string_view(" ") : std::string_view(cell.symbol);
}

// The parameters of an SGR sequence ("31" of "\x1b[31m"); a reset may come
// with other controls ("\x1b(B\x1b[m"), of which only its SGR 0 is kept.
std::string_view sgr_parameters(std::string_view sequence) {
    const std::size_t start = sequence.rfind("\x1b[");
    if (start == std::string_view::npos) {
        return {};
    }
    const std::size_t end = sequence.find('m', start);
    return sequence.substr(start + 2, end == std::string_view::npos ? 0 : end - start - 2);
}

// Takes what would be appended and keeps only its length.
struct ByteCount {
    int bytes = 0;
    ByteCount& operator+=(std::string_view text) {
        bytes += static_cast<int>(text.size());
        return *this;
    }
    ByteCount& operator+=(char) {
        ++bytes;
        return *this;
    }
};

// How the cursor gets from one cell to another: a vertical step, then a
// horizontal one; or the full address.
enum class Vertical { None, Address, NewLine, Down, Row };
enum class Horizontal { None, CarriageReturn, Rewrite, Forward, Backward, Column };
struct Route {
    Vertical vertical = Vertical::Address;
    Horizontal horizontal = Horizontal::None;
    int cost = UNREACHABLE;
};

class FrameWriter {
public:
    FrameWriter(std::string& out, const Buffer& next, Rect screen,
                const TerminalCapabilities& capabilities, WriterState& state)
        : out_(out),
          next_(next),
          right_(std::min(next.area().right(), screen.right())),
          reaches_screen_edge_(next.area().right() >= screen.right()),
          caps_(capabilities),
          state_(state) {}

    void clear() {
        if (!state_.style) {
            out_ += caps_.reset_style;
            state_.style = Style{};
        }
        out_ += caps_.clear_screen;
        state_.cursor = Position{0, 0};
    }

    // Writes a run of updates on one row, `last_in_row` when no update
    // follows it on the row.
    void write_run(std::span<const CellUpdate> run, bool last_in_row) {
        const CellUpdate& last = run.back();
        limit_ = last_in_row ? right_ : last.x + width_of(*last.cell);
        for (std::size_t i = 0; i < run.size();) {
            i += write(run, i);
        }
    }

    // Roughly what getting to `update` and into its style costs from where
    // the cursor is: a move by rows and columns or the address, and a colour.
    int cost_to(const CellUpdate& update) const {
        const Position to{update.x, update.y};
        const bool restyle = !looks_blank(*update.cell) && state_.style != update.cell->style;
        const int style = restyle ? RESTYLE_COST : 0;
        if (!state_.cursor) {
            return style + address_length(to);
        }
        const Position from = *state_.cursor;
        const int across = to.x == from.x ? 0 : sequence_length(std::abs(to.x - from.x));
        if (from.y == to.y) {
            return style + across;
        }
        const int down =
            to.y == from.y + 1 && to.x == 0 ? 2 : sequence_length(std::abs(to.y - from.y)) + across;
        return style + std::min(down, address_length(to));
    }

private:
    // Writes updates[i], or the stretch of plain blanks it starts; returns
    // how many updates it took.
    std::size_t write(std::span<const CellUpdate> updates, std::size_t i) {
        const CellUpdate& update = updates[i];
        if (looks_blank(*update.cell)) {
            // Erased already by an erase that reached over the cells before.
            if (update.y == erased_.y && update.x >= erased_.begin && update.x < erased_.end) {
                return 1;
            }
            return write_blanks(updates, i);
        }
        move_to(Position{update.x, update.y});
        set_style(update.cell->style);
        out_ += symbol_of(*update.cell);
        if (caps_.has_repeat && repeatable(*update.cell)) {
            if (const std::size_t taken = repeat(updates, i); taken > 1) {
                return taken;
            }
        }
        advance(update.x + width_of(*update.cell), update.y);
        return 1;
    }

    // After writing up to column `after`: in the last column the cursor
    // waits to wrap, which terminals keep differently, so the next move says
    // where it goes.
    void advance(int after, int y) {
        state_.cursor = after < right_ ? std::optional(Position{after, y}) : std::nullopt;
    }

    // A glyph that REP can repeat: one character a column wide.
    static bool repeatable(const Cell& cell) {
        const std::string_view symbol = cell.symbol.view();
        if (cell.skip || symbol.empty() || width_of(cell) != 1) {
            return false;
        }
        const auto lead = static_cast<unsigned char>(symbol.front());
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        return symbol.size() == length;
    }

    // The glyph of updates[i], just written, repeated (REP) over the cells
    // after it that are the same, up to the last update among them, where
    // that is shorter than writing those updates; returns how many updates
    // it took (1: none).
    std::size_t repeat(std::span<const CellUpdate> updates, std::size_t i) {
        const CellUpdate& first = updates[i];
        const Cell& cell = *first.cell;
        const int y = first.y;
        const int bytes = static_cast<int>(symbol_of(cell).size());
        std::size_t end = i + 1;
        int stretch_end = first.x + 1;
        int one_by_one = 0;
        for (int x = first.x + 1; x < right_ && next_.at(x, y) == cell; ++x) {
            if (end < updates.size() && updates[end].y == y && updates[end].x == x) {
                one_by_one +=
                    bytes + route(Position{stretch_end, y}, Position{x, y}, cell.style).cost;
                ++end;
                stretch_end = x + 1;
            }
        }
        const int count = stretch_end - first.x - 1;
        if (count == 0 || sequence_length(count) >= one_by_one) {
            return 1;
        }
        append_sequence(out_, count, 'b');
        advance(stretch_end, y);
        return end - i;
    }

    // The plain blanks from updates[i] on, as spaces in the plain style, a
    // space repeated (REP), or erased with the unchanged plain blanks between
    // them: characters (ECH) or the rest of the row (EL), whichever leaves
    // the shortest way to what follows. An erase may reach over cells that
    // are drawn later anyway, to the blanks beyond them, which then need
    // nothing more. The screens never set a background, so an erase in any
    // of their styles leaves plain blanks.
    std::size_t write_blanks(std::span<const CellUpdate> updates, std::size_t i) {
        const CellUpdate& first = updates[i];
        const Position here{first.x, first.y};
        const int y = first.y;
        // The stretch of plain blanks in `next` from here: the updates it
        // holds, and what spaces for them (and the ways between) cost.
        std::size_t end = i + 1;
        std::size_t run = 1;
        int stretch_end = first.x + 1;
        int spaces = 1;
        for (int x = first.x + 1; x < right_ && looks_blank(next_.at(x, y)); ++x) {
            if (end < updates.size() && updates[end].y == y && updates[end].x == x) {
                if (end == i + run && x == stretch_end) {
                    ++run;
                }
                spaces += 1 + route(Position{stretch_end, y}, Position{x, y}, Style{}).cost;
                ++end;
                stretch_end = x + 1;
            }
        }
        // How far an erase loses nothing: up to the first cell of the row
        // that is neither a plain blank nor drawn later; the end of the last
        // blank to draw before it.
        int erase_end = stretch_end;
        bool erasable_to_edge = reaches_screen_edge_ && limit_ == right_;
        std::size_t j = end;
        for (int x = stretch_end; x < limit_; ++x) {
            while (j < updates.size() && updates[j].y == y && updates[j].x < x) {
                ++j;
            }
            const bool drawn = j < updates.size() && updates[j].y == y && updates[j].x == x;
            const Cell& cell = next_.at(x, y);
            if (looks_blank(cell)) {
                erase_end = drawn ? x + 1 : erase_end;
            } else if (!drawn && !cell.skip) {
                erasable_to_edge = false;
                break;
            }
        }
        move_to(here);
        const std::optional<Style> style = state_.style;
        // What comes after: the way to the next update and its style.
        const auto onward = [&](std::optional<Position> from, std::size_t next,
                                std::optional<Style> in) {
            if (next >= updates.size()) {
                return 0;
            }
            const CellUpdate& u = updates[next];
            return route(from, Position{u.x, u.y}, in).cost + style_cost(in, u.cell->style);
        };
        const int count = stretch_end - first.x;
        const std::optional<Position> after_stretch =
            stretch_end < right_ ? std::optional(Position{stretch_end, y}) : std::nullopt;
        // Spaces go out in the style in force, once one is.
        const Style blank_style = style.value_or(Style{});
        const int by_spaces =
            style_cost(style, blank_style) + spaces + onward(after_stretch, end, blank_style);
        const int by_erase = caps_.has_erase
                                 ? sequence_length(erase_end - first.x) + onward(here, end, style)
                                 : UNREACHABLE;
        const int by_erase_line =
            caps_.has_erase_line && erasable_to_edge ? 3 + onward(here, end, style) : UNREACHABLE;
        // A space, then REP for the rest of the stretch.
        const int by_repeat = caps_.has_repeat && count > 1
                                  ? style_cost(style, blank_style) + 1 +
                                        sequence_length(count - 1) +
                                        onward(after_stretch, end, blank_style)
                                  : UNREACHABLE;
        if (by_erase_line <= std::min({by_spaces, by_erase, by_repeat})) {
            out_ += "\x1b[K";
            erased_ = ErasedRun{y, first.x, right_};
            return end - i;
        }
        if (by_erase < by_spaces && by_erase <= by_repeat) {
            append_sequence(out_, erase_end - first.x, 'X');
            erased_ = ErasedRun{y, first.x, erase_end};
            return end - i;
        }
        set_style(blank_style);
        if (by_repeat < by_spaces) {
            out_ += ' ';
            append_sequence(out_, count - 1, 'b');
            advance(stretch_end, y);
            return end - i;
        }
        out_.append(run, ' ');
        advance(first.x + static_cast<int>(run), y);
        return run;
    }

    // The bytes that change the style in force, `from` (unknown: nullopt),
    // to `to`.
    int style_cost(std::optional<Style> from, Style to) {
        const std::optional<Style> kept = state_.style;
        ByteCount count;
        state_.style = from;
        append_style(count, to);
        state_.style = kept;
        return count.bytes;
    }

    // What writing the cells of row `y` from column `from` up to `x` again
    // costs, when each is shown as it is in `style`; unreachable when they
    // cannot be written so.
    int rewrite_cost(int from, int x, int y, std::optional<Style> style) const {
        if (!style) {
            return UNREACHABLE;
        }
        int cost = 0;
        int column = from;
        while (column < x) {
            const Cell& cell = next_.at(column, y);
            if (cell.skip || (cell.style != *style && !looks_blank(cell))) {
                return UNREACHABLE;
            }
            cost += static_cast<int>(symbol_of(cell).size());
            column += width_of(cell);
        }
        return column == x ? cost : UNREACHABLE;
    }

    // The cheapest step along row `y` from column `from` to `x`, where
    // more than `budget` is of no use.
    std::pair<Horizontal, int> horizontal(int from, int x, int y, std::optional<Style> style,
                                          int budget) const {
        if (from == x) {
            return {Horizontal::None, 0};
        }
        std::pair<Horizontal, int> best{Horizontal::None, UNREACHABLE};
        const auto consider = [&](bool possible, Horizontal choice, auto cost) {
            if (possible) {
                const int c = cost();
                if (c < best.second) {
                    best = {choice, c};
                }
            }
        };
        consider(x == 0, Horizontal::CarriageReturn, [] { return 1; });
        consider(x > from && caps_.has_forward_move, Horizontal::Forward,
                 [&] { return sequence_length(x - from); });
        consider(x < from && caps_.has_backward_move, Horizontal::Backward,
                 [&] { return sequence_length(from - x); });
        consider(caps_.has_column_move, Horizontal::Column, [&] { return sequence_length(x + 1); });
        // Rewriting takes at least a byte a cell, and the cells' own text is
        // the surest way: chosen where it is no longer than a move.
        if (x > from && x - from <= std::min(best.second, budget)) {
            const int cost = rewrite_cost(from, x, y, style);
            if (cost <= best.second) {
                best = {Horizontal::Rewrite, cost};
            }
        }
        return best;
    }

    // The shortest way from `from` (unknown: nullopt) to `to`, writing in
    // `style`.
    Route route(std::optional<Position> from, Position to, std::optional<Style> style) const {
        if (from == to) {
            return Route{Vertical::None, Horizontal::None, 0};
        }
        Route best{Vertical::Address, Horizontal::None, address_length(to)};
        if (!from) {
            return best;
        }
        const auto consider = [&](Vertical vertical, int cost, int column) {
            if (cost >= best.cost) {
                return;
            }
            const auto [step, step_cost] = horizontal(column, to.x, to.y, style, best.cost - cost);
            if (cost + step_cost < best.cost) {
                best = Route{vertical, step, cost + step_cost};
            }
        };
        if (from->y == to.y) {
            consider(Vertical::None, 0, from->x);
            return best;
        }
        if (caps_.has_newline && to.y == from->y + 1) {
            consider(Vertical::NewLine, 2, 0);
        }
        if (caps_.has_down_move && to.y > from->y) {
            consider(Vertical::Down, sequence_length(to.y - from->y), from->x);
        }
        if (caps_.has_row_move) {
            consider(Vertical::Row, sequence_length(to.y + 1), from->x);
        }
        return best;
    }

    void move_to(Position to) {
        const std::optional<Position> from = state_.cursor;
        const Route way = route(from, to, state_.style);
        switch (way.vertical) {
            case Vertical::None:
                break;
            case Vertical::Address:
                append_address(to);
                state_.cursor = to;
                return;
            case Vertical::NewLine:
                out_ += "\r\n";
                break;
            case Vertical::Down:
                append_sequence(out_, to.y - from->y, 'B');
                break;
            case Vertical::Row:
                append_sequence(out_, to.y + 1, 'd');
                break;
        }
        const int column = way.vertical == Vertical::NewLine ? 0 : from->x;
        switch (way.horizontal) {
            case Horizontal::None:
                break;
            case Horizontal::CarriageReturn:
                out_ += '\r';
                break;
            case Horizontal::Rewrite:
                for (int x = column; x < to.x; x += width_of(next_.at(x, to.y))) {
                    out_ += symbol_of(next_.at(x, to.y));
                }
                break;
            case Horizontal::Forward:
                append_sequence(out_, to.x - column, 'C');
                break;
            case Horizontal::Backward:
                append_sequence(out_, column - to.x, 'D');
                break;
            case Horizontal::Column:
                append_sequence(out_, to.x + 1, 'G');
                break;
        }
        state_.cursor = to;
    }

    void append_address(Position to) {
        out_ += "\x1b[";
        if (to.y > 0) {
            append_number(out_, to.y + 1);
        }
        if (to.x > 0) {
            out_ += ';';
            append_number(out_, to.x + 1);
        }
        out_ += 'H';
    }

    const std::string& colour_of(Style style) const {
        static const std::string none;
        return style.fg == Color::Default ? none : caps_.foreground[index_of(style.fg)];
    }

    bool bold_of(Style style) const {
        return style.bold || (style.fg != Color::Default && caps_.extra_bold[index_of(style.fg)]);
    }

    static std::size_t index_of(Color c) { return static_cast<std::size_t>(c); }

    void set_style(Style target) { append_style(out_, target); }

    template <typename Out>
    void append_style(Out& out, Style target) {
        if (!state_.style) {
            out += caps_.reset_style;
            state_.style = Style{};
        }
        const Style current = *state_.style;
        if (current == target) {
            return;
        }
        state_.style = target;
        if (caps_.has_combined_styles) {
            append_combined_style(out, current, target);
            return;
        }
        const bool was_bold = bold_of(current);
        const bool is_bold = bold_of(target);
        const std::string* colour = &colour_of(current);
        if (was_bold && !is_bold) {
            // Bold has no off switch of its own in terminfo.
            out += caps_.reset_style;
            colour = &colour_of(Style{});
        } else if (!was_bold && is_bold) {
            out += caps_.bold;
        }
        const std::string& wanted = colour_of(target);
        if (*colour != wanted) {
            out += wanted.empty() ? caps_.default_foreground : wanted;
        }
    }

    // One sequence where one does: "\x1b[m" back to plain, "\x1b[0;31m" from
    // bold to a plain colour; the bold switch and the colour otherwise.
    template <typename Out>
    void append_combined_style(Out& out, Style current, Style target) const {
        const bool was_bold = bold_of(current);
        const bool is_bold = bold_of(target);
        const std::string& wanted = colour_of(target);
        if (!is_bold && wanted.empty()) {
            if (was_bold || !colour_of(current).empty()) {
                out += "\x1b[m";
            }
            return;
        }
        if (was_bold && !is_bold) {
            out += "\x1b[0;";
            out += sgr_parameters(wanted);
            out += 'm';
            return;
        }
        if (is_bold && !was_bold) {
            out += caps_.bold;
        }
        if (colour_of(current) != wanted) {
            out += wanted.empty() ? caps_.default_foreground : wanted;
        }
    }

    std::string& out_;
    const Buffer& next_;
    int right_;  // one past the last column written
    bool reaches_screen_edge_;
    const TerminalCapabilities& caps_;
    WriterState& state_;
    // Where the run being written ends: the cells after it may be written
    // already.
    int limit_ = 0;
    // The cells of row `y` from `begin` up to `end` erased in this frame.
    struct ErasedRun {
        int y = -1;
        int begin = 0;
        int end = 0;
    };
    ErasedRun erased_;
};

// A block of rows moved by scrolling part of the screen: rows `top` to
// `bottom` by `by` rows, down where positive; the rows it leaves are blank.
struct RowShift {
    int top = 0;
    int bottom = 0;
    int by = 0;
};

// Scrolls tried a frame, one after another.
constexpr int MAX_ROW_SHIFTS = 4;
// What a scroll costs besides its sequences: the address after it.
constexpr int SCROLL_EXTRA = 9;

// A row's cells, hashed as the plain bytes they are: of each cell the word
// that starts its glyph and the one with the rest of the glyph's end, its
// size, style and cover, each word in a hash of its own so that the two go
// on at once. Rows that hash alike are compared before they are moved.
static_assert(std::has_unique_object_representations_v<Cell> && sizeof(Cell) == 32);
constexpr std::uint64_t HASH_START = 0x9e3779b97f4a7c15ULL;

std::uint64_t hash_cells(std::uint64_t hash, const Cell* cells, int count) {
    constexpr std::uint64_t MIX = 0xff51afd7ed558ccdULL;
    std::uint64_t front = hash;
    std::uint64_t back = hash ^ MIX;
    const auto* bytes = reinterpret_cast<const unsigned char*>(cells);
    for (int cell = 0; cell < count; ++cell, bytes += sizeof(Cell)) {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        std::memcpy(&first, bytes, 8);
        std::memcpy(&last, bytes + 24, 8);
        front = (front ^ first) * MIX;
        back = (back ^ last) * MIX;
    }
    return (front ^ (back >> 31) ^ (back << 17)) * 0xc4ceb9fe1a85ec53ULL;
}

std::uint64_t row_hash(const Buffer& buffer, int y) {
    const Rect area = buffer.area();
    return hash_cells(HASH_START, &buffer.at(area.x, y), area.width);
}

// Cells compared as the plain bytes they are.
bool same_cell(const Cell& a, const Cell& b) {
    return std::memcmp(&a, &b, sizeof(Cell)) == 0;
}

bool same_row(const Buffer& a, int ya, const Buffer& b, int yb) {
    const Rect area = a.area();
    return std::memcmp(&a.at(area.x, ya), &b.at(area.x, yb),
                       static_cast<std::size_t>(area.width) * sizeof(Cell)) == 0;
}

// Roughly what drawing row `y` of `next` over row `y_on` of `on` (or over a
// blank row) costs: the bytes of the cells that differ (none for a plain
// blank, which is erased), and a few for each run of them.
int drawing_cost(const Buffer* on, int y_on, const Buffer& next, int y) {
    const Rect area = next.area();
    const Cell* cells = &next.at(area.x, y);
    const Cell* before = on != nullptr ? &on->at(area.x, y_on) : nullptr;
    int cost = 0;
    bool in_run = false;
    for (int x = 0; x < area.width; ++x) {
        const Cell& cell = cells[x];
        const bool differs = !same_cell(before != nullptr ? before[x] : BLANK_CELL, cell);
        if (differs && !cell.skip) {
            cost +=
                (looks_blank(cell) ? 0 : static_cast<int>(cell.symbol.size())) + (in_run ? 0 : 4);
        }
        in_run = differs;
    }
    return cost;
}

void append_scroll(std::string& out, RowShift shift) {
    out += "\x1b[";
    append_number(out, shift.top + 1);
    out += ';';
    append_number(out, shift.bottom + 1);
    out += 'r';
    append_sequence(out, std::abs(shift.by), shift.by > 0 ? 'T' : 'S');
    out += "\x1b[r";
}

int scroll_length(RowShift shift) {
    return 4 + digits(shift.top + 1) + digits(shift.bottom + 1) +
           sequence_length(std::abs(shift.by)) + 3;
}

// Finds the rows of `next` that the screen has a few rows higher or lower
// and moves them there by scrolling part of the screen, where that costs
// less than drawing them again; whole rows move, so wide glyphs stay whole.
// Returns the screen as the scrolls leave it.
class RowMover {
public:
    // With `in_place` (which is `shown`) the rows are scrolled there, rather
    // than in a copy of it.
    RowMover(const Buffer& shown, Buffer* in_place, const Buffer& next,
             WriterState::Scratch& scratch)
        : next_(next),
          on_(&shown),
          in_place_(in_place),
          scratch_(scratch),
          height_(next.area().height) {
        const auto rows = static_cast<std::size_t>(height_);
        scratch_.shown_rows.resize(rows);
        scratch_.next_rows.resize(rows);
        scratch_.drawing.assign(rows, -1);
        scratch_.from_blank.assign(rows, -1);
        // The rows drawn last are those of `shown` as a rule: their hashes
        // are kept. Were they not, a scroll found by them is still right
        // (the cells are compared before, and the scrolled screen is what
        // the diff starts from), only worth less.
        const bool kept = scratch_.drawn_area == shown.area() && scratch_.drawn_rows.size() == rows;
        for (int y = 0; y < height_; ++y) {
            shown_hash(y) = kept ? scratch_.drawn_rows[index(y)] : row_hash(shown, top() + y);
            scratch_.next_rows[index(y)] = row_hash(next, top() + y);
        }
        scratch_.drawn_rows = scratch_.next_rows;
        scratch_.drawn_area = next.area();
        scratch_.blank_row.resize(static_cast<std::size_t>(next.area().width));
        blank_hash_ = hash_cells(HASH_START, scratch_.blank_row.data(), next.area().width);
    }

    // Appends the scrolls that pay; returns the screen after them.
    const Buffer& move(std::string& out) {
        for (int n = 0; n < MAX_ROW_SHIFTS; ++n) {
            const std::optional<RowShift> shift = best_shift();
            if (!shift || !moves_to_next(*shift)) {
                break;
            }
            apply(*shift);
            append_scroll(out, *shift);
        }
        return *on_;
    }

private:
    static std::size_t index(int y) { return static_cast<std::size_t>(y); }
    int top() const { return next_.area().y; }
    std::uint64_t& shown_hash(int y) { return scratch_.shown_rows[index(y)]; }
    std::uint64_t next_hash(int y) const { return scratch_.next_rows[index(y)]; }

    int drawing(int y) {
        int& cost = scratch_.drawing[index(y)];
        if (cost < 0) {
            cost =
                shown_hash(y) == next_hash(y) ? 0 : drawing_cost(on_, top() + y, next_, top() + y);
        }
        return cost;
    }

    int from_blank(int y) {
        int& cost = scratch_.from_blank[index(y)];
        if (cost < 0) {
            cost = drawing_cost(nullptr, 0, next_, top() + y);
        }
        return cost;
    }

    // Rows a..b of `next` are rows a-by..b-by of the screen: what scrolling
    // them there saves, net of the rows it blanks and of its own bytes.
    int saving(int a, int b, int by) {
        RowShift shift = by > 0 ? RowShift{a - by, b, by} : RowShift{a, b - by, by};
        int saved = -scroll_length(shift) - SCROLL_EXTRA;
        for (int y = a; y <= b; ++y) {
            saved += drawing(y);
        }
        const int blank_from = by > 0 ? a - by : b + 1;
        for (int y = blank_from; y < blank_from + std::abs(by); ++y) {
            saved += drawing(y) - from_blank(y);
        }
        return saved;
    }

    // The block of rows, moved by the same amount, whose scroll saves most.
    std::optional<RowShift> best_shift() {
        int best_saving = 0;
        std::optional<RowShift> best;
        for (int by = 1 - height_; by < height_; ++by) {
            if (by == 0) {
                continue;
            }
            int a = -1;
            bool changed = false;
            for (int y = std::max(0, by); y <= std::min(height_, height_ + by); ++y) {
                const bool matches =
                    y < std::min(height_, height_ + by) && next_hash(y) == shown_hash(y - by);
                if (matches) {
                    a = a < 0 ? y : a;
                    changed = changed || next_hash(y) != shown_hash(y);
                    continue;
                }
                if (a >= 0 && changed) {
                    if (const int saved = saving(a, y - 1, by); saved > best_saving) {
                        best_saving = saved;
                        best = by > 0 ? RowShift{a - by, y - 1, by} : RowShift{a, y - 1 - by, by};
                    }
                }
                a = -1;
                changed = false;
            }
        }
        return best;
    }

    // Whether the rows that `shift` moves are those of `next` indeed, and
    // not only by their hashes.
    bool moves_to_next(RowShift shift) const {
        const int count = std::abs(shift.by);
        const int first = shift.by > 0 ? shift.top + count : shift.top;
        const int last = shift.by > 0 ? shift.bottom : shift.bottom - count;
        for (int y = first; y <= last; ++y) {
            if (!same_row(next_, top() + y, *on_, top() + y - shift.by)) {
                return false;
            }
        }
        return true;
    }

    // The screen after `shift`, in place or in the scratch copy.
    void apply(RowShift shift) {
        if (in_place_ != nullptr) {
            on_ = in_place_;
        } else if (!scratch_.screen || on_ != &*scratch_.screen) {
            if (scratch_.screen) {
                *scratch_.screen = *on_;
            } else {
                scratch_.screen.emplace(*on_);
            }
            on_ = &*scratch_.screen;
        }
        Buffer& screen = in_place_ != nullptr ? *in_place_ : *scratch_.screen;
        const int width = screen.area().width;
        const int left = screen.area().x;
        const auto move_row = [&](int to, int from) {
            std::copy_n(&screen.at(left, top() + from), width, &screen.at(left, top() + to));
            shown_hash(to) = shown_hash(from);
            scratch_.drawing[index(to)] = -1;
        };
        const auto blank_row = [&](int y) {
            std::fill_n(&screen.at(left, top() + y), width, BLANK_CELL);
            shown_hash(y) = blank_hash_;
            scratch_.drawing[index(y)] = -1;
        };
        const int count = std::abs(shift.by);
        if (shift.by > 0) {
            for (int y = shift.bottom; y >= shift.top + count; --y) {
                move_row(y, y - count);
            }
            for (int y = shift.top; y < shift.top + count; ++y) {
                blank_row(y);
            }
        } else {
            for (int y = shift.top; y <= shift.bottom - count; ++y) {
                move_row(y, y + count);
            }
            for (int y = shift.bottom - count + 1; y <= shift.bottom; ++y) {
                blank_row(y);
            }
        }
    }

    const Buffer& next_;
    const Buffer* on_;
    Buffer* in_place_;
    WriterState::Scratch& scratch_;
    int height_;
    std::uint64_t blank_hash_ = 0;
};

// Leaves out of `updates` (the diff of `on` and the next frame) what would
// not change the screen: the cells outside it, and blanks over blanks. With
// `kept` (which is `on`) each update is copied into it once weighed, so that
// it becomes the next frame.
void drop_unseen(std::vector<CellUpdate>& updates, const Buffer& on, Rect screen, Buffer* kept) {
    std::erase_if(updates, [&](const CellUpdate& u) {
        const bool unseen =
            !screen.contains(u.x, u.y) || (looks_blank(*u.cell) && looks_blank(on.at(u.x, u.y)));
        if (kept != nullptr) {
            apply_updates(*kept, std::span(&u, 1));
        }
        return unseen;
    });
}

// append_frame, and with `kept` (which is `shown`) that buffer made `next`.
void write_frame(std::string& out, const Buffer* shown, Buffer* kept, const Buffer& next,
                 Rect screen, const TerminalCapabilities& capabilities, WriterState& state) {
    FrameWriter writer(out, next, screen, capabilities, state);
    const Rect drawn = std::exchange(state.scratch.drawn_area, Rect{});
    std::vector<CellUpdate>& updates = state.updates;
    if (shown != nullptr && shown->area() == next.area()) {
        // Scrolling moves whole rows of the terminal, so only a frame that
        // fills the screen has them moved.
        if (capabilities.has_scroll_region && next.area() == screen) {
            const std::size_t before = out.size();
            state.scratch.drawn_area = drawn;
            const Buffer& scrolled = RowMover(*shown, kept, next, state.scratch).move(out);
            // Setting the scroll region homes the cursor on most terminals,
            // not on all.
            if (out.size() != before) {
                state.cursor.reset();
            }
            diff(scrolled, next, updates);
            drop_unseen(updates, scrolled, screen, kept);
        } else {
            diff(*shown, next, updates);
            drop_unseen(updates, *shown, screen, kept);
        }
    } else {
        writer.clear();
        const Buffer cleared = Buffer::empty(next.area());
        diff(cleared, next, updates);
        drop_unseen(updates, cleared, screen, nullptr);
        if (kept != nullptr) {
            *kept = next;
        }
    }
    // The updates in runs on a row, a few cells apart at most; the runs in
    // the order that costs least from one to the next, looked for among the
    // next few, so that panels side by side are each written down their
    // rows in their own colours rather than a colour change at every panel.
    std::vector<UpdateRun>& runs = state.scratch.runs;
    runs.clear();
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const CellUpdate& u = updates[i];
        if (runs.empty() || updates[i - 1].y != u.y || u.x - updates[i - 1].x > RUN_GAP) {
            if (!runs.empty()) {
                runs.back().last_in_row = updates[i - 1].y != u.y;
            }
            runs.push_back(UpdateRun{i, i + 1, true});
        } else {
            runs.back().end = i + 1;
        }
    }
    const std::span<const CellUpdate> all(updates);
    for (std::size_t done = 0; done < runs.size(); ++done) {
        // The next run in the screen's order, unless another is clearly
        // cheaper to go on with.
        std::size_t best = done;
        int best_cost = writer.cost_to(updates[runs[done].begin]) - RUN_ORDER_MARGIN;
        for (std::size_t k = done + 1; k < std::min(runs.size(), done + RUNS_LOOKED_AT); ++k) {
            if (const int cost = writer.cost_to(updates[runs[k].begin]); cost < best_cost) {
                best = k;
                best_cost = cost;
            }
        }
        std::rotate(runs.begin() + static_cast<std::ptrdiff_t>(done),
                    runs.begin() + static_cast<std::ptrdiff_t>(best),
                    runs.begin() + static_cast<std::ptrdiff_t>(best) + 1);
        const UpdateRun run = runs[done];
        writer.write_run(all.subspan(run.begin, run.end - run.begin), run.last_in_row);
    }
}

}  // namespace

void append_frame(std::string& out, const Buffer* shown, const Buffer& next, Rect screen,
                  const TerminalCapabilities& capabilities, WriterState& state) {
    write_frame(out, shown, nullptr, next, screen, capabilities, state);
}

void append_frame(std::string& out, Buffer& shown, const Buffer& next, Rect screen,
                  const TerminalCapabilities& capabilities, WriterState& state) {
    write_frame(out, &shown, &shown, next, screen, capabilities, state);
}

}  // namespace bookwatch
