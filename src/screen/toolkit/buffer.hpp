// An in-memory screen: a grid of cells that widgets draw into each frame and
// that the terminal compares with the previous frame.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "screen/toolkit/rect.hpp"
#include "screen/toolkit/style.hpp"

namespace bookwatch {

struct Cell {
    // One glyph with its combining marks (UTF-8, already sanitised); "" in
    // the cell after a wide glyph.
    std::string symbol = " ";
    Style style;
    bool skip = false;  // the cell after a wide glyph: covered, never written
    // Back to a blank in the default style, in place: no string is made.
    void clear() {
        symbol.assign(1, ' ');
        style = Style{};
        skip = false;
    }
    friend bool operator==(const Cell&, const Cell&) = default;
};

class Buffer {
public:
    explicit Buffer(Rect area);
    static Buffer empty(Rect area);

    Rect area() const { return area_; }

    // (x, y) in screen coordinates; must lie inside area().
    Cell& at(int x, int y);
    const Cell& at(int x, int y) const;

    // Writes `text` (sanitised first) from (x, y), taking at most `max_width`
    // columns and nothing outside the area. A wide glyph takes two cells and
    // is left out whole when only one would fit; combining marks join the
    // glyph before them (a mark with no glyph before it in `text` is dropped).
    // Writing over half of a wide glyph blanks its other half. Returns the
    // column where a following text would start: x plus the columns taken.
    int set_string(int x, int y, std::string_view text, Style style, int max_width);

    // Sets the style of every cell of `area` inside the buffer.
    void set_style(Rect area, Style style);

    // Every cell back to a blank in the default style.
    void reset();
    // A new area, all cells blank.
    void resize(Rect area);

    // The text of each row: the symbols of its cells, covered cells left out.
    std::vector<std::string> lines() const;

    bool operator==(const Buffer& other) const = default;

    const std::vector<Cell>& cells() const { return cells_; }

private:
    int index_of(int x, int y) const { return (y - area_.y) * area_.width + (x - area_.x); }
    void put(int x, int y, std::string_view symbol, int width, Style style);

    Rect area_;
    std::vector<Cell> cells_;
};

struct CellUpdate {
    int x;
    int y;
    const Cell* cell;  // points into `next` of diff()
};

// The cells to write to turn a screen showing `previous` into `next`, in row
// order. Covered cells are never listed; when a wide glyph is replaced, the
// cells it covered are listed too, so nothing of it stays on screen. Equal
// buffers give no update; buffers of different areas give every cell of next.
std::vector<CellUpdate> diff(const Buffer& previous, const Buffer& next);

}  // namespace bookwatch
