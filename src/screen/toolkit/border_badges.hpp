// Small marks on a box's top border, right-aligned, after its title: the
// feed's health and whatever else reports its state there. Each badge comes
// in several forms, longest first; the longest that leave room for the
// others are drawn, and badges that cannot fit at all are left out from the
// last one back.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/rect.hpp"
#include "screen/toolkit/widgets.hpp"

namespace bookwatch {

struct Badge {
    std::vector<Line> forms;  // longest first; none: nothing to show
    friend bool operator==(const Badge&, const Badge&) = default;
};

// Writes `forms` over the forms `badge` held, each one span in `style`,
// in place: a badge made every frame keeps its storage.
void set_forms(Badge& badge, std::span<const std::string_view> forms, Style style);
void set_forms(Badge& badge, std::initializer_list<std::string_view> forms, Style style);

// Columns taken by the spans of `line`.
int line_width(const Line& line);

// The forms to draw, in the badges' order, so that " form " for each, with
// one "─" between two, takes at most `width` columns.
std::vector<Line> fit_badges(const std::vector<Badge>& badges, int width);

enum class BorderRow { Top, Bottom };

// Draws the badges on the top (or bottom) border of `box`, ending one "─"
// before its right corner, and never over the border's first `reserved`
// columns after the left corner (where the title is) or the "─" after them.
void draw_border_badges(Buffer& buffer, Rect box, int reserved, const std::vector<Badge>& badges,
                        BorderRow row = BorderRow::Top);

}  // namespace bookwatch
