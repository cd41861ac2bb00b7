#include "config/saved_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "common/unique_fd.hpp"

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
    return Error{std::string(action) + " " + path.string(),
                 {std::generic_category().message(error_number)}};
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

std::optional<SavedSettings> from_object(const Json& object) {
    SavedSettings settings;
    for (const auto& [key, value] : object.items()) {
        bool usable = true;
        if (key == "host") {
            usable = read_text(value, settings.host);
        } else if (key == "port") {
            usable = read_port(value, settings.port);
        } else if (key == "api_key") {
            usable = read_text(value, settings.api_key);
        }
        if (!usable) {
            return std::nullopt;
        }
    }
    return settings;
}

// The positional form: [host, port, api_key].
std::optional<SavedSettings> from_array(const Json& array) {
    SavedSettings settings;
    if (array.size() != 3 || !read_text(array[0], settings.host) ||
        !read_port(array[1], settings.port) || !read_text(array[2], settings.api_key)) {
        return std::nullopt;
    }
    return settings;
}

std::optional<std::string> read_file(const fs::path& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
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

// 0, or the errno of the failed write.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return errno;
        }
        if (count == 0) {
            return EIO;
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return 0;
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
    if (const int error = write_all(file.get(), text); error != 0) {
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
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }
    // The parser skips a byte-order mark by itself, but it is not JSON whitespace.
    if (text.starts_with(UTF8_BYTE_ORDER_MARK)) {
        return std::nullopt;
    }
    // The parser keeps the last of duplicate keys silently; a file that names a
    // member twice is ambiguous, so it is turned away.
    std::set<std::string, std::less<>> top_level_keys;
    bool duplicate = false;
    const Json::parser_callback_t note_duplicates = [&](int depth, Json::parse_event_t event,
                                                        Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 &&
            !top_level_keys.insert(parsed.get<std::string>()).second) {
            duplicate = true;
        }
        return true;
    };
    const Json document = Json::parse(text, note_duplicates, /*allow_exceptions=*/false);
    if (document.is_discarded() || duplicate) {
        return std::nullopt;
    }
    if (document.is_object()) {
        return from_object(document);
    }
    if (document.is_array()) {
        return from_array(document);
    }
    return std::nullopt;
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

SavedSettings load_from(const fs::path& path) {
    const std::optional<std::string> text = read_file(path);
    if (!text) {
        return {};
    }
    return parse_settings(*text).value_or(SavedSettings{});
}

Status save_to(const SavedSettings& settings, const fs::path& path) {
    const Expected<fs::path> target = follow_links(path);
    if (!target) {
        return target.error();
    }
    if (const Status created = create_folders(target->parent_path()); !created) {
        return created.error();
    }
    return replace_file(*target, serialize_settings(settings));
}

SavedSettings load() {
    const std::optional<fs::path> path = settings_path();
    return path ? load_from(*path) : SavedSettings{};
}

Status save(const SavedSettings& settings) {
    const std::optional<fs::path> path = settings_path();
    if (!path) {
        // Nothing can be written; the editor's user must hear that the
        // settings are not kept.
        return Error{"no settings folder", {missing_home_reason()}};
    }
    return save_to(settings, *path);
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
