// Screen rectangles and splitting them by percentage.
#pragma once

#include <initializer_list>
#include <vector>

namespace bookwatch {

// Cells [x, x + width) × [y, y + height); the screen's top-left is (0, 0).
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int left() const { return x; }
    int top() const { return y; }
    int right() const { return x + width; }    // one past the last column
    int bottom() const { return y + height; }  // one past the last row
    bool is_empty() const { return width <= 0 || height <= 0; }
    bool contains(int cx, int cy) const {
        return cx >= x && cx < right() && cy >= y && cy < bottom();
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The rect inside a one-cell border; width and height never go below 0.
Rect inner(Rect area);

// The overlap of two rects (empty, with width or height 0, when none).
Rect intersection(Rect a, Rect b);

// Splits `area` into parts side by side (split_columns) or one above the
// other (split_rows), one part per percentage of the length (width or height).
// Rounding: every part but the last is length × percentage / 100 rounded to
// the nearest cell (halves up), and no more than what is left; the last part
// takes whatever remains, so the parts tile the rect exactly whatever the
// percentages add up to. Width 80 split {65, 35} gives 52 and 28; height 25
// split {50, 50} gives 13 and 12. No percentages gives no parts.
std::vector<Rect> split_columns(Rect area, std::initializer_list<int> percentages);
std::vector<Rect> split_rows(Rect area, std::initializer_list<int> percentages);

// The first part's length when `length` is split so, with the rounding
// above: what a split in two gives its first part (the second takes the
// rest), worked out without making the parts.
int first_part_length(int length, int percentage);

}  // namespace bookwatch
