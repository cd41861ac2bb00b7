// An in-memory screen: a grid of cells that widgets draw into each frame and
// that the terminal compares with the previous frame.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "screen/toolkit/rect.hpp"
#include "screen/toolkit/style.hpp"

namespace bookwatch {

// The UTF-8 bytes of one glyph and its combining marks, kept in the cell
// itself (bytes past CAPACITY are dropped), with the columns they take. The
// unused bytes stay zero, so that cells copy and compare as plain bytes.
class Glyph {
public:
    // What makes a cell 32 bytes: a glyph and several marks.
    static constexpr std::size_t CAPACITY = 27;

    constexpr Glyph() : bytes_{' '}, size_(1), width_(1) {}
    explicit Glyph(std::string_view text) { assign(text); }
    // Implicit, so that a cell is written Cell{"x", style}.
    // NOLINTNEXTLINE(google-explicit-constructor)
    Glyph(const char* text) : Glyph(std::string_view(text)) {}
    Glyph(std::string_view text, int width) { assign(text, width); }
    Glyph& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    Glyph& operator=(const char* text) { return *this = std::string_view(text); }
    // Appends (up to CAPACITY bytes in all); the width is counted again.
    Glyph& operator+=(std::string_view text);

    void assign(std::string_view text);
    // `width` must be what display_width(text) gives.
    void assign(std::string_view text, int width) {
        bytes_.fill('\0');
        size_ = static_cast<std::uint8_t>(std::min(text.size(), CAPACITY));
        std::copy_n(text.data(), size_, bytes_.data());
        width_ = static_cast<std::uint8_t>(width);
    }
    void clear() { assign({}, 0); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Columns on screen: display_width of the bytes.
    int width() const { return width_; }
    const char* data() const { return bytes_.data(); }
    const char* begin() const { return bytes_.data(); }
    const char* end() const { return bytes_.data() + size_; }
    char operator[](std::size_t i) const { return bytes_[i]; }
    std::string_view view() const { return {bytes_.data(), size_}; }
    // Implicit, so that a glyph reads as the text it is.
    // NOLINTNEXTLINE(google-explicit-constructor)
    operator std::string_view() const { return view(); }
    std::size_t find(std::string_view text) const { return view().find(text); }

    friend bool operator==(const Glyph&, const Glyph&) = default;
    friend bool operator==(const Glyph& glyph, std::string_view text) {
        return glyph.view() == text;
    }
    friend bool operator==(const Glyph& glyph, const char* text) {
        return glyph.view() == std::string_view(text);
    }

private:
    // Writes runs of ASCII over blanks, a first byte at a time.
    friend class Buffer;

    std::array<char, CAPACITY> bytes_{};
    std::uint8_t size_ = 0;
    std::uint8_t width_ = 0;
};

// The bytes, as they are.
std::ostream& operator<<(std::ostream& out, const Glyph& glyph);

struct alignas(32) Cell {
    // One glyph with its combining marks (already sanitised); "" in the cell
    // after a wide glyph.
    Glyph symbol;
    Style style;
    bool skip = false;  // the cell after a wide glyph: covered, never written
    // Back to a blank in the default style.
    void clear();
    friend bool operator==(const Cell&, const Cell&) = default;
};

// A blank in the default style. Cells are cleared by copying this one: a
// cell built in place for each costs many times more.
inline constexpr Cell BLANK_CELL{};

inline void Cell::clear() {
    *this = BLANK_CELL;
}

class Buffer {
public:
    explicit Buffer(Rect area);
    static Buffer empty(Rect area);

    Rect area() const { return area_; }

    // (x, y) in screen coordinates; must lie inside area(). Here, so that
    // the widgets' loops over cells inline it.
    Cell& at(int x, int y) {
        assert(area_.contains(x, y));
        return cells_[static_cast<std::size_t>(index_of(x, y))];
    }
    const Cell& at(int x, int y) const {
        assert(area_.contains(x, y));
        return cells_[static_cast<std::size_t>(index_of(x, y))];
    }

    // Writes `text` (sanitised first) from (x, y), taking at most `max_width`
    // columns and nothing outside the area. A wide glyph takes two cells and
    // is left out whole when only one would fit; combining marks join the
    // glyph before them (a mark with no glyph before it in `text` is dropped).
    // Writing over half of a wide glyph blanks its other half. Returns the
    // column where a following text would start: x plus the columns taken.
    int set_string(int x, int y, std::string_view text, Style style, int max_width);

    // Sets the style of every cell of `area` inside the buffer; a wide
    // glyph's covered cell takes its glyph's style, wherever it lies.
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
    // Printable ASCII from column x on, the columns left of the area left out.
    void put_ascii(int x, int y, std::string_view text, Style style);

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
// The same into `updates`, whose storage is kept from frame to frame.
void diff(const Buffer& previous, const Buffer& next, std::vector<CellUpdate>& updates);

// Turns `previous` into the `next` that diff() listed `updates` of: each
// listed cell is copied, with the cells its glyph covers. A covered cell
// keeps the style of its glyph (as every writing of a Buffer leaves it), so
// no cell that differs is missed.
void apply_updates(Buffer& previous, std::span<const CellUpdate> updates);

}  // namespace bookwatch
