#include "screen/toolkit/screen_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string_view>
#include <vector>

#include "screen/toolkit/text_width.hpp"

namespace bookwatch {
namespace {

using Position = WriterState::Position;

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

// "\x1b[" n final: the length of an ECMA-48 sequence with one number.
int sequence_length(int n) {
    return 3 + digits(n);
}

void append_sequence(std::string& out, int n, char final) {
    out += "\x1b[";
    append_number(out, n);
    out += final;
}

bool is_plain_blank(const Cell& cell) {
    return cell.symbol == " " && cell.style == Style{};
}

int width_of(const Cell& cell) {
    return cell.symbol.size() <= 1 ? 1 : display_width(cell.symbol);
}

class FrameWriter {
public:
    FrameWriter(std::string& out, const Buffer& next, Rect screen,
                const TerminalCapabilities& capabilities, WriterState& state)
        : out_(out),
          next_(next),
          right_(std::min(next.area().right(), screen.right())),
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

    // Writes updates[i], or the run of plain blanks it starts; returns how
    // many updates it took.
    std::size_t write(const std::vector<CellUpdate>& updates, std::size_t i) {
        const CellUpdate& update = updates[i];
        if (caps_.has_erase && is_plain_blank(*update.cell)) {
            const std::size_t run = blank_run(updates, i);
            const bool followed = i + run < updates.size() && updates[i + run].y == update.y;
            const int erase_cost = sequence_length(static_cast<int>(run)) +
                                   (followed ? sequence_length(static_cast<int>(run)) : 0);
            if (erase_cost < static_cast<int>(run)) {
                move_to(update.x, update.y);
                append_sequence(out_, static_cast<int>(run), 'X');
                return run;
            }
        }
        move_to(update.x, update.y);
        set_style(update.cell->style);
        out_ += update.cell->symbol.empty() ? std::string_view(" ") : update.cell->symbol;
        const int after = update.x + width_of(*update.cell);
        // In the last column the cursor waits to wrap, which terminals keep
        // differently: the next move says where it goes.
        state_.cursor = after < right_ ? std::optional(Position{after, update.y}) : std::nullopt;
        return 1;
    }

private:
    static std::size_t blank_run(const std::vector<CellUpdate>& updates, std::size_t i) {
        std::size_t end = i + 1;
        while (end < updates.size() && updates[end].y == updates[i].y &&
               updates[end].x == updates[i].x + static_cast<int>(end - i) &&
               is_plain_blank(*updates[end].cell)) {
            ++end;
        }
        return end - i;
    }

    // What rewriting the cells from the cursor up to `x` costs, when they
    // are single ASCII bytes in the style in force; -1 when they cannot be.
    int rewrite_cost(Position from, int x) const {
        if (!state_.style) {
            return -1;
        }
        for (int column = from.x; column < x; ++column) {
            const Cell& cell = next_.at(column, from.y);
            if (cell.skip || cell.symbol.size() != 1 || cell.style != state_.style) {
                return -1;
            }
        }
        return x - from.x;
    }

    enum class Move { Address, CarriageReturn, Rewrite, Forward, Column };

    // The cheapest way along the cursor's row to column `x`: a carriage
    // return, rewriting what is there, a move forward, a column, or the
    // full address.
    Move cheapest_move(Position from, int x) const {
        int best = 4 + digits(x + 1) + digits(from.y + 1);
        Move move = Move::Address;
        const auto consider = [&](bool possible, int cost, Move choice) {
            if (possible && cost >= 0 && cost < best) {
                best = cost;
                move = choice;
            }
        };
        const bool ahead = x > from.x;
        consider(x == 0, 1, Move::CarriageReturn);
        consider(ahead, ahead ? rewrite_cost(from, x) : -1, Move::Rewrite);
        consider(ahead && caps_.has_forward_move, sequence_length(x - from.x), Move::Forward);
        consider(caps_.has_column_move, sequence_length(x + 1), Move::Column);
        return move;
    }

    void move_to(int x, int y) {
        if (state_.cursor == Position{x, y}) {
            return;
        }
        if (!state_.cursor || state_.cursor->y != y) {
            cursor_address(x, y);
            return;
        }
        const Position from = *state_.cursor;
        switch (cheapest_move(from, x)) {
            case Move::CarriageReturn:
                out_ += '\r';
                break;
            case Move::Rewrite:
                for (int column = from.x; column < x; ++column) {
                    out_ += next_.at(column, y).symbol;
                }
                break;
            case Move::Forward:
                append_sequence(out_, x - from.x, 'C');
                break;
            case Move::Column:
                append_sequence(out_, x + 1, 'G');
                break;
            case Move::Address:
                cursor_address(x, y);
                return;
        }
        state_.cursor = Position{x, y};
    }

    void cursor_address(int x, int y) {
        out_ += "\x1b[";
        append_number(out_, y + 1);
        out_ += ';';
        append_number(out_, x + 1);
        out_ += 'H';
        state_.cursor = Position{x, y};
    }

    const std::string& colour_of(Style style) const {
        static const std::string none;
        return style.fg == Color::Default ? none : caps_.foreground[index_of(style.fg)];
    }

    bool bold_of(Style style) const {
        return style.bold || (style.fg != Color::Default && caps_.extra_bold[index_of(style.fg)]);
    }

    static std::size_t index_of(Color c) { return static_cast<std::size_t>(c); }

    void set_style(Style target) {
        if (!state_.style) {
            out_ += caps_.reset_style;
            state_.style = Style{};
        }
        const Style current = *state_.style;
        state_.style = target;
        const bool was_bold = bold_of(current);
        const bool is_bold = bold_of(target);
        const std::string* colour = &colour_of(current);
        if (was_bold && !is_bold) {
            // Bold has no off switch of its own in terminfo.
            out_ += caps_.reset_style;
            colour = &colour_of(Style{});
        } else if (!was_bold && is_bold) {
            out_ += caps_.bold;
        }
        const std::string& wanted = colour_of(target);
        if (*colour != wanted) {
            out_ += wanted.empty() ? caps_.default_foreground : wanted;
        }
    }

    std::string& out_;
    const Buffer& next_;
    int right_;  // one past the last column written
    const TerminalCapabilities& caps_;
    WriterState& state_;
};

}  // namespace

void append_frame(std::string& out, const Buffer* shown, const Buffer& next, Rect screen,
                  const TerminalCapabilities& capabilities, WriterState& state) {
    FrameWriter writer(out, next, screen, capabilities, state);
    std::vector<CellUpdate> updates;
    if (shown != nullptr && shown->area() == next.area()) {
        updates = diff(*shown, next);
    } else {
        writer.clear();
        updates = diff(Buffer::empty(next.area()), next);
    }
    std::erase_if(updates, [&](const CellUpdate& u) { return !screen.contains(u.x, u.y); });
    for (std::size_t i = 0; i < updates.size();) {
        i += writer.write(updates, i);
    }
}

}  // namespace bookwatch
