// The settings file: host, port and API key kept between runs, laid over the
// command-line options at start-up and after the settings editor saves. Its
// text is config/settings_text.hpp's; this is where it lies and how it is read
// and written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "config/saved_settings.hpp"

namespace bookwatch {

// Why a settings file that is there was not used.
struct SettingsProblem {
    std::filesystem::path path;
    // A few words that never quote the file, which may hold the key: "line 3:
    // trailing comma", "port is not a number from 0 to 65535", "cannot read:
    // Permission denied".
    std::string reason;
};

// What loading found: the record to lay over the options, and why a file
// that is there was not used. A missing file is no problem: the first run
// has none.
struct SettingsLoad {
    SavedSettings settings{};
    std::optional<SettingsProblem> problem{};
    // The file's path when it holds an API key and its mode lets the group
    // or other users read it: the key is used all the same, but the user
    // should hear of it.
    std::optional<std::filesystem::path> key_readable_by_others{};
};

// $HOME/.config/kestrane/bookwatch-tui.json; none when HOME is unset, empty
// or not valid UTF-8.
std::optional<std::filesystem::path> settings_path();

// The settings file's record, or the empty record when there is no usable
// file (no settings path, no file, or one that is unusable as a whole), with
// why a file that is there was not used. Never fails.
SettingsLoad load_settings();

// Writes the record to the settings file, replacing it atomically; a new
// file is the owner's only (0600), and so are the folders made for it.
// Every failure is an error whose message says what failed ("cannot replace
// <path>") and whose single cause is the reason ("Is a directory", "No space
// left on device"). Without a settings path nothing is written and the error
// is "no settings folder" caused by "HOME is not set" (or empty, or not
// valid UTF-8).
Status save_settings(const SavedSettings& settings);

}  // namespace bookwatch
