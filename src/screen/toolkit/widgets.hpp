// Boxes, paragraphs and clearing: the widgets the screens are made of.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/rect.hpp"
#include "screen/toolkit/style.hpp"

namespace bookwatch {

struct Span {
    std::string text;
    Style style;
    friend bool operator==(const Span&, const Span&) = default;
};
using Line = std::vector<Span>;

// Every cell of `area` blank in the default style.
void clear_rect(Buffer& buffer, Rect area);

// The single-line border "┌┐└┘│─" around `area` in border_style, with `title`
// on the top border from column x + 1, cut before the top-right corner.
// Returns the rect inside the border.
Rect draw_box(Buffer& buffer, Rect area, std::string_view title, Style border_style,
              Style title_style);

// The top row of draw_box alone: its corners, its "─" and the title, every
// cell of the row written.
void draw_box_top(Buffer& buffer, Rect area, std::string_view title, Style border_style,
                  Style title_style);

// One line per row from the top-left of `area`, spans one after the other;
// never wrapped: cut at the right edge, lines below the bottom not drawn.
// Cells the lines do not reach are left as they were.
void draw_paragraph(Buffer& buffer, Rect area, const std::vector<Line>& lines);

}  // namespace bookwatch
