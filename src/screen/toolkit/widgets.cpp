/*
 * Draws boxes, fills and styled text into a cell buffer, and keeps rows of text in a flat form
 * that can be rewritten frame after frame. Borders and blanking rest on fill_rect, which clips to
 * the buffer and mends wide glyphs cut at the rect's edges. TextRows holds one string, the offset
 * where each span begins in it, and the index of each line's first span; an end is read from the
 * next beginning. Content therefore grows only at the tail, in the order line, span, text. Drawing
 * walks a line's spans left to right, starting each at the x that set_string returned for the one
 * before.
 */
#include "screen/toolkit/widgets.hpp"

#include <algorithm>

#include "screen/toolkit/text_width.hpp"

namespace bookwatch {
namespace {

// Line `line` of `rows` on row `line` of `area`, cut at its right edge.
void draw_line(Buffer& buffer, Rect area, const TextRows& rows, std::size_t line) {
    const int y = area.y + static_cast<int>(line);
    int x = area.x;
    for (std::size_t k = 0; k < rows.span_count(line) && x < area.right(); ++k) {
        x = buffer.set_string(x, y, rows.text(line, k), rows.style(line, k), area.right() - x);
    }
}

}  // namespace

void clear_rect(Buffer& buffer, Rect area) {
    fill_rect(buffer, area, BLANK_CELL);
}

void fill_rect(Buffer& buffer, Rect area, const Cell& cell) {
    const Rect r = intersection(area, buffer.area());
    if (r.is_empty()) {
        return;
    }
    for (int y = r.y; y < r.bottom(); ++y) {
        // A wide glyph cut by the edge of the rect would be left half drawn:
        // its outer half becomes a blank too.
        if (buffer.at(r.x, y).skip && r.x > buffer.area().x) {
            // With a wide glyph on columns 4 and 5 and a rect starting at 5, cell 5 is the skipped
            // half and cell 4 is blanked. The flag has to be read before the fill below overwrites
            // it.
            buffer.at(r.x - 1, y).symbol = Glyph();
        }
        if (r.right() < buffer.area().right() && buffer.at(r.right(), y).skip) {
            // right() is the first column outside the rect, so the fill does not reach this cell.
            // Without clearing skip here it would still count as the second half of a glyph that
            // is gone. Its style stays.
            Cell& tail = buffer.at(r.right(), y);
            tail.symbol = Glyph();
            tail.skip = false;
        }
        // Writes the row in one run from its first cell, which relies on the cells of a row lying
        // next to each other in memory.
        std::fill_n(&buffer.at(r.x, y), r.width, cell);
    }
}

Rect draw_box(Buffer& buffer, Rect area, std::string_view title, Style border_style,
              Style title_style) {
    if (area.is_empty()) {
        return inner(area);
    }
    const Cell side{"│", border_style};
    // The sides run the full height, corners included; the bottom and top rows drawn afterwards
    // overwrite their ends.
    fill_rect(buffer, {area.x, area.y, 1, area.height}, side);
    fill_rect(buffer, {area.right() - 1, area.y, 1, area.height}, side);
    // In a box one cell wide or high the left and top corners win.
    draw_box_bottom(buffer, area, border_style);
    draw_box_top(buffer, area, title, border_style, title_style);
    return inner(area);
}

void draw_box_top(Buffer& buffer, Rect area, std::string_view title, Style border_style,
                  Style title_style) {
    if (area.is_empty()) {
        return;
    }
    const int last_x = area.right() - 1;
    fill_rect(buffer, {area.x + 1, area.y, area.width - 2, 1}, Cell{"─", border_style});
    // Right corner first: in a box one cell wide last_x equals area.x, and the left corner has to
    // be the one that remains.
    buffer.set_string(last_x, area.y, "┐", border_style, 1);
    buffer.set_string(area.x, area.y, "┌", border_style, 1);
    // Drawn last so that it replaces part of the line. In a box 10 wide it gets 8 columns, which
    // leaves both corners intact.
    buffer.set_string(area.x + 1, area.y, title, title_style, area.width - 2);
}

void draw_box_bottom(Buffer& buffer, Rect area, Style border_style) {
    if (area.is_empty()) {
        return;
    }
    const int last_x = area.right() - 1;
    const int last_y = area.bottom() - 1;
    fill_rect(buffer, {area.x + 1, last_y, area.width - 2, 1}, Cell{"─", border_style});
    buffer.set_string(last_x, last_y, "┘", border_style, 1);
    buffer.set_string(area.x, last_y, "└", border_style, 1);
}

void draw_paragraph(Buffer& buffer, Rect area, const std::vector<Line>& lines) {
    const int rows = std::min(static_cast<int>(lines.size()), std::max(area.height, 0));
    for (int row = 0; row < rows; ++row) {
        int x = area.x;
        for (const Span& span : lines[static_cast<std::size_t>(row)]) {
            if (x >= area.right()) {
                break;
            }
            x = buffer.set_string(x, area.y + row, span.text, span.style, area.right() - x);
        }
    }
}

void draw_paragraph(Buffer& buffer, Rect area, const TextRows& rows) {
    const int shown = std::min(static_cast<int>(rows.size()), std::max(area.height, 0));
    for (int row = 0; row < shown; ++row) {
        draw_line(buffer, area, rows, static_cast<std::size_t>(row));
    }
}

void redraw_paragraph(Buffer& buffer, Rect area, const TextRows& rows, const TextRows& before) {
    for (int row = 0; row < area.height; ++row) {
        const auto line = static_cast<std::size_t>(row);
        // Both flags are needed before same_line, which may only be given lines that exist on both
        // sides. If before has 5 lines and rows has 3, rows 3 and 4 are blanked and nothing is
        // drawn on them.
        const bool drawn = line < before.size();
        const bool wanted = line < rows.size();
        if ((!drawn && !wanted) || (drawn && wanted && rows.same_line(line, before, line))) {
            continue;
        }
        // Blanked first because draw_line writes only as far as its text reaches, so the end of a
        // longer old line would stay visible.
        clear_rect(buffer, {area.x, area.y + row, area.width, 1});
        if (wanted) {
            draw_line(buffer, area, rows, line);
        }
    }
}

void TextRows::clear() {
    text_.clear();
    spans_.clear();
    line_starts_.clear();
}

TextRows& TextRows::line() {
    // The new line begins at the next span to be added. A line that gets no span shares its start
    // with the line after it and so counts 0 spans.
    line_starts_.push_back(spans_.size());
    return *this;
}

TextRows& TextRows::span(Style style) {
    // The span owns whatever is appended from here until the next span() call: after "abc" and
    // then "de" in a second span, the beginnings are 0 and 3.
    spans_.push_back({text_.size(), style});
    return *this;
}

TextRows& TextRows::append(std::string_view text) {
    text_ += text;
    return *this;
}

TextRows& TextRows::repeat(std::string_view piece, std::size_t count) {
    // Spaces, most of what is repeated, at once.
    if (piece.size() == 1) {
        text_.append(count, piece.front());
        return *this;
    }
    for (std::size_t i = 0; i < count; ++i) {
        text_ += piece;
    }
    return *this;
}

TextRows& TextRows::pad_to(int columns) {
    // Measured in display columns, not bytes. A span 5 columns wide padded to 8 gets 3 spaces; one
    // already wider is left uncut.
    const int width = span_width();
    if (width < columns) {
        text_.append(static_cast<std::size_t>(columns - width), ' ');
    }
    return *this;
}

TextRows& TextRows::append_right(std::string_view text, int columns) {
    const int width = display_width(text);
    if (width < columns) {
        text_.append(static_cast<std::size_t>(columns - width), ' ');
    }
    text_ += text;
    return *this;
}

TextRows& TextRows::append_left(std::string_view text, int columns) {
    const int width = display_width(text);
    text_ += text;
    if (width < columns) {
        text_.append(static_cast<std::size_t>(columns - width), ' ');
    }
    return *this;
}

int TextRows::span_width() const {
    // The last span runs to the end of text_, so no end offset is needed.
    return spans_.empty() ? 0 : display_width(std::string_view(text_).substr(spans_.back().begin));
}

std::size_t TextRows::span_count(std::size_t line) const {
    // With line starts {0, 2, 2} and 5 spans in all, the lines have 2, 0 and 3 spans. `line` must
    // be below size().
    const std::size_t end = line + 1 < line_starts_.size() ? line_starts_[line + 1] : spans_.size();
    return end - line_starts_[line];
}

std::size_t TextRows::span_end(std::size_t index) const {
    return index + 1 < spans_.size() ? spans_[index + 1].begin : text_.size();
}

std::string_view TextRows::text(std::size_t line, std::size_t k) const {
    const std::size_t index = line_starts_[line] + k;
    const std::size_t begin = spans_[index].begin;
    // The view points into text_, so it must not be used after the rows are written to or cleared.
    return std::string_view(text_).substr(begin, span_end(index) - begin);
}

Style TextRows::style(std::size_t line, std::size_t k) const {
    return spans_[line_starts_[line] + k].style;
}

bool TextRows::same_line(std::size_t line, const TextRows& other, std::size_t theirs) const {
    const std::size_t count = span_count(line);
    if (count != other.span_count(theirs)) {
        return false;
    }
    for (std::size_t k = 0; k < count; ++k) {
        // Spans are compared one to one: the same characters split differently into spans count as
        // a different line.
        if (style(line, k) != other.style(theirs, k) || text(line, k) != other.text(theirs, k)) {
            return false;
        }
    }
    return true;
}

std::vector<Line> TextRows::lines() const {
    std::vector<Line> out;
    out.reserve(size());
    for (std::size_t line = 0; line < size(); ++line) {
        Line& spans = out.emplace_back();
        for (std::size_t k = 0; k < span_count(line); ++k) {
            spans.push_back({std::string(text(line, k)), style(line, k)});
        }
    }
    return out;
}

}  // namespace bookwatch
