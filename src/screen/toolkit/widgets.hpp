// Boxes, paragraphs and clearing: the widgets the screens are made of.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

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

// Lines of styled spans whose texts share one string: a screen's content
// cleared and written again frame after frame, allocating only while it
// grows. Written a line, then a span, then its text at a time:
//   rows.line().span(GRAY).append(" Vol: ").span(CYAN).format("{:.1f}M", v);
class TextRows {
public:
    // No lines, the storage kept.
    void clear();
    // Starts the next line, with no span yet.
    TextRows& line();
    // Starts the next span of the last line, with no text yet.
    TextRows& span(Style style);
    // Adds to the text of the last span.
    TextRows& append(std::string_view text);
    TextRows& repeat(std::string_view piece, std::size_t count);
    template <class... Args>
    TextRows& format(fmt::format_string<Args...> format, Args&&... args) {
        fmt::format_to(std::back_inserter(text_), format, std::forward<Args>(args)...);
        return *this;
    }
    // Spaces after the last span's text up to `columns` display columns.
    TextRows& pad_to(int columns);
    // `text` in at least `columns` display columns, after spaces (right) or
    // before them (left).
    TextRows& append_right(std::string_view text, int columns);
    TextRows& append_left(std::string_view text, int columns);
    // Columns taken by the last span's text.
    int span_width() const;

    std::size_t size() const { return line_starts_.size(); }
    std::size_t span_count(std::size_t line) const;
    // Span `k` of line `line`.
    std::string_view text(std::size_t line, std::size_t k) const;
    Style style(std::size_t line, std::size_t k) const;

    // Whether line `line` has the spans of line `theirs` of `other`.
    bool same_line(std::size_t line, const TextRows& other, std::size_t theirs) const;

    // The lines as Lines, for whoever wants them whole.
    std::vector<Line> lines() const;

private:
    struct SpanStart {
        std::size_t begin;
        Style style;
    };
    std::size_t span_end(std::size_t index) const;

    std::string text_;
    std::vector<SpanStart> spans_;
    std::vector<std::size_t> line_starts_;  // index of each line's first span
};

// Every cell of `area` blank in the default style.
void clear_rect(Buffer& buffer, Rect area);
// Every cell of `area` set to `cell`, whose glyph is one column wide.
void fill_rect(Buffer& buffer, Rect area, const Cell& cell);

// The single-line border "┌┐└┘│─" around `area` in border_style, with `title`
// on the top border from column x + 1, cut before the top-right corner.
// Returns the rect inside the border.
Rect draw_box(Buffer& buffer, Rect area, std::string_view title, Style border_style,
              Style title_style);

// The top row of draw_box alone: its corners, its "─" and the title, every
// cell of the row written.
void draw_box_top(Buffer& buffer, Rect area, std::string_view title, Style border_style,
                  Style title_style);
// The bottom row of draw_box alone: its corners and its "─".
void draw_box_bottom(Buffer& buffer, Rect area, Style border_style);

// One line per row from the top-left of `area`, spans one after the other;
// never wrapped: cut at the right edge, lines below the bottom not drawn.
// Cells the lines do not reach are left as they were.
void draw_paragraph(Buffer& buffer, Rect area, const std::vector<Line>& lines);
void draw_paragraph(Buffer& buffer, Rect area, const TextRows& rows);
// draw_paragraph into an `area` that holds `before` as draw_paragraph drew it
// over blanks, and nothing else: the rows whose line differs are blanked and
// drawn again, the others are left as they are.
void redraw_paragraph(Buffer& buffer, Rect area, const TextRows& rows, const TextRows& before);

}  // namespace bookwatch
