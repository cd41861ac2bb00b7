#include "shell/config/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/posix_io.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"

namespace bookwatch {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// The file holds the API key: folders created for it are for the owning user
// only (the file itself gets 0600 from mkostemp).
constexpr mode_t FOLDER_MODE = 0700;
// Same limit as the kernel's, so that a loop of links ends with an error.
constexpr int MAX_LINK_HOPS = 40;

// Removes a temporary file unless it has been renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }

    const fs::path& path() const { return path_; }
    void release() { path_.clear(); }

private:
    fs::path path_;
};

// What failed, with the operating system's reason as its cause ("Is a
// directory"), so a short notice can show the reason alone.
Error io_error(std::string_view action, const fs::path& path, int error_number) {
    return Error{std::string(action) + " " + path.string(), {errno_text(error_number)}};
}

// Why settings_path() has no path.
std::string missing_home_reason() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        return "HOME is not set";
    }
    if (*home == '\0') {
        return "HOME is empty";
    }
    return "HOME is not valid UTF-8";
}

// Why a member's value is unusable; the file's own text is never quoted.
constexpr std::string_view HOST_NOT_TEXT = "host is not a string";
constexpr std::string_view PORT_NOT_PORT = "port is not a number from 0 to 65535";
constexpr std::string_view API_KEY_NOT_TEXT = "api_key is not a string";

// A string or null; false for any other type.
bool read_text(const Json& value, std::optional<std::string>& field) {
    if (value.is_null()) {
        return true;
    }
    if (!value.is_string()) {
        return false;
    }
    field = value.get<std::string>();
    return true;
}

// An integer 0..65535 or null; false for anything else.
bool read_port(const Json& value, std::optional<std::uint16_t>& field) {
    if (value.is_null()) {
        return true;
    }
    // The parser types only plain non-negative integer literals as unsigned, so
    // "-0", "30401.0" and "3e4" are turned away here too.
    if (!value.is_number_unsigned()) {
        return false;
    }
    const auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint16_t>::max()) {
        return false;
    }
    field = static_cast<std::uint16_t>(number);
    return true;
}

Error unusable(std::string_view reason) {
    return Error{std::string(reason)};
}

Expected<SavedSettings> from_object(const Json& object) {
    SavedSettings settings;
    for (const auto& [key, value] : object.items()) {
        if (key == "host" && !read_text(value, settings.host)) {
            return unusable(HOST_NOT_TEXT);
        }
        if (key == "port" && !read_port(value, settings.port)) {
            return unusable(PORT_NOT_PORT);
        }
        if (key == "api_key" && !read_text(value, settings.api_key)) {
            return unusable(API_KEY_NOT_TEXT);
        }
    }
    return settings;
}

// The positional form: [host, port, api_key].
Expected<SavedSettings> from_array(const Json& array) {
    SavedSettings settings;
    if (array.size() != 3) {
        return unusable("an array must hold exactly host, port and api_key");
    }
    if (!read_text(array[0], settings.host)) {
        return unusable(HOST_NOT_TEXT);
    }
    if (!read_port(array[1], settings.port)) {
        return unusable(PORT_NOT_PORT);
    }
    if (!read_text(array[2], settings.api_key)) {
        return unusable(API_KEY_NOT_TEXT);
    }
    return settings;
}

bool is_json_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// "line 3: " + what, for the line that holds byte `offset` of `text`.
Error at_line(std::string_view text, std::size_t offset, std::string_view what) {
    offset = std::min(offset, text.size());
    const auto line =
        1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    return unusable("line " + std::to_string(line) + ": " + std::string(what));
}

// Where the first byte that does not start well-formed UTF-8 is.
std::size_t first_invalid_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Char c = decode_utf8(text.substr(at));
        if (!c.valid) {
            break;
        }
        at += static_cast<std::size_t>(c.length);
    }
    return at;
}

// The parser's own message quotes the text around the fault, which may be
// the key; only its position is used. `offset` is that of the byte the
// parser stopped at; `value_complete` says whether a whole value had been
// read by then.
Error describe_parse_error(std::string_view text, std::size_t offset, bool value_complete) {
    if (offset >= text.size()) {
        if (std::all_of(text.begin(), text.end(), is_json_white_space)) {
            return unusable("empty");
        }
        return at_line(text, text.size(), "unexpected end");
    }
    if (text[offset] == '}' || text[offset] == ']') {
        std::size_t before = offset;
        while (before > 0 && is_json_white_space(text[before - 1])) {
            --before;
        }
        if (before > 0 && text[before - 1] == ',') {
            return at_line(text, before - 1, "trailing comma");
        }
    }
    if (value_complete) {
        return at_line(text, offset, "text after the end");
    }
    return at_line(text, offset, "syntax error");
}

