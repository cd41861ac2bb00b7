#include "screen/toolkit/border_badges.hpp"

#include <algorithm>
#include <cstddef>

#include "screen/toolkit/panel.hpp"
#include "screen/toolkit/text_width.hpp"

namespace bookwatch {
namespace {

// " form " for each, one "─" between two.
int block_width(const std::vector<Line>& forms) {
    int width = 0;
    for (const Line& form : forms) {
        width += line_width(form) + 2;
    }
    return forms.empty() ? 0 : width + static_cast<int>(forms.size()) - 1;
}

}  // namespace

int line_width(const Line& line) {
    int width = 0;
    for (const Span& span : line) {
        width += display_width(span.text);
    }
    return width;
}

std::vector<Line> fit_badges(const std::vector<Badge>& badges, int width) {
    std::vector<const Badge*> shown;
    for (const Badge& badge : badges) {
        if (!badge.forms.empty()) {
            shown.push_back(&badge);
        }
    }
    std::vector<std::size_t> chosen(shown.size(), 0);
    const auto forms = [&] {
        std::vector<Line> out;
        out.reserve(shown.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            out.push_back(shown[i]->forms[chosen[i]]);
        }
        return out;
    };
    for (;;) {
        std::vector<Line> current = forms();
        if (block_width(current) <= width) {
            return current;
        }
        // Shorten the widest badge that has a shorter form; when none has,
        // the last badge goes.
        std::size_t widest = shown.size();
        int widest_width = -1;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const int w = line_width(current[i]);
            if (chosen[i] + 1 < shown[i]->forms.size() && w > widest_width) {
                widest = i;
                widest_width = w;
            }
        }
        if (widest < shown.size()) {
            ++chosen[widest];
        } else {
            shown.pop_back();
            chosen.pop_back();
        }
    }
}

void draw_border_badges(Buffer& buffer, Rect box, int reserved, const std::vector<Badge>& badges,
                        BorderRow row) {
    // Corner, title, one "─" … badges … one "─", corner.
    const int room = box.width - 2 - std::max(reserved, 0) - 2;
    if (room <= 0 || box.height < 1) {
        return;
    }
    const std::vector<Line> forms = fit_badges(badges, room);
    int x = box.right() - 2 - block_width(forms);
    const int y = row == BorderRow::Top ? box.y : box.bottom() - 1;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (i > 0) {
            x = buffer.set_string(x, y, "─", panel::GRAY, 1);
        }
        x = buffer.set_string(x, y, " ", panel::GRAY, 1);
        for (const Span& span : forms[i]) {
            x = buffer.set_string(x, y, span.text, span.style, display_width(span.text));
        }
        x = buffer.set_string(x, y, " ", panel::GRAY, 1);
    }
}

}  // namespace bookwatch
