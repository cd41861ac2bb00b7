// The settings file's text (an object with the keys host, port and api_key)
// to a record and back, and the record laid over the command-line options.
// Reading and writing the file is config/io/settings_file.hpp's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/args.hpp"
#include "config/saved_settings.hpp"

namespace bookwatch {

// The text as a record, or why it is unusable as a whole, in a few words that
// never quote the text, which may hold the key: "line 3: trailing comma",
// "port is not a number from 0 to 65535", "empty".
Expected<SavedSettings> settings_from_text(std::string_view text);

// The file's text: an object with the keys host, port and api_key, indented by
// two spaces, with no line end after the closing brace.
std::string serialize_settings(const SavedSettings& settings);

// Replaces each field of `args` whose counterpart in `settings` is present.
void apply_to(const SavedSettings& settings, Args& args);

// The options given on the command line whose values `settings` replaces
// with different ones, as named on the command line ("--host", "--port",
// "--api-key"), in that order. `command_line` is the record before the file
// is laid over it.
std::vector<std::string_view> overridden_options(const SavedSettings& settings,
                                                 const Args& command_line);

}  // namespace bookwatch
