// Log filter directives, as the environment variable or --log-level give
// them. A filter written back as directives parses to the same filter; no
// two directives share a target; an event at a level lets through every
// less verbose level of its target; and the --log-level directive names
// only the program's own target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/io/log_filter.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace bookwatch;
using namespace bookwatch::log;
using fuzz::check;

constexpr std::string_view LEVEL_NAMES[] = {"off", "error", "warn", "info", "debug", "trace"};
constexpr Level EVENT_LEVELS[] = {Level::Error, Level::Warn, Level::Info, Level::Debug,
                                  Level::Trace};

// Whether an event at `level` for `target` is written, as the logger decides
// from level_for: no event is ever at Off.
bool allows(const Filter& filter, std::string_view target, Level level) {
    const auto most_verbose = level_for(filter, target);
    return level != Level::Off && most_verbose && level <= *most_verbose;
}

std::string_view name_of(Level level) {
    return LEVEL_NAMES[static_cast<std::size_t>(level)];
}

// "target=level", or the bare level for every target.
std::string write_filter(const Filter& filter) {
    std::string text;
    for (const Directive& directive : filter.directives) {
        if (!text.empty()) {
            text += ',';
        }
        if (!directive.target.empty()) {
            text += directive.target + "=";
        }
        text += name_of(directive.level);
    }
    return text;
}

void check_filter(const LenientFilter& parsed, std::string_view text) {
    const Filter& filter = parsed.filter;
    for (std::size_t i = 0; i < filter.directives.size(); ++i) {
        for (std::size_t j = i + 1; j < filter.directives.size(); ++j) {
            check(filter.directives[i].target != filter.directives[j].target,
                  "no two directives share a target", text);
        }
    }
    for (const std::string& warning : parsed.warnings) {
        check(warning.starts_with("ignoring `"), "a warning names the ignored entry", warning);
    }

    const std::string written = write_filter(filter);
    const LenientFilter again = parse_filter_lenient(written);
    check(again.warnings.empty(), "a written filter parses without warnings", written);
    check(again.filter.directives == filter.directives,
          "a written filter parses to the same directives", written);

    // Targets to ask about: each directive's own, one a character longer
    // and one a character shorter, and none at all.
    std::vector<std::string> targets = {"", "bookwatch", "bookwatch_tui", "bookwatch::luld"};
    for (const Directive& directive : filter.directives) {
        targets.push_back(directive.target);
        targets.push_back(directive.target + ":");
        if (!directive.target.empty()) {
            targets.push_back(directive.target.substr(0, directive.target.size() - 1));
        }
    }
    for (const std::string& target : targets) {
        check(!allows(filter, target, Level::Off), "an event is never let through at off", target);
        bool allowed_more_verbose = false;
        for (auto it = std::rbegin(EVENT_LEVELS); it != std::rend(EVENT_LEVELS); ++it) {
            const bool allowed = allows(filter, target, *it);
            check(allowed || !allowed_more_verbose,
                  "a target that lets a level through lets every less verbose one through", target);
            allowed_more_verbose = allowed;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    check_filter(parse_filter_lenient(text), text);

    // --log-level becomes "bookwatch=<level>": whatever the level holds, it
    // either fails or sets the program's own target.
    const std::string program_directive = "bookwatch=" + std::string(text);
    if (const Expected<Directive> directive = parse_directive(program_directive)) {
        check(directive->target == "bookwatch", "--log-level sets only the program's target", text);
    }
    return 0;
}
