// How the terminal loop of one symbol ended.
#pragma once

#include <string>
#include <variant>

namespace bookwatch {

struct Quit {
    friend bool operator==(const Quit&, const Quit&) = default;
};
struct SwitchSymbol {
    std::string symbol;  // already trimmed and upper-cased
    friend bool operator==(const SwitchSymbol&, const SwitchSymbol&) = default;
};
struct SettingsSaved {
    friend bool operator==(const SettingsSaved&, const SettingsSaved&) = default;
};

using UiOutcome = std::variant<Quit, SwitchSymbol, SettingsSaved>;

}  // namespace bookwatch