// Failures of read_file that have no errno of their own.
constexpr int NOT_A_REGULAR_FILE = -1;
constexpr int TOO_LARGE = -2;
// Far more than three short values ever take.
constexpr std::size_t MAX_SETTINGS_BYTES = 1 << 20;

std::string read_failure(int error_number) {
    if (error_number == EISDIR) {
        return "is a directory";
    }
    if (error_number == NOT_A_REGULAR_FILE) {
        return "not a regular file";
    }
    if (error_number == TOO_LARGE) {
        return "too large";
    }
    return "cannot read: " + errno_text(error_number);
}

// A settings file's bytes and its mode.
struct FileRead {
    std::string text;
    mode_t mode = 0;
};

// The file's bytes and mode, or the errno of the failure. Opened without
// blocking, so a FIFO or a device at the path cannot hold start-up.
std::variant<FileRead, int> read_file(const fs::path& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        return errno;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return errno;
    }
    if (S_ISDIR(info.st_mode)) {
        return EISDIR;
    }
    if (!S_ISREG(info.st_mode)) {
        return NOT_A_REGULAR_FILE;
    }
    ReadOutcome read = read_all(file.get(), MAX_SETTINGS_BYTES);
    if (read.error != 0) {
        return read.error;
    }
    if (read.bytes.size() > MAX_SETTINGS_BYTES) {
        return TOO_LARGE;
    }
    return FileRead{std::move(read.bytes), info.st_mode};
}

// A settings file that the user has linked elsewhere (into a dotfiles folder,
// say) stays a link: the new content goes to the file it points to.
Expected<fs::path> follow_links(fs::path path) {
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return path;
        }
        std::error_code error;
        const fs::path target = fs::read_symlink(path, error);
        if (error) {
            return io_error("cannot read link", path, error.value());
        }
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return io_error("cannot write", path, ELOOP);
}

// Creates `folder` and every missing folder above it. Folders that exist
// already keep their mode.
Status create_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path current = folder; !current.empty(); current = current.parent_path()) {
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0) {
            // A file in the folder's place; one higher up makes the mkdir
            // below fail with the same reason.
            if (current == folder && !S_ISDIR(info.st_mode)) {
                return io_error("cannot create folder", current, ENOTDIR);
            }
            break;
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            return io_error("cannot create folder", current, errno);
        }
        missing.push_back(current);
        if (current == current.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST: created by someone else meanwhile; a non-folder in the way
        // shows up at the next step.
        if (::mkdir(it->c_str(), FOLDER_MODE) != 0 && errno != EEXIST) {
            return io_error("cannot create folder", *it, errno);
        }
    }
    return Ok{};
}

int sync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Writes a temporary file next to `target` and renames it over the target, so
// that a failure at any point leaves the old file whole.
Status replace_file(const fs::path& target, std::string_view text) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkostemp creates the file with O_EXCL and mode 0600.
    UniqueFd file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.get() < 0) {
        return io_error("cannot create a temporary file in", folder, errno);
    }
    TemporaryFile temporary(pattern);
    if (const int error = write_all(file.get(), text).error; error != 0) {
        return io_error("cannot write", target, error);
    }
    if (const int error = sync_fd(file.get()); error != 0) {
        return io_error("cannot write", target, error);
    }
    if (file.close() != 0) {
        return io_error("cannot write", target, errno);
    }
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
        return io_error("cannot replace", target, errno);
    }
    temporary.release();
    // Makes the rename itself survive a crash.
    UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() < 0) {
        return io_error("cannot open folder", folder, errno);
    }
    if (const int error = sync_fd(folder_fd.get()); error != 0) {
        return io_error("cannot sync folder", folder, error);
    }
    return Ok{};
}

}  // namespace

std::optional<fs::path> settings_path() {
    const char* home = std::getenv("HOME");
    // An empty HOME is treated as unset: it would make the path relative to
    // wherever the program was started, and the API key would be written there.
    if (home == nullptr || *home == '\0' || !is_valid_utf8(home)) {
        return std::nullopt;
    }
    return fs::path(home) / ".config" / "kestrane" / "bookwatch-tui.json";
}

std::optional<SavedSettings> parse_settings(std::string_view text) {
    auto settings = settings_from_text(text);
    if (!settings) {
        return std::nullopt;
    }
    return *std::move(settings);
}

