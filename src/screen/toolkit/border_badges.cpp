#include "screen/toolkit/border_badges.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "screen/toolkit/panel.hpp"
#include "screen/toolkit/text_width.hpp"

namespace bookwatch {
namespace {

// The badges shown and the form each shows, as fit_badges chooses them,
// without copying a form: a frame draws its badges every time.
struct Choice {
    const Badge* badge = nullptr;
    std::size_t form = 0;
    int width = 0;  // the form's columns
};
// More than any box carries.
constexpr std::size_t MOST_BADGES = 16;
using Choices = std::array<Choice, MOST_BADGES>;

// " form " for each, one "─" between two.
int block_width(const Choices& choices, std::size_t count) {
    int width = 0;
    for (std::size_t i = 0; i < count; ++i) {
        width += choices[i].width + 2;
    }
    return count == 0 ? 0 : width + static_cast<int>(count) - 1;
}

// The choices that fit in `width`; returns how many badges show.
std::size_t choose_forms(const std::vector<Badge>& badges, int width, Choices& choices) {
    std::size_t count = 0;
    for (const Badge& badge : badges) {
        if (!badge.forms.empty() && count < MOST_BADGES) {
            choices[count++] = {&badge, 0, line_width(badge.forms.front())};
        }
    }
    for (;;) {
        if (block_width(choices, count) <= width) {
            return count;
        }
        // Shorten the widest badge that has a shorter form; when none has,
        // the last badge goes.
        std::size_t widest = count;
        int widest_width = -1;
        for (std::size_t i = 0; i < count; ++i) {
            const Choice& c = choices[i];
            if (c.form + 1 < c.badge->forms.size() && c.width > widest_width) {
                widest = i;
                widest_width = c.width;
            }
        }
        if (widest < count) {
            Choice& c = choices[widest];
            c.width = line_width(c.badge->forms[++c.form]);
        } else {
            --count;
        }
    }
}

}  // namespace

void set_forms(Badge& badge, std::span<const std::string_view> forms, Style style) {
    badge.forms.resize(forms.size());
    for (std::size_t i = 0; i < forms.size(); ++i) {
        Line& line = badge.forms[i];
        line.resize(1);
        line[0].text.assign(forms[i]);
        line[0].style = style;
    }
}

void set_forms(Badge& badge, std::initializer_list<std::string_view> forms, Style style) {
    set_forms(badge, std::span(forms.begin(), forms.size()), style);
}

int line_width(const Line& line) {
    int width = 0;
    for (const Span& span : line) {
        width += display_width(span.text);
    }
    return width;
}

std::vector<Line> fit_badges(const std::vector<Badge>& badges, int width) {
    Choices choices;
    const std::size_t count = choose_forms(badges, width, choices);
    std::vector<Line> forms;
    forms.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        forms.push_back(choices[i].badge->forms[choices[i].form]);
    }
    return forms;
}

void draw_border_badges(Buffer& buffer, Rect box, int reserved, const std::vector<Badge>& badges,
                        BorderRow row) {
    // Corner, title, one "─" … badges … one "─", corner.
    const int room = box.width - 2 - std::max(reserved, 0) - 2;
    if (room <= 0 || box.height < 1) {
        return;
    }
    Choices choices;
    const std::size_t count = choose_forms(badges, room, choices);
    int x = box.right() - 2 - block_width(choices, count);
    const int y = row == BorderRow::Top ? box.y : box.bottom() - 1;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            x = buffer.set_string(x, y, "─", panel::GRAY, 1);
        }
        x = buffer.set_string(x, y, " ", panel::GRAY, 1);
        for (const Span& span : choices[i].badge->forms[choices[i].form]) {
            x = buffer.set_string(x, y, span.text, span.style, display_width(span.text));
        }
        x = buffer.set_string(x, y, " ", panel::GRAY, 1);
    }
}

}  // namespace bookwatch
