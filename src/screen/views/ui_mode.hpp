// The terminal loop's input mode: which popup, if any, is open, with the
// texts being typed into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace bookwatch {

enum class SettingsField : std::uint8_t { Host = 0, Port = 1, ApiKey = 2 };

struct NormalMode {
    friend bool operator==(const NormalMode&, const NormalMode&) = default;
};
struct HelpMode {
    // The first line shown of the help's part that scrolls.
    std::size_t top = 0;
    friend bool operator==(const HelpMode&, const HelpMode&) = default;
};
struct SymbolEntryMode {
    std::string symbol_text;
    friend bool operator==(const SymbolEntryMode&, const SymbolEntryMode&) = default;
};
struct SettingsEditMode {
    std::string host_text;
    std::string port_text;
    std::string api_key_text;
    SettingsField focus = SettingsField::Host;
    friend bool operator==(const SettingsEditMode&, const SettingsEditMode&) = default;
};

using UiMode = std::variant<NormalMode, HelpMode, SymbolEntryMode, SettingsEditMode>;

}  // namespace bookwatch
