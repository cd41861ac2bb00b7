#include "screen/toolkit/widgets.hpp"

#include <algorithm>

namespace bookwatch {

void clear_rect(Buffer& buffer, Rect area) {
    const Rect r = intersection(area, buffer.area());
    if (r.is_empty()) {
        return;
    }
    for (int y = r.y; y < r.bottom(); ++y) {
        // A wide glyph cut by the edge of the rect would be left half drawn:
        // its outer half becomes a blank too.
        if (buffer.at(r.x, y).skip && r.x > buffer.area().x) {
            buffer.at(r.x - 1, y).symbol = Glyph();
        }
        if (r.right() < buffer.area().right() && buffer.at(r.right(), y).skip) {
            Cell& tail = buffer.at(r.right(), y);
            tail.symbol = Glyph();
            tail.skip = false;
        }
        std::fill_n(&buffer.at(r.x, y), r.width, BLANK_CELL);
    }
}

Rect draw_box(Buffer& buffer, Rect area, std::string_view title, Style border_style,
              Style title_style) {
    if (area.is_empty()) {
        return inner(area);
    }
    const int last_x = area.right() - 1;
    const int last_y = area.bottom() - 1;
    for (int x = area.x; x <= last_x; ++x) {
        buffer.set_string(x, last_y, "─", border_style, 1);
    }
    for (int y = area.y; y <= last_y; ++y) {
        buffer.set_string(area.x, y, "│", border_style, 1);
        buffer.set_string(last_x, y, "│", border_style, 1);
    }
    // In a box one cell wide or high the left and top corners win.
    buffer.set_string(last_x, last_y, "┘", border_style, 1);
    buffer.set_string(area.x, last_y, "└", border_style, 1);
    draw_box_top(buffer, area, title, border_style, title_style);
    return inner(area);
}

void draw_box_top(Buffer& buffer, Rect area, std::string_view title, Style border_style,
                  Style title_style) {
    if (area.is_empty()) {
        return;
    }
    const int last_x = area.right() - 1;
    for (int x = area.x + 1; x < last_x; ++x) {
        buffer.set_string(x, area.y, "─", border_style, 1);
    }
    buffer.set_string(last_x, area.y, "┐", border_style, 1);
    buffer.set_string(area.x, area.y, "┌", border_style, 1);
    buffer.set_string(area.x + 1, area.y, title, title_style, area.width - 2);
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

}  // namespace bookwatch
