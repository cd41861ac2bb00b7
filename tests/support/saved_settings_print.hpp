// Readable failure messages for settings records.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "config/saved_settings.hpp"

namespace bookwatch {

// Writes an unset field as a bare absent and a set string in quotes, so the two can be told apart.
// GoogleTest finds the overload by argument-dependent lookup, in the namespace of SavedSettings.
inline void PrintTo(const SavedSettings& settings, std::ostream* out) {
    const auto text = [](const std::optional<std::string>& value) {
        return value ? "\"" + *value + "\"" : std::string("absent");
    };
    *out << "{host: " << text(settings.host)
         << ", port: " << (settings.port ? std::to_string(*settings.port) : "absent")
         << ", api_key: " << text(settings.api_key) << "}";
}

}  // namespace bookwatch
