#include "screen/toolkit/screen_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

#include "screen/toolkit/text_width.hpp"

namespace bookwatch {
namespace {

using Position = WriterState::Position;

constexpr int UNREACHABLE = std::numeric_limits<int>::max() / 2;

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

bool is_plain_blank(const Cell& cell) {
    return cell.symbol == " " && cell.style == Style{};
}

int width_of(const Cell& cell) {
    return cell.symbol.size() <= 1 ? 1 : display_width(cell.symbol);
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

    // Writes updates[i], or the stretch of plain blanks it starts; returns
    // how many updates it took.
    std::size_t write(const std::vector<CellUpdate>& updates, std::size_t i) {
        const CellUpdate& update = updates[i];
        if (is_plain_blank(*update.cell)) {
            return write_blanks(updates, i);
        }
        move_to(Position{update.x, update.y});
        set_style(update.cell->style);
        out_ += symbol_of(*update.cell);
        advance(update.x + width_of(*update.cell), update.y);
        return 1;
    }

private:
    // After writing up to column `after`: in the last column the cursor
    // waits to wrap, which terminals keep differently, so the next move says
    // where it goes.
    void advance(int after, int y) {
        state_.cursor = after < right_ ? std::optional(Position{after, y}) : std::nullopt;
    }

    // The plain blanks from updates[i] on, as spaces in the plain style, or
    // erased with the unchanged plain blanks between them: characters (ECH)
    // or the rest of the row (EL), whichever leaves the shortest way to what
    // follows. The screens never set a background, so an erase in any of
    // their styles leaves plain blanks.
    std::size_t write_blanks(const std::vector<CellUpdate>& updates, std::size_t i) {
        const CellUpdate& first = updates[i];
        const Position here{first.x, first.y};
        const int y = first.y;
        // The stretch of plain blanks in `next` from here: the updates it
        // holds, and what spaces for them (and the ways between) cost.
        std::size_t end = i + 1;
        std::size_t run = 1;
        int stretch_end = first.x + 1;
        int spaces = 1;
        for (int x = first.x + 1; x < right_ && is_plain_blank(next_.at(x, y)); ++x) {
            if (end < updates.size() && updates[end].y == y && updates[end].x == x) {
                if (end == i + run && x == stretch_end) {
                    ++run;
                }
                spaces += 1 + route(Position{stretch_end, y}, Position{x, y}, Style{}).cost;
                ++end;
                stretch_end = x + 1;
            }
        }
        std::size_t row_end = end;
        while (row_end < updates.size() && updates[row_end].y == y) {
            ++row_end;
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
        const int by_spaces =
            style_cost(style, Style{}) + spaces +
            onward(stretch_end < right_ ? std::optional(Position{stretch_end, y}) : std::nullopt,
                   end, Style{});
        const int by_erase =
            caps_.has_erase ? sequence_length(count) + onward(here, end, style) : UNREACHABLE;
        const int by_erase_line = caps_.has_erase_line && row_blank_from(first.x, y)
                                      ? 3 + onward(here, row_end, style)
                                      : UNREACHABLE;
        if (by_erase_line <= std::min(by_spaces, by_erase)) {
            out_ += "\x1b[K";
            return row_end - i;
        }
        if (by_erase < by_spaces) {
            append_sequence(out_, count, 'X');
            return end - i;
        }
        set_style(Style{});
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

    // Whether every cell of row `y` from `x` to the terminal's last column
    // is a plain blank, for erasing the rest of the row.
    bool row_blank_from(int x, int y) {
        if (!reaches_screen_edge_) {
            return false;
        }
        if (blank_tail_row_ != y) {
            blank_tail_row_ = y;
            blank_tail_from_ = right_;
            while (blank_tail_from_ > next_.area().x &&
                   is_plain_blank(next_.at(blank_tail_from_ - 1, y))) {
                --blank_tail_from_;
            }
        }
        return x >= blank_tail_from_;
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
            if (cell.skip || cell.style != *style) {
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
    int blank_tail_row_ = -1;  // the row whose blank tail was last looked for
    int blank_tail_from_ = 0;
};

}  // namespace

void append_frame(std::string& out, const Buffer* shown, const Buffer& next, Rect screen,
                  const TerminalCapabilities& capabilities, WriterState& state) {
    FrameWriter writer(out, next, screen, capabilities, state);
    std::vector<CellUpdate>& updates = state.updates;
    if (shown != nullptr && shown->area() == next.area()) {
        diff(*shown, next, updates);
    } else {
        writer.clear();
        diff(Buffer::empty(next.area()), next, updates);
    }
    std::erase_if(updates, [&](const CellUpdate& u) { return !screen.contains(u.x, u.y); });
    for (std::size_t i = 0; i < updates.size();) {
        i += writer.write(updates, i);
    }
}

}  // namespace bookwatch
