/*
 * Turns script text into a list of steps. load_script reads a whole file and hands it to
 * parse_script, which cuts the text into lines, skips blank ones and comments, and passes the rest
 * to parse_step. The first bad line ends the parse, so the caller gets either every step or one
 * error that carries the line number.
 */
#include "bin/bookwatch-sim/sim_script.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

namespace bookwatch {
namespace {

struct Command {
    std::string_view word;
    ScriptStep::Kind kind;
    // When false, parse_step accepts nothing but blanks after the word.
    bool takes_text;
};

constexpr Command COMMANDS[] = {
    {"send", ScriptStep::Kind::send, true},     {"ping", ScriptStep::Kind::ping, true},
    {"expect", ScriptStep::Kind::expect, true}, {"close", ScriptStep::Kind::close, false},
    {"drop", ScriptStep::Kind::drop, false},    {"pause", ScriptStep::Kind::pause, true},
    {"market", ScriptStep::Kind::market, false},
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

Error line_error(std::size_t line, const std::string& message) {
    return Error{"script line " + std::to_string(line) + ": " + message};
}

Expected<ScriptStep> parse_step(std::string_view text, std::size_t line) {
    std::size_t start = 0;
    // Indentation goes first, so that word_end below counts from the command. parse_script passes
    // on only lines with a non-blank character, so the word is never empty.
    while (start < text.size() && is_blank(text[start])) {
        ++start;
    }
    text.remove_prefix(start);
    const std::size_t word_end = text.find_first_of(" \t");
    const std::string_view word = text.substr(0, word_end);
    const Command* command = nullptr;
    for (const Command& candidate : COMMANDS) {
        if (candidate.word == word) {
            command = &candidate;
        }
    }
    if (command == nullptr) {
        return line_error(line, "unknown command '" + std::string(word) + "'");
    }
    ScriptStep step;
    step.kind = command->kind;
    step.line = line;
    // Skips exactly one separator, so "send" followed by two spaces and "hi" keeps the text " hi".
    // A command that ends the line has an empty rest.
    const std::string_view rest =
        word_end == std::string_view::npos ? std::string_view{} : text.substr(word_end + 1);
    if (!command->takes_text) {
        if (rest.find_first_not_of(" \t") != std::string_view::npos) {
            return line_error(line, "'" + std::string(word) + "' takes no argument");
        }
        return step;
    }
    if (step.kind == ScriptStep::Kind::pause) {
        unsigned long milliseconds = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), milliseconds);
        // from_chars stops at the first character it cannot use, so "5x" reads as 5 and is caught
        // by the end check, while "-5" and " 5" fail outright.
        if (rest.empty() || ec != std::errc{} || end != rest.data() + rest.size()) {
            return line_error(line, "'pause' wants a whole number of milliseconds");
        }
        step.pause = std::chrono::milliseconds(milliseconds);
        return step;
    }
    if (step.kind == ScriptStep::Kind::ping && rest.size() > MAX_PING_PAYLOAD) {
        return line_error(line, "a ping payload has room for 125 bytes");
    }
    step.text = std::string(rest);
    return step;
}

}  // namespace

Expected<SimScript> parse_script(std::string_view text) {
    SimScript script;
    std::size_t line = 0;
    while (!text.empty()) {
        // Skipped lines count too, so the number matches the line in the file.
        ++line;
        const std::size_t end = text.find('\n');
        std::string_view current = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (current.ends_with('\r')) {
            current.remove_suffix(1);
        }
        const std::size_t first = current.find_first_not_of(" \t");
        if (first == std::string_view::npos || current[first] == '#') {
            continue;
        }
        auto step = parse_step(current, line);
        if (!step) {
            return std::move(step).error();
        }
        script.steps.push_back(std::move(*step));
    }
    return script;
}

Expected<SimScript> load_script(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Error{"cannot read the script " + path};
    }
    std::ostringstream text;
    text << file.rdbuf();
    // Each step owns a copy of its text, so nothing refers to this temporary string after the
    // return.
    return parse_script(text.str());
}

}  // namespace bookwatch
