#include "screen/toolkit/buffer.hpp"

#include <algorithm>
#include <cassert>

#include "screen/toolkit/text_width.hpp"

namespace bookwatch {
namespace {

// A glyph with an endless run of combining marks from the network must not
// grow a cell without bound; marks beyond this are dropped.
constexpr std::size_t MAX_SYMBOL_BYTES = 32;

bool is_printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

int cell_width(const Cell& cell) {
    if (cell.symbol.size() == 1) {
        return 1;
    }
    return display_width(cell.symbol);
}

}  // namespace

Buffer::Buffer(Rect area)
    : area_{area.x, area.y, std::max(area.width, 0), std::max(area.height, 0)},
      cells_(static_cast<std::size_t>(area_.width) * static_cast<std::size_t>(area_.height)) {}

Buffer Buffer::empty(Rect area) {
    return Buffer(area);
}

Cell& Buffer::at(int x, int y) {
    assert(area_.contains(x, y));
    return cells_[static_cast<std::size_t>(index_of(x, y))];
}

const Cell& Buffer::at(int x, int y) const {
    assert(area_.contains(x, y));
    return cells_[static_cast<std::size_t>(index_of(x, y))];
}

void Buffer::put(int x, int y, std::string_view symbol, int width, Style style) {
    Cell& head = at(x, y);
    // Overwriting the right half of a wide glyph: its left half would show a
    // broken glyph, so it becomes a blank.
    if (head.skip && x > area_.x) {
        Cell& left = at(x - 1, y);
        left.symbol = " ";
        left.skip = false;
    }
    // Overwriting the left half of a wide glyph frees its right half.
    const int after = x + width;
    if (after < area_.right() && at(after, y).skip) {
        Cell& tail = at(after, y);
        tail.symbol = " ";
        tail.skip = false;
    }
    // Assigned in place: a glyph fits the cell's own short-string storage.
    head.symbol.assign(symbol);
    head.style = style;
    head.skip = false;
    for (int i = 1; i < width; ++i) {
        Cell& covered = at(x + i, y);
        covered.symbol.clear();
        covered.style = style;
        covered.skip = true;
    }
}

int Buffer::set_string(int x, int y, std::string_view text, Style style, int max_width) {
    if (y < area_.y || y >= area_.bottom() || max_width <= 0) {
        return x;
    }
    const long long limit =
        std::min(static_cast<long long>(x) + max_width, static_cast<long long>(area_.right()));
    // Most of a frame is printable ASCII (labels, prices, sizes): one column
    // a byte, nothing to replace, nothing to decode.
    if (is_printable_ascii(text)) {
        int column = x;
        for (const char c : text) {
            if (column + 1 > limit) {
                break;
            }
            if (column >= area_.x) {
                put(column, y, std::string_view(&c, 1), 1, style);
            }
            ++column;
        }
        return column;
    }
    int column = x;
    int last_x = 0;
    bool have_last = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const ScreenGlyph glyph = next_screen_glyph(rest);
        const std::string_view bytes = glyph.bytes;
        rest.remove_prefix(glyph.consumed);
        const int width = code_point_width(glyph.cp);
        if (width == 0) {
            if (have_last) {
                std::string& symbol = at(last_x, y).symbol;
                if (symbol.size() + bytes.size() <= MAX_SYMBOL_BYTES) {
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
            at(x, y).style = style;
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

std::vector<CellUpdate> diff(const Buffer& previous, const Buffer& next) {
    std::vector<CellUpdate> updates;
    const Rect a = next.area();
    const auto& next_cells = next.cells();
    if (previous.area() != a) {
        for (std::size_t i = 0; i < next_cells.size(); ++i) {
            if (!next_cells[i].skip) {
                const int offset = static_cast<int>(i);
                updates.push_back({a.x + offset % a.width, a.y + offset / a.width, &next_cells[i]});
            }
        }
        return updates;
    }
    const auto& previous_cells = previous.cells();
    // Cells still covered by a wide glyph that was on screen or is being
    // drawn: they must be rewritten even when unchanged in the buffers.
    int invalidated = 0;
    // Cells that the wide glyph just written covers.
    int to_skip = 0;
    for (std::size_t i = 0; i < next_cells.size(); ++i) {
        const Cell& current = next_cells[i];
        const Cell& before = previous_cells[i];
        if (!current.skip && to_skip == 0 && (invalidated > 0 || current != before)) {
            const int offset = static_cast<int>(i);
            updates.push_back({a.x + offset % a.width, a.y + offset / a.width, &current});
        }
        const int current_width = cell_width(current);
        to_skip = std::max(current_width - 1, 0);
        invalidated = std::max(std::max(current_width, cell_width(before)), invalidated) - 1;
        invalidated = std::max(invalidated, 0);
    }
    return updates;
}

}  // namespace bookwatch
