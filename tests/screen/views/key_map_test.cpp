#include "screen/views/key_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "screen/views/key_handling.hpp"
#include "screen/views/popups.hpp"
#include "support/buffer_test_kit.hpp"

namespace bookwatch {
namespace {

using Names = std::set<std::string>;

// A binding's keys as the documents write them: "q", "Space", "Ctrl-C".
Names key_names(const KeyBinding& binding) {
    const bool ctrl = binding.modifiers == KeyModifiers::CtrlAlone ||
                      binding.modifiers == KeyModifiers::CtrlNoAlt;
    Names names;
    for (const char32_t c : binding.chars) {
        if (c == U' ') {
            names.insert("Space");
        } else if (ctrl) {
            names.insert("Ctrl-" + std::string(1, static_cast<char>(c - U'a' + U'A')));
        } else {
            std::string name;
            append_utf8(name, c);
            names.insert(name);
        }
    }
    return names;
}

// The names of the keys that work in one of `scopes` and in none of
// `except`.
Names names_in(std::initializer_list<KeyScope> scopes,
               std::initializer_list<KeyScope> except = {}) {
    Names names;
    for (const KeyBinding& binding : key_bindings()) {
        const auto in = [&binding](KeyScope scope) { return applies_in(binding.where, scope); };
        if (std::any_of(scopes.begin(), scopes.end(), in) &&
            std::none_of(except.begin(), except.end(), in)) {
            names.merge(key_names(binding));
        }
    }
    return names;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path);
    EXPECT_TRUE(file) << path;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The text from the line `first` up to the next line that begins with
// `next`.
std::string section(const std::string& text, const std::string& first, const std::string& next) {
    const std::size_t start = text.find(first);
    EXPECT_NE(start, std::string::npos) << first;
    const std::size_t end = text.find("\n" + next, start + first.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The keys in the first cells of a Markdown section's tables: `x` in
// backticks, and Space and Ctrl-X as they stand.
Names markdown_keys(const std::string& text) {
    static const std::regex cell(R"(\n\| ([^|]+) \|)");
    static const std::regex key(R"(`([^`]+)`|\b(Space|Ctrl-[A-Z])\b)");
    Names names;
    for (auto row = std::sregex_iterator(text.begin(), text.end(), cell);
         row != std::sregex_iterator(); ++row) {
        const std::string first = (*row)[1];
        for (auto k = std::sregex_iterator(first.begin(), first.end(), key);
             k != std::sregex_iterator(); ++k) {
            names.insert((*k)[1].matched ? (*k)[1].str() : (*k)[2].str());
        }
    }
    names.erase("key");
    return names;
}

// The keys of a manual page's tagged paragraphs: the line after each ".TP",
// such as `.BR q ", Ctrl\-C"` or `.BR > " and " <`.
Names man_keys(const std::string& text) {
    Names names;
    std::istringstream lines(text);
    bool tag = false;
    for (std::string line; std::getline(lines, line);) {
        if (tag) {
            line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
            line = std::regex_replace(line, std::regex(R"(^\.BR? |"|,| or | and )"), " ");
            std::istringstream words(line);
            for (std::string word; words >> word;) {
                names.insert(word);
            }
        }
        tag = line == ".TP";
    }
    return names;
}

// The live keys that a replay does not have.
Names live_only() {
    Names names = names_in({KeyScope::Live});
    for (const std::string& name : names_in({KeyScope::Replay})) {
        names.erase(name);
    }
    return names;
}

// The keys that `pattern` finds on the line that says which keys do nothing
// in a replay, before those words.
Names keys_doing_nothing_in_a_replay(const std::string& text, const std::string& pattern) {
    const std::string words = " do nothing in a replay";
    const std::size_t end = text.find(words);
    EXPECT_NE(end, std::string::npos);
    const std::size_t start = text.rfind('\n', end) + 1;
    const std::string line = text.substr(start, end - start);
    const std::regex key(pattern);
    Names names;
    for (auto k = std::sregex_iterator(line.begin(), line.end(), key); k != std::sregex_iterator();
         ++k) {
        names.insert((*k)[1].str());
    }
    return names;
}

// The names of the help's own keys, which are no characters.
Names help_key_names() {
    Names names;
    for (const KeyBinding& binding : key_bindings()) {
        if (applies_in(binding.where, KeyScope::Help)) {
            switch (binding.code) {
                case KeyCode::Up:
                    names.insert("Up");
                    break;
                case KeyCode::Down:
                    names.insert("Down");
                    break;
                case KeyCode::PageUp:
                    names.insert("PgUp");
                    break;
                case KeyCode::PageDown:
                    names.insert("PgDn");
                    break;
                default:
                    names.insert("a key the documents have no name for");
            }
        }
    }
    return names;
}

// The help's keys that `text` names.
Names named_in(const std::string& text, const Names& names) {
    Names found;
    for (const std::string& name : names) {
        if (std::regex_search(text, std::regex("\\b" + name + "\\b"))) {
            found.insert(name);
        }
    }
    return found;
}

TEST(KeyMap, TheReadmeAndTheManualPageNameTheHelpsKeys) {
    const Names keys = help_key_names();
    ASSERT_FALSE(keys.empty());
    const std::string readme = read_file(BOOKWATCH_SOURCE_DIR "/README.md");
    EXPECT_EQ(named_in(section(readme, "| `?` `h` |", "|"), keys), keys);
    const std::string page = read_file(BOOKWATCH_SOURCE_DIR "/man/bookwatch-tui.h2m");
    EXPECT_EQ(named_in(section(page, ".BR ? \" or \" h", ".TP"), keys), keys);
}

// Ctrl-Z reaches no key handler: the terminal stops the viewer on it.
const Names TERMINAL_KEYS{"Ctrl-Z"};

TEST(KeyMap, TheReadmeListsItsKeys) {
    const std::string readme = read_file(BOOKWATCH_SOURCE_DIR "/README.md");
    EXPECT_EQ(markdown_keys(section(readme, "## Keys", "## ")),
              names_in({KeyScope::Live, KeyScope::Popups}));
    EXPECT_EQ(markdown_keys(section(readme, "| key | in a replay |", "\n")),
              names_in({KeyScope::Replay}, {KeyScope::Live}));
    EXPECT_EQ(keys_doing_nothing_in_a_replay(readme, "`([^`]+)`"), live_only());
}

TEST(KeyMap, TheManualPageListsItsKeys) {
    const std::string page = read_file(BOOKWATCH_SOURCE_DIR "/man/bookwatch-tui.h2m");
    const std::string keys = section(page, "[KEYS]", "[");
    Names live = names_in({KeyScope::Live});
    live.insert(TERMINAL_KEYS.begin(), TERMINAL_KEYS.end());
    EXPECT_EQ(man_keys(section(keys, "[KEYS]", "In a replay")), live);
    EXPECT_EQ(man_keys(section(keys, "In a replay", "[")),
              names_in({KeyScope::Replay}, {KeyScope::Live}));
    EXPECT_EQ(keys_doing_nothing_in_a_replay(keys, R"(\\fB([^\\]+)\\fR)"), live_only());
}

// The key map's keys, then live keys of our own after them up to `total`
// lines in the live help, each described as long as the help's column holds.
std::vector<KeyBinding> with_keys_up_to(std::size_t total, std::vector<std::string>& names) {
    std::vector<KeyBinding> bindings(key_bindings().begin(), key_bindings().end());
    const std::size_t today = help_key_count(KeyScope::Live, bindings);
    names.resize(total > today ? total - today : 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = "Extra key " + std::to_string(i + 1) + " ";
        names[i].resize(24, 'x');
        bindings.push_back({.chars = U"x",
                            .action = KeyAction::Quit,
                            .where = {.live = true},
                            .help_keys = "x",
                            .description = names[i],
                            .hint = {},
                            .code = KeyCode::Char});
    }
    return bindings;
}

// The key-bindings box as it always is: its title, an empty line, the eight
// keys, an empty line, how to close it and an empty line; then three blank
// rows and its bottom border while nothing else is in it.
const std::vector<std::string> KEY_BINDINGS_BOX{
    "┌ Keybindings ─────────────────────┐", "│                                  │",
    "│  /  s    Change symbol           │", "│  +  =    Increase depth          │",
    "│  -       Decrease depth          │", "│  l       Toggle LULD bands       │",
    "│  c       Toggle price chart      │", "│  o       Settings                │",
    "│  ?  h    This help               │", "│  q       Quit                    │",
    "│                                  │", "│    Press any key to close        │",
    "│                                  │", "│                                  │",
    "│                                  │", "│                                  │",
    "└──────────────────────────────────┘",
};
constexpr std::size_t BOX_OWN_ROWS = 13;  // the title's row and the twelve lines

std::vector<std::string> box_rows(const Buffer& buffer, Rect box, std::size_t count) {
    std::vector<std::string> rows;
    for (int row = box.y; row < box.y + static_cast<int>(count); ++row) {
        std::string text;
        for (int x = box.x; x < box.right(); ++x) {
            text += buffer.at(x, row).symbol;
        }
        rows.push_back(std::move(text));
    }
    return rows;
}

struct HelpScreen {
    Rect screen;
    Rect box;         // where the key-bindings box stands
    bool second_box;  // the keys past the box's eight stand beside it
};

const HelpScreen HELP_SCREENS[] = {
    {{0, 0, 80, 24}, {22, 3, 36, 17}, false},
    {{0, 0, 120, 40}, {42, 11, 36, 17}, true},
};

// However many keys follow, the key-bindings box stays where it is with its
// own lines as they are; beside a second box it stays whole.
TEST(KeyMap, ANewKeyMovesNoLineOfTheKeyBindingsBox) {
    for (const HelpScreen& c : HELP_SCREENS) {
        for (std::size_t total = help_key_count(KeyScope::Live, key_bindings()); total <= 30;
             ++total) {
            SCOPED_TRACE(::testing::Message()
                         << c.screen.width << "x" << c.screen.height << ", " << total << " keys");
            std::vector<std::string> names;
            const std::vector<KeyBinding> bindings = with_keys_up_to(total, names);
            const HelpLayout layout = help_layout(c.screen, total);
            EXPECT_EQ(layout.box, c.box);
            EXPECT_EQ(layout.more.is_empty(), !c.second_box);
            Buffer buffer(c.screen);
            draw_help_popup(buffer, c.screen, KeyScope::Live, bindings, 0);
            const std::size_t whole = c.second_box ? KEY_BINDINGS_BOX.size() : BOX_OWN_ROWS;
            EXPECT_EQ(box_rows(buffer, c.box, whole),
                      std::vector<std::string>(KEY_BINDINGS_BOX.begin(),
                                               KEY_BINDINGS_BOX.begin() + std::ptrdiff_t(whole)));
        }
    }
}

// The help's lines in every view that its scrolling keys reach, from the
// first; and whether each view said that more lies below or above.
struct HelpViews {
    std::string text;
    std::vector<std::string> marks;
};

HelpViews scroll_through(Rect screen, std::span<const KeyBinding> bindings, KeyAction action) {
    const HelpLayout layout = help_layout(screen, help_key_count(KeyScope::Live, bindings));
    HelpViews views;
    HelpMode help;
    for (;;) {
        Buffer buffer(screen);
        draw_help_popup(buffer, screen, KeyScope::Live, bindings, help.top);
        std::string mark;
        for (const Rect box : {layout.box, layout.more}) {
            if (box.is_empty()) {
                continue;
            }
            for (const std::string& row : box_rows(buffer, box, std::size_t(box.height))) {
                views.text += row + "\n";
            }
            const std::string bottom =
                box_rows(buffer, {box.x, box.bottom() - 1, box.width, 1}, 1)[0];
            for (const char* m : {"↑↓ more", "↓ more", "↑ more"}) {
                if (mark.empty() && bottom.find(m) != std::string::npos) {
                    mark = m;
                }
            }
        }
        views.marks.push_back(mark);
        const HelpMode next = scroll_help(help, action, layout);
        if (next == help) {
            return views;
        }
        help = next;
    }
}

// With thirty keys every one shows whole at 80 × 24, scrolled to, and at
// 120 × 40 at once beside the box; the marks on the bottom border say where
// more lies.
TEST(KeyMap, TheHelpShowsEveryOneOfThirtyKeysWhole) {
    struct Case {
        Rect screen;
        KeyAction action;
        std::vector<std::string> marks;
    };
    std::vector<std::string> line_by_line(20, "↑↓ more");
    line_by_line.front() = "↓ more";
    line_by_line.back() = "↑ more";
    const Case cases[] = {
        {{0, 0, 80, 24}, KeyAction::PageDown, {"↓ more", "↑↓ more", "↑ more"}},
        // 12 lines and 22 keys in 15 rows: 19 lines down, one at a time.
        {{0, 0, 80, 24}, KeyAction::LineDown, line_by_line},
        {{0, 0, 120, 40}, KeyAction::PageDown, {""}},
    };
    std::vector<std::string> names;
    const std::vector<KeyBinding> bindings = with_keys_up_to(30, names);
    ASSERT_EQ(help_key_count(KeyScope::Live, bindings), 30U);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.screen.width << "x" << c.screen.height);
        const HelpViews views = scroll_through(c.screen, bindings, c.action);
        EXPECT_EQ(views.marks, c.marks);
        for (const KeyBinding& binding : bindings) {
            if (!binding.help_keys.empty() && binding.where.live) {
                // Whole: the description and the border or a blank after it.
                const std::string description(binding.description);
                EXPECT_TRUE(views.text.find(description + " ") != std::string::npos ||
                            views.text.find(description + "│") != std::string::npos)
                    << description;
            }
        }
    }
}

}  // namespace
}  // namespace bookwatch
