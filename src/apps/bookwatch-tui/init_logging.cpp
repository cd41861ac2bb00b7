#include "apps/bookwatch-tui/init_logging.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/io/log.hpp"
#include "base/io/log_file.hpp"
#include "base/io/log_filter.hpp"

namespace bookwatch {
namespace {

// spdlog's standard variable for extra directives.
constexpr const char* FILTER_VARIABLE = "SPDLOG_LEVEL";

log::Filter filter_from_environment() {
    const char* value = std::getenv(FILTER_VARIABLE);
    auto parsed = log::parse_filter_lenient(value == nullptr ? std::string_view{} : value);
    for (const auto& warning : parsed.warnings) {
        std::fprintf(stderr, "%s\n", warning.c_str());
    }
    return std::move(parsed.filter);
}

}  // namespace

Status init_logging(const std::string& log_file, const std::string& log_level) {
    auto file = log::open_log_file(log_file);
    if (!file) {
        // The message begins with the path. The default lies in the shared
        // /tmp, where another user's file may well be in the way.
        return Error{"Log file " + file.error().message + "; choose another with --log-file"};
    }
    log::Filter filter = filter_from_environment();
    auto directive = log::parse_directive(std::string(log::LOG_TARGET_PREFIX) + "=" + log_level);
    if (!directive) {
        return std::move(directive).error();
    }
    // Replaces an environment directive for exactly "bookwatch"; longer ones,
    // for a single module, keep precedence for that module.
    log::add_directive(filter, std::move(*directive));
    log::install(filter, std::move(*file), log::LINES_PER_TEMPLATE_PER_SECOND);
    return Ok{};
}

}  // namespace bookwatch
