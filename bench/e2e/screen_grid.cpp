/*
 * Turns a terminal byte stream into a grid of cells, one byte at a time. feed hands each byte to
 * take, a state machine that either treats it as plain output or gathers it into an escape
 * sequence, which is carried out once its last byte arrives. Glyphs land through put, and cursor
 * moves, scrolls and erasures all work on the same cells, cursor and scrolling region. Alongside,
 * sequence_bytes_ collects the length of the sequence in progress until end_sequence books it
 * under one category.
 */
#include "screen_grid.hpp"

#include <algorithm>
#include <charconv>

namespace bookwatch::e2e {

// Cells are stored row by row, so cell (x, y) sits at y * cols_ + x. Both sizes must be at least
// 1, since the cursor is clamped to 0..rows - 1 and 0..cols - 1. The scrolling region starts as
// the whole screen.
ScreenGrid::ScreenGrid(int rows, int cols)
    : rows_(rows),
      cols_(cols),
      cells_(static_cast<std::size_t>(rows * cols), U' '),
      bottom_(rows - 1) {}

// Parser state lives in members, so an escape sequence or a UTF-8 character cut in two by the end
// of one read resumes with the next call.
void ScreenGrid::feed(std::string_view bytes) {
    for (const char c : bytes) {
        take(static_cast<unsigned char>(c));
    }
}

// y is not checked: it must lie in 0..rows_ - 1.
std::u32string ScreenGrid::row(int y) const {
    const auto begin = cells_.begin() + static_cast<std::ptrdiff_t>(y * cols_);
    return std::u32string(begin, begin + cols_);
}

// Stops at the right edge, so the result can be shorter than count: with 80 columns, four cells
// from x = 78 give two characters. x and y must be on the screen.
std::string ScreenGrid::ascii(int x, int y, int count) const {
    std::string out;
    for (int i = x; i < x + count && i < cols_; ++i) {
        const char32_t c = cells_[static_cast<std::size_t>(y * cols_ + i)];
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

void ScreenGrid::take(unsigned char byte) {
    // Counts the ESC that opens a sequence and each byte after it: ESC [ 2 J adds 4 to erase.
    // take_ground leaves ESC out of its own counts, or it would be booked twice.
    if (state_ != State::ground || byte == 0x1b) {
        ++sequence_bytes_;
    }
    switch (state_) {
        case State::ground:
            take_ground(byte);
            return;
        case State::escape:
            take_escape(byte);
            return;
        case State::escape_skip_one:  // the charset of "ESC ( B" and the like
            state_ = State::ground;
            end_sequence(skipped_category_);
            return;
        case State::csi:
            // A byte in 0x40..0x7e ends the sequence; csi_ then holds all that came between the
            // bracket and that byte.
            if (byte >= 0x40 && byte <= 0x7e) {
                state_ = State::ground;
                end_sequence(csi_category(static_cast<char>(byte)));
                run_csi(static_cast<char>(byte));
            } else if (byte == 0x1b) {
                // An ESC here abandons the unfinished sequence without running it. Its bytes stay
                // in sequence_bytes_ and are booked with the sequence that follows.
                state_ = State::escape;
            } else if (byte >= 0x20) {
                csi_.push_back(static_cast<char>(byte));
            }
            return;
        case State::string:  // OSC, DCS and the rest: up to BEL or ST
            if (byte == 0x07) {
                state_ = State::ground;
                end_sequence(&ByteCounts::other);
            } else if (byte == 0x1b) {
                state_ = State::string_escape;
            }
            return;
        case State::string_escape:
            // Only a backslash after the ESC closes the string; any other byte drops back into it.
            state_ = byte == '\\' ? State::ground : State::string;
            if (state_ == State::ground) {
                end_sequence(&ByteCounts::other);
            }
            return;
    }
}

void ScreenGrid::end_sequence(std::uint64_t ByteCounts::*category) {
    bytes_.*category += sequence_bytes_;
    sequence_bytes_ = 0;
}

// Returns which counter to add to, as a pointer to member. The two early tests match those at the
// top of run_csi, so what that method ignores is booked as other, whatever its final byte; change
// them together.
std::uint64_t ByteCounts::*ScreenGrid::csi_category(char final) const {
    if (!csi_.empty() && (csi_.front() == '?' || csi_.front() == '>' || csi_.front() == '=')) {
        return &ByteCounts::other;
    }
    if (csi_.find_first_of(" !\"$'") != std::string::npos) {
        return &ByteCounts::other;
    }
    switch (final) {
        case 'A':
        case 'B':
        case 'C':
        case 'D':
        case 'E':
        case 'F':
        case 'G':
        case 'H':
        case 'a':
        case 'd':
        case 'e':
        case 'f':
        case '`':
            return &ByteCounts::cursor;
        case 'm':
            return &ByteCounts::style;
        case 'J':
        case 'K':
        case 'X':
            return &ByteCounts::erase;
        case 'b':  // REP: the last glyph again
            return &ByteCounts::text;
        default:
            return &ByteCounts::other;
    }
}

void ScreenGrid::take_ground(unsigned char byte) {
    // Counts bytes, not glyphs: a three-byte UTF-8 character adds 3 to text.
    if (byte >= 0x20 && byte != 0x7f) {
        ++bytes_.text;
    } else if (byte == '\b' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
               byte == '\r') {
        ++bytes_.cursor;
    } else if (byte != 0x1b) {
        ++bytes_.other;
    }
    if (pending_left_ > 0) {
        if ((byte & 0xc0) == 0x80) {
            // Each continuation byte brings six more bits. For E2 96 88, the lead byte leaves 0x2,
            // then 0x96, then 0x2588, which is put once no bytes are left.
            pending_ = (pending_ << 6) | (byte & 0x3f);
            if (--pending_left_ == 0) {
                put(pending_);
            }
            return;
        }
        // The character was cut short: a replacement glyph takes its cell, and the current byte is
        // then handled afresh below, so an ESC or a new lead byte is not lost.
        pending_left_ = 0;
        put(U'\uFFFD');
    }
    if (byte >= 0x80) {
        if ((byte & 0xe0) == 0xc0) {
            pending_ = byte & 0x1f;
            pending_left_ = 1;
        } else if ((byte & 0xf0) == 0xe0) {
            pending_ = byte & 0x0f;
            pending_left_ = 2;
        } else if ((byte & 0xf8) == 0xf0) {
            pending_ = byte & 0x07;
            pending_left_ = 3;
        } else {
            // A continuation byte with no lead before it, or a byte that cannot start a character.
            put(U'\uFFFD');
        }
        return;
    }
    if (byte >= 0x20 && byte < 0x7f) {
        put(byte);
        return;
    }
    switch (byte) {
        case 0x1b:
            state_ = State::escape;
            return;
        case '\b':
            move_to(y_, x_ - 1);
            return;
        case '\t':
            // Tab stops are fixed at every eighth column: from x = 3 to 8, from 8 to 16, held at
            // the last column.
            move_to(y_, std::min(cols_ - 1, (x_ / 8 + 1) * 8));
            return;
        case '\n':
        case '\v':
        case '\f':
            line_feed();
            return;
        case '\r':
            move_to(y_, 0);
            return;
        default:
            return;  // BEL, SO, SI, DEL and the rest move nothing
    }
}

void ScreenGrid::take_escape(unsigned char byte) {
    // Ground is the default outcome; the cases that need more bytes set another state and leave
    // end_sequence to the state that finishes them.
    state_ = State::ground;
    switch (byte) {
        case '[':
            csi_.clear();
            state_ = State::csi;
            return;
        case ']':
        case 'P':
        case '_':
        case '^':
        case 'X':
            state_ = State::string;
            return;
        case '(':
        case ')':
        case '*':
        case '+':
            state_ = State::escape_skip_one;
            skipped_category_ = &ByteCounts::style;
            return;
        case '#':
        case ' ':
        case '%':
            state_ = State::escape_skip_one;
            skipped_category_ = &ByteCounts::other;
            return;
        case '7':
            saved_x_ = x_;
            saved_y_ = y_;
            end_sequence(&ByteCounts::cursor);
            return;
        case '8':
            // With nothing saved yet this goes to the top left corner, the initial saved position.
            move_to(saved_y_, saved_x_);
            end_sequence(&ByteCounts::cursor);
            return;
        case 'D':
            line_feed();
            end_sequence(&ByteCounts::cursor);
            return;
        case 'E':
            line_feed();
            move_to(y_, 0);
            end_sequence(&ByteCounts::cursor);
            return;
        case 'M':
            reverse_line_feed();
            end_sequence(&ByteCounts::cursor);
            return;
        case 'c':
            std::fill(cells_.begin(), cells_.end(), U' ');
            top_ = 0;
            bottom_ = rows_ - 1;
            move_to(0, 0);
            end_sequence(&ByteCounts::other);
            return;
        default:
            end_sequence(&ByteCounts::other);  // keypad modes and the like
            return;
    }
}

// Reads the index-th number of csi_, counted from 0 and split at semicolons. A missing, empty,
// zero or unrepresentable number gives the fallback: with "5;10", index 1 is 10; with ";7", index
// 0 is the fallback.
int ScreenGrid::param(std::size_t index, int fallback) const {
    std::string_view rest = csi_;
    if (!rest.empty() && (rest.front() == '?' || rest.front() == '>' || rest.front() == '=')) {
        rest.remove_prefix(1);
    }
    for (std::size_t i = 0; i < index; ++i) {
        const auto semicolon = rest.find(';');
        if (semicolon == std::string_view::npos) {
            return fallback;
        }
        rest.remove_prefix(semicolon + 1);
    }
    int value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc{} || value == 0) {
        return fallback;
    }
    return value;
}

void ScreenGrid::run_csi(char final) {
    // Private and intermediate forms (modes, cursor styles, queries) change
    // nothing this grid keeps.
    if (!csi_.empty() && (csi_.front() == '?' || csi_.front() == '>' || csi_.front() == '=')) {
        return;
    }
    if (csi_.find_first_of(" !\"$'") != std::string::npos) {
        return;
    }
    const int n = param(0, 1);
    switch (final) {
        case 'A':
            move_to(std::max(y_ - n, 0), x_);
            return;
        case 'B':
        case 'e':
            move_to(std::min(y_ + n, rows_ - 1), x_);
            return;
        case 'C':
        case 'a':
            move_to(y_, x_ + n);
            return;
        case 'D':
            move_to(y_, x_ - n);
            return;
        case 'E':
            move_to(std::min(y_ + n, rows_ - 1), 0);
            return;
        case 'F':
            move_to(std::max(y_ - n, 0), 0);
            return;
        case 'G':
        case '`':
            move_to(y_, n - 1);
            return;
        case 'd':
            move_to(n - 1, x_);
            return;
        case 'H':
        case 'f':
            // Positions on the wire count from 1, the grid's from 0: "5;10" moves to y = 4, x = 9.
            move_to(n - 1, param(1, 1) - 1);
            return;
        case 'J': {
            const int mode = param(0, 0);
            if (mode == 0) {
                erase(y_, x_, cols_);
                for (int y = y_ + 1; y < rows_; ++y) {
                    erase(y, 0, cols_);
                }
            } else if (mode == 1) {
                for (int y = 0; y < y_; ++y) {
                    erase(y, 0, cols_);
                }
                erase(y_, 0, x_ + 1);
            } else {
                std::fill(cells_.begin(), cells_.end(), U' ');
            }
            return;
        }
        case 'K': {
            const int mode = param(0, 0);
            if (mode == 0) {
                erase(y_, x_, cols_);
            } else if (mode == 1) {
                erase(y_, 0, x_ + 1);
            } else {
                erase(y_, 0, cols_);
            }
            return;
        }
        case 'X':
            erase(y_, x_, std::min(x_ + n, cols_));
            return;
        case '@': {
            auto line = cells_.begin() + static_cast<std::ptrdiff_t>(y_ * cols_);
            const int count = std::min(n, cols_ - x_);
            // With 10 columns, x_ = 3 and n = 2, cells 3..7 move to 5..9 and cells 3 and 4 turn
            // blank. The ranges overlap, so the copy runs from the right end.
            std::move_backward(line + x_, line + cols_ - count, line + cols_);
            std::fill(line + x_, line + x_ + count, U' ');
            return;
        }
        case 'P': {
            auto line = cells_.begin() + static_cast<std::ptrdiff_t>(y_ * cols_);
            const int count = std::min(n, cols_ - x_);
            // The reverse shift: with the same numbers, cells 5..9 move to 3..7 and cells 8 and 9
            // turn blank.
            std::move(line + x_ + count, line + cols_, line + x_);
            std::fill(line + cols_ - count, line + cols_, U' ');
            return;
        }
        case 'L':
            if (y_ >= top_ && y_ <= bottom_) {
                // Inserting lines is a scroll of the region's lower part: the rows above the
                // cursor stay put, and those pushed past bottom_ are lost.
                scroll_down(y_, bottom_, n);
            }
            return;
        case 'M':
            if (y_ >= top_ && y_ <= bottom_) {
                scroll_up(y_, bottom_, n);
            }
            return;
        case 'S':
            scroll_up(top_, bottom_, n);
            return;
        case 'T':
            scroll_down(top_, bottom_, n);
            return;
        case 'b':
            for (int i = 0; i < n; ++i) {
                put(last_);
            }
            return;
        case 'r': {
            const int top = param(0, 1) - 1;
            const int bottom = param(1, rows_) - 1;
            // A region of fewer than two rows, or one reaching below the screen, leaves the old
            // one in force; the cursor goes home either way.
            if (top < bottom && bottom < rows_) {
                top_ = top;
                bottom_ = bottom;
            }
            move_to(0, 0);
            return;
        }
        default:
            return;  // SGR, reports, tab stops
    }
}

// A glyph in the last column leaves the cursor there and only marks a wrap. The next glyph
// performs it, so filling the bottom row to its end does not scroll the screen by itself.
void ScreenGrid::put(char32_t c) {
    if (wrap_pending_) {
        wrap_pending_ = false;
        x_ = 0;
        line_feed();
    }
    cells_[static_cast<std::size_t>(y_ * cols_ + x_)] = c;
    last_ = c;
    if (x_ == cols_ - 1) {
        wrap_pending_ = true;
    } else {
        ++x_;
    }
}

// Scrolls only from the region's bottom row. A cursor below the region steps down until the last
// screen row and then stays. The column is kept.
void ScreenGrid::line_feed() {
    wrap_pending_ = false;
    if (y_ == bottom_) {
        scroll_up(top_, bottom_, 1);
    } else if (y_ < rows_ - 1) {
        ++y_;
    }
}

void ScreenGrid::reverse_line_feed() {
    wrap_pending_ = false;
    if (y_ == top_) {
        scroll_down(top_, bottom_, 1);
    } else if (y_ > 0) {
        --y_;
    }
}

void ScreenGrid::scroll_up(int top, int bottom, int count) {
    // The cap keeps the row arithmetic inside the region: a count of 10 on four rows becomes 4,
    // which moves nothing and blanks all four.
    count = std::min(count, bottom - top + 1);
    const auto row_at = [this](int y) {
        return cells_.begin() + static_cast<std::ptrdiff_t>(y * cols_);
    };
    // For rows 2..5 and a count of 1, rows 3..5 move to 2..4 and row 5 turns blank.
    std::move(row_at(top + count), row_at(bottom + 1), row_at(top));
    std::fill(row_at(bottom + 1 - count), row_at(bottom + 1), U' ');
}

void ScreenGrid::scroll_down(int top, int bottom, int count) {
    count = std::min(count, bottom - top + 1);
    const auto row_at = [this](int y) {
        return cells_.begin() + static_cast<std::ptrdiff_t>(y * cols_);
    };
    // Rows move down onto rows not yet copied, so the copy starts from the bottom.
    std::move_backward(row_at(top), row_at(bottom + 1 - count), row_at(bottom + 1));
    std::fill(row_at(top), row_at(top + count), U' ');
}

void ScreenGrid::erase(int y, int from_x, int to_x) {
    from_x = std::clamp(from_x, 0, cols_);
    to_x = std::clamp(to_x, from_x, cols_);
    const auto line = cells_.begin() + static_cast<std::ptrdiff_t>(y * cols_);
    std::fill(line + from_x, line + to_x, U' ');
}

// Dropping the pending wrap matters: otherwise the next glyph would go to the start of the
// following row instead of the place just asked for.
void ScreenGrid::move_to(int y, int x) {
    wrap_pending_ = false;
    y_ = std::clamp(y, 0, rows_ - 1);
    x_ = std::clamp(x, 0, cols_ - 1);
}

}  // namespace bookwatch::e2e
