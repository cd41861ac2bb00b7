// Levels, filter directives and the decision which events are written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace bookwatch::log {

// From least to most verbose; the numbers are the ones a directive may use
// instead of a name. An event never has level `off`; a directive at `off`
// lets nothing through.
enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Lets events whose target begins with `target` through up to `level`.
// An empty target covers every event.
struct Directive {
    std::string target;
    Level level = Level::Trace;

    friend bool operator==(const Directive&, const Directive&) = default;
};

struct Filter {
    std::vector<Directive> directives;
};

// The directives of a comma-separated list, and one warning line (without line
// feed) for each entry that was skipped because it does not parse.
struct LenientFilter {
    Filter filter;
    std::vector<std::string> warnings;
};

// "off", "error", "warn", "info", "debug", "trace" in any letter case, or a
// single digit 0-5.
Expected<Level> parse_level(std::string_view text);

// "level" (every target), "target=level", or a bare "target" (at trace).
// White space around the target and the level is ignored.
Expected<Directive> parse_directive(std::string_view text);

// Splits `text` at commas and parses each non-empty entry; an entry that does
// not parse is left out with the warning "ignoring `entry`: reason".
LenientFilter parse_filter_lenient(std::string_view text);

// Adds `directive`, replacing a directive with exactly the same target.
void add_directive(Filter& filter, Directive directive);

// The level of the directive with the longest target that `target` begins
// with; nothing when no directive applies (such events are not written).
std::optional<Level> level_for(const Filter& filter, std::string_view target);

}  // namespace bookwatch::log
