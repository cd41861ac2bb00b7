#include "screen/toolkit/buffer.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <type_traits>

#include "screen/toolkit/text_width.hpp"

namespace bookwatch {
namespace {

bool is_printable_ascii(char c) {
    return c >= 0x20 && c < 0x7f;
}

// Cells compare as their bytes (see Glyph): a row at a time.
static_assert(std::has_unique_object_representations_v<Cell> && sizeof(Cell) == 32);

bool same_cells(const Cell* a, const Cell* b, std::size_t count) {
    return std::memcmp(a, b, count * sizeof(Cell)) == 0;
}

}  // namespace

void Glyph::assign(std::string_view text) {
    const std::string_view kept = text.substr(0, CAPACITY);
    assign(kept, display_width(kept));
}

Glyph& Glyph::operator+=(std::string_view text) {
    const std::size_t added = std::min(text.size(), CAPACITY - size_);
    std::copy_n(text.data(), added, bytes_.data() + size_);
    size_ = static_cast<std::uint8_t>(size_ + added);
    width_ = static_cast<std::uint8_t>(display_width(view()));
    return *this;
}

std::ostream& operator<<(std::ostream& out, const Glyph& glyph) {
    return out << glyph.view();
}

Buffer::Buffer(Rect area)
    : area_{area.x, area.y, std::max(area.width, 0), std::max(area.height, 0)},
      cells_(static_cast<std::size_t>(area_.width) * static_cast<std::size_t>(area_.height)) {}

Buffer Buffer::empty(Rect area) {
    return Buffer(area);
}

void Buffer::put(int x, int y, std::string_view symbol, int width, Style style) {
    Cell& head = at(x, y);
    // Overwriting the right half of a wide glyph: its left half would show a
    // broken glyph, so it becomes a blank.
    if (head.skip && x > area_.x) {
        Cell& left = at(x - 1, y);
        left.symbol = Glyph();
        left.skip = false;
    }
    // Overwriting the left half of a wide glyph frees its right half.
    const int after = x + width;
    if (after < area_.right() && at(after, y).skip) {
        Cell& tail = at(after, y);
        tail.symbol = Glyph();
        tail.skip = false;
    }
    head.symbol.assign(symbol, width);
    head.style = style;
    head.skip = false;
    for (int i = 1; i < width; ++i) {
        Cell& covered = at(x + i, y);
        covered.symbol.clear();
        covered.style = style;
        covered.skip = true;
    }
}

void Buffer::put_ascii(int x, int y, std::string_view text, Style style) {
    const int first = std::max(x, area_.x);
    const int after = x + static_cast<int>(text.size());
    if (first >= after) {
        return;
    }
    // Only the glyphs cut at either end of the run leave a half behind.
    if (at(first, y).skip && first > area_.x) {
        Cell& left = at(first - 1, y);
        left.symbol = Glyph();
        left.skip = false;
    }
    if (after < area_.right() && at(after, y).skip) {
        Cell& tail = at(after, y);
        tail.symbol = Glyph();
        tail.skip = false;
    }
    // Blanks in the style, then each one's byte: a cell built whole for
    // each costs several times more.
    Cell blank = BLANK_CELL;
    blank.style = style;
    Cell* cells = &at(first, y);
    std::fill_n(cells, after - first, blank);
    for (int column = first; column < after; ++column) {
        cells++->symbol.bytes_[0] = text[static_cast<std::size_t>(column - x)];
    }
}

int Buffer::set_string(int x, int y, std::string_view text, Style style, int max_width) {
    if (y < area_.y || y >= area_.bottom() || max_width <= 0) {
        return x;
    }
    const long long limit =
        std::min(static_cast<long long>(x) + max_width, static_cast<long long>(area_.right()));
    int column = x;
    int last_x = 0;
    bool have_last = false;
    std::string_view rest = text;
    struct Decoded {
        std::string_view bytes;
        int width = 0;
        std::size_t consumed = 0;
    } decoded;
    std::string_view repeated;
    while (!rest.empty()) {
        // Most of a frame is printable ASCII (labels, prices, sizes): one
        // column a byte, nothing to replace, nothing to decode.
        if (is_printable_ascii(rest.front())) {
            if (column + 1 > limit) {
                break;
            }
            std::size_t run = 1;
            while (run < rest.size() && is_printable_ascii(rest[run]) &&
                   column + static_cast<long long>(run) < limit) {
                ++run;
            }
            put_ascii(column, y, rest.substr(0, run), style);
            column += static_cast<int>(run);
            have_last = column - 1 >= area_.x;
            last_x = column - 1;
            rest.remove_prefix(run);
            continue;
        }
        // Runs of one glyph ("────", "████") are decoded once.
        if (repeated.empty() || !rest.starts_with(repeated)) {
            const ScreenGlyph glyph = next_screen_glyph(rest);
            decoded = {glyph.bytes, code_point_width(glyph.cp), glyph.consumed};
            // Only well-formed UTF-8 shown as it is decodes the same
            // wherever its bytes stand.
            const bool as_is = glyph.bytes.data() == rest.data() && glyph.consumed > 1;
            repeated = as_is ? rest.substr(0, glyph.consumed) : std::string_view();
        }
        const std::string_view bytes = decoded.bytes;
        const int width = decoded.width;
        rest.remove_prefix(decoded.consumed);
        if (width == 0) {
            if (have_last) {
                Glyph& symbol = at(last_x, y).symbol;
                if (symbol.size() + bytes.size() <= Glyph::CAPACITY) {
                    symbol += bytes;
                }
            }
            continue;
        }
        if (column + width > limit) {
            break;
        }
        have_last = column >= area_.x;
        if (have_last) {
            put(column, y, bytes, width, style);
            last_x = column;
        }
        column += width;
    }
    return column;
}

void Buffer::set_style(Rect area, Style style) {
    const Rect r = intersection(area, area_);
    for (int y = r.y; y < r.bottom(); ++y) {
        for (int x = r.x; x < r.right(); ++x) {
            if (at(x, y).skip) {
                continue;
            }
            const int end = std::min(x + std::max(at(x, y).symbol.width(), 1), area_.right());
            for (int i = x; i < end; ++i) {
                at(i, y).style = style;
            }
        }
    }
}

void Buffer::reset() {
    for (Cell& cell : cells_) {
        cell.clear();
    }
}

void Buffer::resize(Rect area) {
    *this = Buffer(area);
}

std::vector<std::string> Buffer::lines() const {
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(area_.height));
    for (int y = area_.y; y < area_.bottom(); ++y) {
        std::string row;
        for (int x = area_.x; x < area_.right(); ++x) {
            row += at(x, y).symbol;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void diff(const Buffer& previous, const Buffer& next, std::vector<CellUpdate>& updates) {
    updates.clear();
    const Rect a = next.area();
    const auto& next_cells = next.cells();
    if (previous.area() != a) {
        for (std::size_t i = 0; i < next_cells.size(); ++i) {
            if (!next_cells[i].skip) {
                const int offset = static_cast<int>(i);
                updates.push_back({a.x + offset % a.width, a.y + offset / a.width, &next_cells[i]});
            }
        }
        return;
    }
    if (next_cells.empty()) {
        return;  // an area with no cells, as of a window zero columns wide
    }
    const auto& previous_cells = previous.cells();
    const auto width = static_cast<std::size_t>(a.width);
    for (std::size_t row = 0; row < static_cast<std::size_t>(a.height); ++row) {
        const std::size_t first = row * width;
        // A wide glyph never reaches past its row, so an equal row has
        // nothing to write.
        if (same_cells(&previous_cells[first], &next_cells[first], width)) {
            continue;
        }
        // Cells still covered by a wide glyph that was on screen or is
        // being drawn: they must be rewritten even when unchanged in the
        // buffers.
        int invalidated = 0;
        // Cells that the wide glyph just written covers.
        int to_skip = 0;
        const std::size_t end = first + width;
        for (std::size_t i = first; i < end; ++i) {
            // Equal cells a column wide, with no wide glyph around: nothing
            // to write and nothing carried on, the most of a changed row.
            if (invalidated == 0 && to_skip == 0) {
                while (i < end && next_cells[i].symbol.width() <= 1 &&
                       same_cells(&next_cells[i], &previous_cells[i], 1)) {
                    ++i;
                }
                if (i == end) {
                    break;
                }
            }
            const Cell& current = next_cells[i];
            const Cell& before = previous_cells[i];
            if (!current.skip && to_skip == 0 &&
                (invalidated > 0 || !same_cells(&current, &before, 1))) {
                updates.push_back(
                    {a.x + static_cast<int>(i - first), a.y + static_cast<int>(row), &current});
            }
            const int current_width = current.symbol.width();
            to_skip = std::max(current_width - 1, 0);
            invalidated = std::max(std::max(current_width, before.symbol.width()), invalidated) - 1;
            invalidated = std::max(invalidated, 0);
        }
    }
}

void apply_updates(Buffer& previous, std::span<const CellUpdate> updates) {
    const int right = previous.area().right();
    for (const CellUpdate& update : updates) {
        const int end = std::min(update.x + std::max(update.cell->symbol.width(), 1), right);
        std::copy(update.cell, update.cell + (end - update.x), &previous.at(update.x, update.y));
    }
}

std::vector<CellUpdate> diff(const Buffer& previous, const Buffer& next) {
    std::vector<CellUpdate> updates;
    diff(previous, next, updates);
    return updates;
}

}  // namespace bookwatch
