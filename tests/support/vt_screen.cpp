/*
 * Emulates the part of a terminal that the tested output uses: bytes go through a small state
 * machine and change a grid of cells, the cursor and the current style. Plain bytes and UTF-8 end
 * in put(), escape sequences are collected and run by run_csi(). What is not supported is noted in
 * unknown_ instead of being dropped silently, apart from a few sequences ignored on purpose. Two
 * flags link one step to the next: wrap_pending_ after a glyph in the last column, and repeatable_
 * while the repeat sequence may still follow a glyph.
 */
#include "support/vt_screen.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "base/utf8.hpp"
#include "screen/toolkit/text_width.hpp"

namespace bookwatch::testing {
namespace {

// Splits at semicolons: "5;;7" gives 5, -1, 7, and an empty text gives a single -1, so the result
// is never empty. from_chars leaves n alone when it finds no number.
std::vector<int> numbers_of(std::string_view params) {
    std::vector<int> numbers;
    while (true) {
        const std::size_t end = std::min(params.find(';'), params.size());
        int n = -1;  // empty: the default
        std::from_chars(params.data(), params.data() + end, n);
        numbers.push_back(n);
        if (end == params.size()) {
            return numbers;
        }
        params.remove_prefix(end + 1);
    }
}

}  // namespace

VtScreen::VtScreen(int width, int height)
    : cells_(Rect{0, 0, width, height}), region_bottom_(height - 1) {}

// All state is kept in members, so a sequence or a UTF-8 character may be split between two calls.
void VtScreen::feed(std::string_view bytes) {
    for (const char c : bytes) {
        take(static_cast<unsigned char>(c));
    }
}

void VtScreen::take(unsigned char byte) {
    switch (state_) {
        case State::ground:
            take_ground(byte);
            return;
        case State::escape:
            // Just "ESC [" can begin a repeat sequence; any other escape ends the chance to repeat
            // the last glyph.
            repeatable_ = repeatable_ && byte == '[';
            state_ = byte == '[' ? State::csi : byte == '(' ? State::charset : State::ground;
            csi_.clear();
            if (byte != '[' && byte != '(') {
                unknown_ += "ESC " + std::string(1, static_cast<char>(byte)) + "\n";
            }
            return;
        case State::charset:
            state_ = State::ground;  // only G0 = ASCII ("\x1b(B") is ever sent
            return;
        case State::csi:
            // A byte from 0x40 to 0x7e ends the sequence and names the command; the bytes before
            // it are parameters. ESC [3;5H runs 'H' with csi_ holding "3;5".
            if (byte >= 0x40 && byte <= 0x7e) {
                state_ = State::ground;
                run_csi(static_cast<char>(byte));
            } else {
                csi_ += static_cast<char>(byte);
            }
            return;
    }
}

void VtScreen::take_ground(unsigned char byte) {
    if (utf8_left_ > 0) {
        utf8_ += static_cast<char>(byte);
        if (--utf8_left_ == 0) {
            // An invalid sequence is measured as U+FFFD, but the cell keeps the bytes as they
            // came.
            const Utf8Char c = decode_utf8(utf8_);
            put(c.valid ? c.cp : U'\uFFFD', utf8_);
        }
        return;
    }
    // ESC is spared because it may start the repeat sequence. For a printable byte, put() sets the
    // flag again.
    if (byte != 0x1b) {
        repeatable_ = false;
    }
    if (byte == 0x1b) {
        state_ = State::escape;
    } else if (byte == '\r') {
        x_ = 0;
        wrap_pending_ = false;
    } else if (byte == '\n') {
        // Goes down without returning to column 0; that takes a '\r'.
        line_feed();
    } else if (byte == '\b') {
        x_ = std::max(x_ - 1, 0);
        wrap_pending_ = false;
    } else if (byte >= 0x20 && byte < 0x7f) {
        const char c = static_cast<char>(byte);
        put(static_cast<char32_t>(byte), std::string_view(&c, 1));
    } else if (byte >= 0xc0) {
        utf8_.assign(1, static_cast<char>(byte));
        // The lead byte tells how many bytes follow: 0xe2, as in the three bytes of the euro sign,
        // leaves 2 to come.
        utf8_left_ = byte >= 0xf0 ? 3 : byte >= 0xe0 ? 2 : 1;
    } else {
        unknown_ += "byte " + std::to_string(byte) + "\n";
    }
}

// Writes one glyph at the cursor and moves past it, keeping the rule that a wide glyph is a head
// cell with its text followed by an empty cell marked skip.
void VtScreen::put(char32_t cp, std::string_view bytes) {
    const int width = code_point_width(cp);
    const Rect area = cells_.area();
    if (width == 0) {
        repeatable_ = false;
        // A mark joins the glyph before the cursor.
        const int x = wrap_pending_ ? x_ : x_ - 1;
        if (x >= 0) {
            int head = x;
            // The mark belongs on the head of a wide glyph, not on the empty cell it covers.
            while (head > 0 && cells_.at(head, y_).skip) {
                --head;
            }
            cells_.at(head, y_).symbol += bytes;
        }
        return;
    }
    // Automatic wrapping is not emulated: the glyph is noted and left out, so the cells stay as
    // they were.
    if (wrap_pending_) {
        unknown_ += "a glyph written past the last column\n";
        return;
    }
    // On 80 columns a wide glyph at column 79 would end at 81.
    if (x_ + width > area.right()) {
        unknown_ += "a wide glyph cut at the last column\n";
        return;
    }
    // Writing over half of a wide glyph blanks its other half.
    if (cells_.at(x_, y_).skip && x_ > 0) {
        cells_.at(x_ - 1, y_).symbol = " ";
    }
    const int after = x_ + width;
    // The cell after the new glyph may be the covered half of a wide glyph whose head is being
    // overwritten. A narrow glyph put on the head at column 4 leaves a blank in column 5.
    if (after < area.right() && cells_.at(after, y_).skip) {
        cells_.at(after, y_).symbol = " ";
        cells_.at(after, y_).skip = false;
    }
    last_glyph_.assign(bytes);
    last_code_point_ = cp;
    repeatable_ = true;
    Cell& cell = cells_.at(x_, y_);
    cell.symbol.assign(bytes);
    cell.style = style_;
    cell.skip = false;
    if (width == 2) {
        Cell& covered = cells_.at(x_ + 1, y_);
        covered.symbol.clear();
        covered.style = style_;
        covered.skip = true;
    }
    x_ += width;
    // The cursor stays on the last column, as on real terminals, and the flag records that this
    // cell is already written. On 80 columns, a narrow glyph at 79 gives x_ = 80, set back to 79.
    if (x_ >= area.right()) {
        x_ = area.right() - 1;
        wrap_pending_ = true;
    }
}

void VtScreen::line_feed() {
    wrap_pending_ = false;
    if (y_ + 1 < cells_.area().height) {
        ++y_;
        return;
    }
    unknown_ += "a line feed on the last row, which scrolls the screen\n";
}

// The rows of the scroll region up by `by` (down where negative), blank
// rows coming in.
void VtScreen::scroll(int by) {
    const int width = cells_.area().width;
    const int rows = region_bottom_ - region_top_ + 1;
    // Capped at the region's height, so a larger scroll just clears the region.
    const int count = std::min(std::abs(by), rows);
    for (int i = 0; i < rows; ++i) {
        // Walks towards the rows still to be read, so no row is overwritten before it is copied.
        // With region 0 to 4 and by = 2, rows 0, 1, 2 take 2, 3, 4, and rows 3 and 4 are cleared;
        // with by = -2, rows 4, 3, 2 take 2, 1, 0.
        const int y = by > 0 ? region_top_ + i : region_bottom_ - i;
        const int from = by > 0 ? y + count : y - count;
        for (int x = 0; x < width; ++x) {
            if (i < rows - count) {
                cells_.at(x, y) = cells_.at(x, from);
            } else {
                cells_.at(x, y).clear();
            }
        }
    }
}

// Erased cells are plain blanks: no background is ever set, so the colours
// in force leave nothing to see. A wide glyph cut by the erase goes whole.
void VtScreen::erase(int from, int to) {
    const int width = cells_.area().width;
    // The range runs from `from` up to but not including `to`. A start on a covered half moves
    // back to its head, and an end on one moves past it.
    if (from > 0 && cells_.at(from, y_).skip) {
        --from;
    }
    if (to < width && cells_.at(to, y_).skip) {
        ++to;
    }
    for (int x = from; x < to; ++x) {
        cells_.at(x, y_).clear();
    }
}

// A missing, empty or zero parameter gives the fallback, as terminals treat 0 as the default for
// counts and positions.
int VtScreen::param(std::size_t index, int fallback) const {
    const std::vector<int> numbers = numbers_of(csi_);
    return index < numbers.size() && numbers[index] > 0 ? numbers[index] : fallback;
}

void VtScreen::run_csi(char final) {
    // Kept before the flag is cleared, since every sequence, the ignored private modes included,
    // ends the chance to repeat.
    const bool after_glyph = repeatable_;
    repeatable_ = false;
    const Rect area = cells_.area();
    if (!csi_.empty() && csi_.front() == '?') {
        return;  // private modes: the alternate screen, the cursor, synchronized output
    }
    // REP: the glyph written just before, again; anything between is not
    // followed alike by every terminal.
    if (final == 'b' && after_glyph && csi_.find(';') == std::string::npos) {
        // A copy, because put() assigns last_glyph_ from the bytes it is given.
        const std::string glyph = last_glyph_;
        // Handled before wrap_pending_ is cleared, so repeating past the last column is noted by
        // put() rather than overwriting that cell. An x followed by ESC [4b gives five in all.
        for (int n = param(0, 1); n > 0; --n) {
            put(last_code_point_, glyph);
        }
        // put() has set the flag again; cleared, a second repeat right after this one is noted as
        // unknown.
        repeatable_ = false;
        return;
    }
    wrap_pending_ = false;
    switch (final) {
        case 'H':
            // Parameters count from 1, row first: "3;5" gives y_ = 2 and x_ = 4, and no parameters
            // give the top left corner. Positions beyond the screen are held at its edge.
            y_ = std::min(param(0, 1), area.height) - 1;
            x_ = std::min(param(1, 1), area.width) - 1;
            return;
        case 'G':
            x_ = std::min(param(0, 1), area.width) - 1;
            return;
        case 'C':
            x_ = std::min(x_ + param(0, 1), area.width - 1);
            return;
        case 'D':
            x_ = std::max(x_ - param(0, 1), 0);
            return;
        case 'B':
            y_ = std::min(y_ + param(0, 1), area.height - 1);
            return;
        case 'd':
            y_ = std::min(param(0, 1), area.height) - 1;
            return;
        case 'X':
            // Erases from the cursor on without moving it.
            erase(x_, std::min(x_ + param(0, 1), area.width));
            return;
        case 'K':
            // Erasing to the end of the row is the one form supported; the others break out of the
            // switch and are noted below.
            if (param(0, 0) == 0) {
                erase(x_, area.width);
                return;
            }
            break;
        case 'J':
            if (param(0, 0) == 2) {
                cells_.reset();
                return;
            }
            break;
        case 'm':
            select_style();
            return;
        case 'r':
            // The scroll region; the cursor goes home.
            region_top_ = param(0, 1) - 1;
            // Without parameters the region is the whole screen again.
            region_bottom_ = std::min(param(1, area.height), area.height) - 1;
            x_ = 0;
            y_ = 0;
            if (region_top_ >= region_bottom_) {
                break;
            }
            return;
        case 'S':
        case 'T':
            if (csi_.find(';') == std::string::npos) {
                scroll(final == 'S' ? param(0, 1) : -param(0, 1));
                return;
            }
            break;
        case 't':
            return;  // window title stack (xterm's smcup and rmcup)
        default:
            break;
    }
    // Reached by break: unsupported commands and unsupported forms of known ones.
    unknown_ += "CSI " + csi_ + final + "\n";
}

void VtScreen::select_style() {
    const std::vector<int> numbers = numbers_of(csi_);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const int n = numbers[i];
        // 0 and an empty parameter both reset, so ESC [m is the same as ESC [0m.
        if (n <= 0) {
            style_ = Style{};
        } else if (n == 1) {
            style_.bold = true;
        } else if (n >= 30 && n <= 37) {
            // Relies on Color numbering the eight basic colours from 0 and the bright ones from 8:
            // 31 gives 1, and 91 gives 9.
            style_.fg = static_cast<Color>(n - 30);
        } else if (n >= 90 && n <= 97) {
            style_.fg = static_cast<Color>(n - 90 + 8);
        } else if (n == 39) {
            style_.fg = Color::Default;
        } else if (n == 38 && i + 2 < numbers.size() && numbers[i + 1] == 5 &&
                   numbers[i + 2] < 16) {
            style_.fg = static_cast<Color>(numbers[i + 2]);
            // 38;5;n is one colour in three parameters; the loop's own step passes the first, this
            // the other two.
            i += 2;
        } else if (n != 49) {
            // 49, the default background, is accepted and changes nothing, as no background is
            // kept.
            unknown_ += "SGR " + std::to_string(n) + "\n";
        }
    }
}

}  // namespace bookwatch::testing
