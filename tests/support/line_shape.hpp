// Checks on the time column of log lines, whose value a test cannot know.
#pragma once

#include <optional>
#include <string_view>

namespace bookwatch::log {

// The rest of `line` after a leading "YYYY-MM-DDThh:mm:ss.uuuuuuZ ", or
// nothing when the line does not start with a time of that shape.
inline std::optional<std::string_view> after_time(std::string_view line) {
    constexpr std::string_view SHAPE = "0000-00-00T00:00:00.000000Z ";
    if (line.size() < SHAPE.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < SHAPE.size(); ++i) {
        const bool ok = SHAPE[i] == '0' ? (line[i] >= '0' && line[i] <= '9') : line[i] == SHAPE[i];
        if (!ok) {
            return std::nullopt;
        }
    }
    return line.substr(SHAPE.size());
}

}  // namespace bookwatch::log
