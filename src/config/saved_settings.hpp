// The settings kept between runs: host, port and API key. The settings
// editor fills it in; the settings file stores it (its text:
// config/settings_text.hpp; the file: config/io/settings_file.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bookwatch {

// Every field is optional: an absent field leaves the command-line value alone.
// The empty initialisers let callers name only the fields they set
// (`SavedSettings{.port = 4002}`) without missing-initialiser warnings.
struct SavedSettings {
    std::optional<std::string> host{};
    std::optional<std::uint16_t> port{};
    std::optional<std::string> api_key{};

    friend bool operator==(const SavedSettings&, const SavedSettings&) = default;
};

}  // namespace bookwatch
