// The settings file: host, port and API key kept between runs, laid over the
// command-line options at start-up and after the settings editor saves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/saved_settings.hpp"
#include "shell/config/args.hpp"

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
// file. Never fails and reports nothing.
SavedSettings load_settings();

// As `load_settings`, and why the file was not used when it is there but unusable.
SettingsLoad load_settings_checked();

// Writes the record to the settings file, replacing it atomically. Every
// failure is an error whose message says what failed ("cannot replace
// <path>") and whose single cause is the reason ("Is a directory", "No space
// left on device"). Without a settings path nothing is written and the error
// is "no settings folder" caused by "HOME is not set" (or empty, or not
// valid UTF-8).
Status save_settings(const SavedSettings& settings);

// Replaces each field of `args` whose counterpart in `settings` is present.
void apply_to(const SavedSettings& settings, Args& args);

// The file's text as a record; none when the text is unusable as a whole.
std::optional<SavedSettings> parse_settings(std::string_view text);

// As `parse_settings`, with the reason why the text is unusable as the
// error's message (see SettingsProblem::reason).
Expected<SavedSettings> settings_from_text(std::string_view text);

// The options given on the command line whose values `settings` replaces
// with different ones, as named on the command line ("--host", "--port",
// "--api-key"), in that order. `command_line` is the record before the file
// is laid over it.
std::vector<std::string_view> overridden_options(const SavedSettings& settings,
                                                 const Args& command_line);

// The file's text: an object with the keys host, port and api_key, indented by
// two spaces, with no line end after the closing brace.
std::string serialize_settings(const SavedSettings& settings);

// `load_settings`, `load_settings_checked` and `save_settings` for an explicit path.
SavedSettings load_settings_from(const std::filesystem::path& path);
SettingsLoad load_settings_checked_from(const std::filesystem::path& path);
Status save_settings_to(const SavedSettings& settings, const std::filesystem::path& path);

}  // namespace bookwatch
