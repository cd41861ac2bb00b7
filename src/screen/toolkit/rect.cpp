/*
 * Integer arithmetic on screen rectangles, whose results never have a negative width or height.
 * Both splits take their lengths from part_lengths, which rounds through first_part_length, so a
 * length worked out alone agrees with the split.
 */
#include "screen/toolkit/rect.hpp"

#include <algorithm>

namespace bookwatch {
namespace {

// Lengths of the parts of `length`; see split_columns for the rounding.
std::vector<int> part_lengths(int length, std::initializer_list<int> percentages) {
    std::vector<int> parts;
    if (percentages.size() == 0) {
        return parts;
    }
    int left = std::max(length, 0);
    for (auto it = percentages.begin(); it != percentages.end(); ++it) {
        if (it + 1 == percentages.end()) {
            parts.push_back(left);
            break;
        }
        // Percentages are of the whole length, and the cap keeps `left` from going below 0: 10
        // split {70, 70, 10} gives 7, 3 and 0.
        const int part = std::min(first_part_length(length, *it), left);
        parts.push_back(part);
        left -= part;
    }
    return parts;
}

}  // namespace

int first_part_length(int length, int percentage) {
    // Widened first, as the product can exceed an int.
    const long long scaled = static_cast<long long>(std::max(length, 0)) * std::max(percentage, 0);
    // 25 at 50% is (1250 + 50) / 100 = 13; 150% of 10 gives 15, cut to 10.
    return std::min(static_cast<int>((scaled + 50) / 100), std::max(length, 0));
}

Rect inner(Rect area) {
    return Rect{area.x + 1, area.y + 1, std::max(area.width - 2, 0), std::max(area.height - 2, 0)};
}

Rect intersection(Rect a, Rect b) {
    const int x = std::max(a.x, b.x);
    const int y = std::max(a.y, b.y);
    const int right = std::min(a.right(), b.right());
    const int bottom = std::min(a.bottom(), b.bottom());
    // Rects apart give a negative difference: columns [0, 5) and [8, 10) make 5 - 8, so width 0.
    return Rect{x, y, std::max(right - x, 0), std::max(bottom - y, 0)};
}

std::vector<Rect> split_columns(Rect area, std::initializer_list<int> percentages) {
    std::vector<Rect> rects;
    int x = area.x;
    for (const int width : part_lengths(area.width, percentages)) {
        // part_lengths clamps only the width it splits, so the height is clamped here.
        rects.push_back(Rect{x, area.y, width, std::max(area.height, 0)});
        x += width;
    }
    return rects;
}

std::vector<Rect> split_rows(Rect area, std::initializer_list<int> percentages) {
    std::vector<Rect> rects;
    int y = area.y;
    for (const int height : part_lengths(area.height, percentages)) {
        rects.push_back(Rect{area.x, y, std::max(area.width, 0), height});
        y += height;
    }
    return rects;
}

}  // namespace bookwatch