Expected<SavedSettings> settings_from_text(std::string_view text) {
    if (!is_valid_utf8(text)) {
        return at_line(text, first_invalid_utf8(text), "not valid UTF-8");
    }
    // The parser skips a byte-order mark by itself, but it is not JSON whitespace.
    if (text.starts_with(UTF8_BYTE_ORDER_MARK)) {
        return unusable("line 1: byte-order mark");
    }
    // The parser keeps the last of duplicate keys silently; a file that names a
    // member twice is ambiguous, so it is turned away.
    std::set<std::string, std::less<>> top_level_keys;
    std::optional<std::string> duplicate;
    // Set once the top-level value has been read whole: what fails after it is
    // text after the end.
    bool value_complete = false;
    const Json::parser_callback_t note_keys = [&](int depth, Json::parse_event_t event,
                                                  Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && !duplicate &&
            !top_level_keys.insert(parsed.get<std::string>()).second) {
            duplicate = parsed.get<std::string>();
        }
        if (depth == 0 &&
            (event == Json::parse_event_t::object_end || event == Json::parse_event_t::array_end ||
             event == Json::parse_event_t::value)) {
            value_complete = true;
        }
        return true;
    };
    Json document;
    try {
        document = Json::parse(text, note_keys);
    } catch (const Json::parse_error& error) {
        // `byte` counts from 1 and names the byte the parser stopped at.
        return describe_parse_error(text, error.byte == 0 ? 0 : error.byte - 1, value_complete);
    } catch (const Json::exception&) {
        return unusable("syntax error");
    }
    if (duplicate) {
        // Only the program's own names are repeated back; any other could be
        // anything, the key included.
        const bool known = *duplicate == "host" || *duplicate == "port" || *duplicate == "api_key";
        return unusable(known ? *duplicate + " is given twice" : "a member is given twice");
    }
    if (document.is_object()) {
        return from_object(document);
    }
    if (document.is_array()) {
        return from_array(document);
    }
    return unusable("not a JSON object");
}

std::vector<std::string_view> overridden_options(const SavedSettings& settings,
                                                 const Args& command_line) {
    std::vector<std::string_view> options;
    if (command_line.given.host && settings.host && *settings.host != command_line.host) {
        options.push_back(HOST_OPTION);
    }
    if (command_line.given.port && settings.port && *settings.port != command_line.port) {
        options.push_back(PORT_OPTION);
    }
    if (command_line.given.api_key && settings.api_key &&
        settings.api_key != command_line.api_key) {
        options.push_back(API_KEY_OPTION);
    }
    return options;
}

std::string serialize_settings(const SavedSettings& settings) {
    const auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? OrderedJson(*text) : OrderedJson(nullptr);
    };
    OrderedJson document = OrderedJson::object();
    document["host"] = text_or_null(settings.host);
    document["port"] = settings.port ? OrderedJson(*settings.port) : OrderedJson(nullptr);
    document["api_key"] = text_or_null(settings.api_key);
    // Malformed UTF-8 becomes U+FFFD rather than an exception, and the file
    // stays loadable.
    return document.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

SavedSettings load_settings_from(const fs::path& path) {
    return load_settings_checked_from(path).settings;
}

SettingsLoad load_settings_checked_from(const fs::path& path) {
    auto read = read_file(path);
    if (const int* error = std::get_if<int>(&read)) {
        if (*error == ENOENT) {
            return {};
        }
        return {{}, SettingsProblem{path, read_failure(*error)}};
    }
    const FileRead& file = std::get<FileRead>(read);
    auto settings = settings_from_text(file.text);
    if (!settings) {
        return {{}, SettingsProblem{path, std::move(settings).error().message}};
    }
    const bool readable_by_others = (file.mode & (S_IRGRP | S_IROTH)) != 0;
    const bool holds_key = settings->api_key.has_value();
    return {*std::move(settings), std::nullopt,
            holds_key && readable_by_others ? std::optional(path) : std::nullopt};
}

Status save_settings_to(const SavedSettings& settings, const fs::path& path) {
    const Expected<fs::path> target = follow_links(path);
    if (!target) {
        return target.error();
    }
    if (const Status created = create_folders(target->parent_path()); !created) {
        return created.error();
    }
    return replace_file(*target, serialize_settings(settings));
}

SavedSettings load_settings() {
    return load_settings_checked().settings;
}

SettingsLoad load_settings_checked() {
    const std::optional<fs::path> path = settings_path();
    return path ? load_settings_checked_from(*path) : SettingsLoad{};
}

Status save_settings(const SavedSettings& settings) {
    const std::optional<fs::path> path = settings_path();
    if (!path) {
        // Nothing can be written; the editor's user must hear that the
        // settings are not kept.
        return Error{"no settings folder", {missing_home_reason()}};
    }
    return save_settings_to(settings, *path);
}

void apply_to(const SavedSettings& settings, Args& args) {
    if (settings.host) {
        args.host = *settings.host;
    }
    if (settings.port) {
        args.port = *settings.port;
    }
    if (settings.api_key) {
        args.api_key = settings.api_key;
    }
}

}  // namespace bookwatch
