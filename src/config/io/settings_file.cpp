#include "config/io/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/posix_io.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "config/settings_text.hpp"

namespace bookwatch {
namespace {

namespace fs = std::filesystem;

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

// What the file at `path` gives: its record, or why it is unusable.
SettingsLoad load_from(const fs::path& path) {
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

SettingsLoad load_settings() {
    const std::optional<fs::path> path = settings_path();
    return path ? load_from(*path) : SettingsLoad{};
}

Status save_settings(const SavedSettings& settings) {
    const std::optional<fs::path> path = settings_path();
    if (!path) {
        // Nothing can be written; the editor's user must hear that the
        // settings are not kept.
        return Error{"no settings folder", {missing_home_reason()}};
    }
    const Expected<fs::path> target = follow_links(*path);
    if (!target) {
        return target.error();
    }
    if (const Status created = create_folders(target->parent_path()); !created) {
        return created.error();
    }
    return replace_file(*target, serialize_settings(settings));
}

}  // namespace bookwatch
