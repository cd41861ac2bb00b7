/*
 * Turns a comma-separated text into filter directives and picks the one that decides a target's
 * level. The lenient parser passes its entries to parse_directive, which reads levels through
 * parse_level, and collects the results with add_directive, so a later entry overrides an earlier
 * one for the same target. level_for then searches the finished filter. Nothing is kept between
 * calls.
 */
#include "base/io/log_filter.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace bookwatch::log {
namespace {

constexpr std::string_view WHITE_SPACE = " \t\r\n\f\v";

constexpr std::string_view LEVEL_ERROR_MESSAGE =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
    "\"debug\", \"trace\", or a number 0-5";

struct LevelName {
    std::string_view name;
    Level level;
};

constexpr std::array<LevelName, 6> LEVEL_NAMES{{
    {"off", Level::Off},
    {"error", Level::Error},
    {"warn", Level::Warn},
    {"info", Level::Info},
    {"debug", Level::Debug},
    {"trace", Level::Trace},
}};

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(WHITE_SPACE);
    // " info " has first = 1 and last = 4, which gives four characters.
    return text.substr(first, last - first + 1);
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

Expected<Level> parse_level(std::string_view text) {
    // The cast relies on Level being numbered 0 to 5 without gaps: '3' becomes Info. "7" or "03"
    // matches no name either and is an error.
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') {
        return static_cast<Level>(text[0] - '0');
    }
    for (const auto& [name, level] : LEVEL_NAMES) {
        if (equals_ignoring_ascii_case(text, name)) {
            return level;
        }
    }
    return Error{std::string(LEVEL_ERROR_MESSAGE), {}};
}

Expected<Directive> parse_directive(std::string_view text) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
        const auto entry = trim(text);
        if (entry.empty()) {
            return Error{"error parsing filter directive: empty directive", {}};
        }
        // A lone word is a level for every target when it reads as one,
        // otherwise a target at the most verbose level.
        if (auto level = parse_level(entry)) {
            return Directive{"", *level};
        }
        // A misspelt level also ends here: "inof" becomes a target at trace, without an error.
        return Directive{std::string(entry), Level::Trace};
    }
    const auto target = trim(text.substr(0, equals));
    if (target.empty()) {
        return Error{"error parsing filter directive: missing target before '='", {}};
    }
    // Only the first '=' splits, so "a=b=info" fails on the level "b=info"; "a=" fails too, since
    // an empty level matches no name.
    auto level = parse_level(trim(text.substr(equals + 1)));
    if (!level) {
        return std::move(level).error();
    }
    return Directive{std::string(target), *level};
}

LenientFilter parse_filter_lenient(std::string_view text) {
    LenientFilter result;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto entry = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        // Stray commas, as in "info,,", are passed over without a warning.
        if (trim(entry).empty()) {
            continue;
        }
        auto directive = parse_directive(entry);
        if (directive) {
            add_directive(result.filter, std::move(*directive));
        } else {
            result.warnings.push_back("ignoring `" + std::string(entry) +
                                      "`: " + directive.error().message);
        }
    }
    return result;
}

void add_directive(Filter& filter, Directive directive) {
    // Replacing in place keeps one directive per target: "info,debug" leaves only debug for the
    // empty target.
    auto same = std::ranges::find(filter.directives, directive.target, &Directive::target);
    if (same != filter.directives.end()) {
        *same = std::move(directive);
    } else {
        filter.directives.push_back(std::move(directive));
    }
}

// The match is by plain characters, case included, not by "::" segments: "bookwatch::ws" covers
// "bookwatch::ws_client". With "warn,bookwatch=info", "bookwatch::luld" gets info and "spdlog"
// gets warn, because the empty target matches everything but loses to any longer match.
std::optional<Level> level_for(const Filter& filter, std::string_view target) {
    const Directive* best = nullptr;
    for (const auto& directive : filter.directives) {
        if (target.starts_with(directive.target) &&
            (best == nullptr || directive.target.size() > best->target.size())) {
            best = &directive;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return best->level;
}

}  // namespace bookwatch::log
