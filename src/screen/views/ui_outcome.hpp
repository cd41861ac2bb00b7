// How the terminal loop of one symbol ended.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "screen/views/screen_notice.hpp"

namespace bookwatch {

struct Quit {
    friend bool operator==(const Quit&, const Quit&) = default;
};
struct SwitchSymbol {
    std::string symbol;  // already trimmed and upper-cased
    friend bool operator==(const SwitchSymbol&, const SwitchSymbol&) = default;
};
struct SettingsSaved {
    // Set when the file could not be written: the next terminal loop shows
    // it until it expires.
    std::optional<ScreenNotice> notice{};
    friend bool operator==(const SettingsSaved&, const SettingsSaved&) = default;
};

using UiOutcome = std::variant<Quit, SwitchSymbol, SettingsSaved>;

}  // namespace bookwatch
