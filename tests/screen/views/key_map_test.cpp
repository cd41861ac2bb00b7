#include "screen/views/key_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "screen/views/popups.hpp"
#include "support/buffer_test_kit.hpp"

namespace bookwatch {
namespace {

using Names = std::set<std::string>;

// A binding's keys as the documents write them: "q", "Space", "Ctrl-C".
Names key_names(const KeyBinding& binding) {
    const bool ctrl = binding.modifiers == KeyModifiers::ctrl_alone ||
                      binding.modifiers == KeyModifiers::ctrl_no_alt;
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
    Names names = names_in({KeyScope::live});
    for (const std::string& name : names_in({KeyScope::replay})) {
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

// Ctrl-Z reaches no key handler: the terminal stops the viewer on it.
const Names TERMINAL_KEYS{"Ctrl-Z"};

TEST(KeyMap, TheReadmeListsItsKeys) {
    const std::string readme = read_file(BOOKWATCH_SOURCE_DIR "/README.md");
    EXPECT_EQ(markdown_keys(section(readme, "## Keys", "## ")),
              names_in({KeyScope::live, KeyScope::popups}));
    EXPECT_EQ(markdown_keys(section(readme, "| key | in a replay |", "\n")),
              names_in({KeyScope::replay}, {KeyScope::live}));
    EXPECT_EQ(keys_doing_nothing_in_a_replay(readme, "`([^`]+)`"), live_only());
}

TEST(KeyMap, TheManualPageListsItsKeys) {
    const std::string page = read_file(BOOKWATCH_SOURCE_DIR "/man/bookwatch-tui.h2m");
    const std::string keys = section(page, "[KEYS]", "[");
    Names live = names_in({KeyScope::live});
    live.insert(TERMINAL_KEYS.begin(), TERMINAL_KEYS.end());
    EXPECT_EQ(man_keys(section(keys, "[KEYS]", "In a replay")), live);
    EXPECT_EQ(man_keys(section(keys, "In a replay", "[")),
              names_in({KeyScope::replay}, {KeyScope::live}));
    EXPECT_EQ(keys_doing_nothing_in_a_replay(keys, R"(\\fB([^\\]+)\\fR)"), live_only());
}

// The key map's live keys and `extra` more after them.
std::vector<KeyBinding> with_more_keys(std::size_t extra, std::vector<std::string>& names) {
    std::vector<KeyBinding> bindings(key_bindings().begin(), key_bindings().end());
    names.resize(extra);
    for (std::size_t i = 0; i < extra; ++i) {
        names[i] = "Extra key " + std::to_string(i + 1);
        bindings.push_back({.chars = U"x",
                            .action = KeyAction::quit,
                            .where = {.live = true},
                            .help_keys = "x",
                            .description = names[i]});
    }
    return bindings;
}

std::string screen_text(const Buffer& buffer) {
    std::string text;
    for (const std::string& line : buffer.lines()) {
        text += line + "\n";
    }
    return text;
}

std::size_t live_help_lines() {
    return static_cast<std::size_t>(
        std::count_if(key_bindings().begin(), key_bindings().end(), [](const KeyBinding& binding) {
            return !binding.help_keys.empty() && binding.where.live;
        }));
}

Buffer help_with_more_keys(std::size_t extra, std::vector<std::string>& names) {
    const std::vector<KeyBinding> bindings = with_more_keys(extra, names);
    Buffer buffer(Rect{0, 0, 80, 24});
    draw_help_popup(buffer, buffer.area(), KeyScope::live, bindings);
    return buffer;
}

// A new key moves none of the lines above it while the box's column has
// room for it (16 keys in its 22 rows).
TEST(KeyMap, ANewKeyMovesNoLineOfTheHelp) {
    Buffer today(Rect{0, 0, 80, 24});
    draw_help_popup(today, today.area());
    const std::size_t keys = live_help_lines();
    const auto above = [keys](const Buffer& buffer) {
        const auto lines = buffer.lines();
        return std::vector<std::string>(lines.begin(), lines.begin() + 3 + std::ptrdiff_t(keys));
    };
    for (std::size_t extra = 1; keys + extra <= 16; ++extra) {
        SCOPED_TRACE(extra);
        std::vector<std::string> names;
        EXPECT_EQ(above(help_with_more_keys(extra, names)), above(today));
    }
}

// With thirty keys every one shows at 80 × 24, the original eight first.
TEST(KeyMap, TheHelpHoldsThirtyKeysAt80x24) {
    std::vector<std::string> names;
    const std::size_t keys = live_help_lines();
    const Buffer buffer = help_with_more_keys(keys < 30 ? 30 - keys : 0, names);
    const std::string text = screen_text(buffer);
    for (const KeyBinding& binding : key_bindings()) {
        if (!binding.help_keys.empty() && binding.where.live) {
            EXPECT_NE(text.find(binding.description), std::string::npos) << binding.description;
        }
    }
    for (const std::string& name : names) {
        EXPECT_NE(text.find(name), std::string::npos) << name;
    }
    const auto lines = buffer.lines();
    EXPECT_NE(lines[3].find("│  /  s    Change symbol"), std::string::npos) << lines[3];
    EXPECT_NE(lines[10].find("│  q       Quit"), std::string::npos) << lines[10];
}

}  // namespace
}  // namespace bookwatch
