/*
 * Checks saving and loading of the settings file against a real file system, with HOME pointed at
 * a temporary folder so that the user's own settings are not touched. The expected paths are built
 * by hand from that folder, then compared with what save_settings and load_settings did there:
 * content, modes, leftover files and reported reasons. HOME must be set before the calls under
 * test, since the path is derived from it. HOME and the working folder belong to the whole
 * process, so the tests change them through objects bound to a scope.
 */
#include "config/io/settings_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/settings_text.hpp"
#include "support/saved_settings_print.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace bookwatch {
namespace {

namespace fs = std::filesystem;
using bookwatch::testing::read_file;
using bookwatch::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sets (or, with none, unsets) HOME for one scope.
class HomeOverride {
public:
    // Overrides may nest: some fixture tests make a local one on top of the fixture's. The local
    // object is destroyed first, so the changes are undone in reverse order.
    explicit HomeOverride(const std::optional<std::string>& value) : env_("HOME", value) {}

private:
    testing::ScopedEnv env_;
};

// Runs one scope in another working folder.
class WorkingFolderOverride {
public:
    // The old folder is stored before the change. If the change throws, the destructor does not
    // run, and none is needed because the folder has not moved.
    explicit WorkingFolderOverride(const fs::path& folder) : saved_(fs::current_path()) {
        fs::current_path(folder);
    }
    // A copy would switch the working folder back a second time, at a moment nobody expects.
    WorkingFolderOverride(const WorkingFolderOverride&) = delete;
    WorkingFolderOverride& operator=(const WorkingFolderOverride&) = delete;
    ~WorkingFolderOverride() {
        // The error_code form does not throw on a file system error. An exception leaving a
        // destructor would end the test program.
        std::error_code ignored;
        fs::current_path(saved_, ignored);
    }

private:
    fs::path saved_;
};

// Returns the permission bits with setuid, setgid and sticky, dropping the file type that st_mode
// also holds. stat follows links, so the mode is that of the target. If it fails, the failure is
// recorded and the zeroed struct yields 0.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Lists one level, hidden names included, so a temporary file left behind shows up under any name.
// Sorting is needed because directory_iterator promises no order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// No usable HOME means no path at all, rather than a fallback such as the working folder. An empty
// value is treated like a missing one, and a value that is not valid UTF-8 is refused, while valid
// non-ASCII text is kept byte for byte.
TEST(SettingsPath, ComesFromHomeOnly) {
    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"not UTF-8", "/home/\xFF", std::nullopt},
        {"plain", "/home/someone", "/home/someone/.config/kestrane/bookwatch-tui.json"},
        {"non-ASCII", "/home/zo\xC3\xAB", "/home/zo\xC3\xAB/.config/kestrane/bookwatch-tui.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop body, so one case's HOME is gone before the next case sets its own.
        const HomeOverride home(c.home);
        EXPECT_EQ(settings_path(), c.expected);
    }
}

// HOME points at an empty temporary folder for each test.
class SettingsFileTest : public ::testing::Test {
protected:
    // These paths are spelled out instead of calling settings_path(), so a mistake in that
    // function cannot hide itself.
    fs::path config_folder() const { return folder_.path() / ".config"; }
    fs::path settings_folder() const { return config_folder() / "kestrane"; }
    fs::path settings_file() const { return settings_folder() / "bookwatch-tui.json"; }

    // Must stay declared before home_, whose initializer reads its path. Members are destroyed in
    // reverse order, so HOME stops pointing here before the folder object goes.
    bookwatch::testing::TempDir folder_;
    HomeOverride home_{folder_.path().string()};
    const SavedSettings full_{.host = "127.0.0.1", .port = 30401, .api_key = "secret"};
};

// The file may hold an API key, so both new folders are open to the owner alone (0700) and the
// file is readable and writable by the owner alone (0600).
TEST_F(SettingsFileTest, FirstSaveCreatesPrivateFoldersAndFile) {
    ASSERT_TRUE(save_settings(full_));
    EXPECT_EQ(mode_of(config_folder()), 0700u);
    EXPECT_EQ(mode_of(settings_folder()), 0700u);
    EXPECT_EQ(mode_of(settings_file()), 0600u);
    EXPECT_EQ(read_file(settings_file()), serialize_settings(full_));
    EXPECT_EQ(load_settings().settings, full_);
}

TEST_F(SettingsFileTest, ExistingFolderKeepsItsMode) {
    fs::create_directory(config_folder());
    // Set explicitly because the mode given by create_directory depends on the process's umask.
    // 0755 differs from the 0700 of a new folder, so a save that tightened existing folders would
    // be caught.
    fs::permissions(config_folder(), fs::perms(0755));
    ASSERT_TRUE(save_settings(full_));
    EXPECT_EQ(mode_of(config_folder()), 0755u);
    EXPECT_EQ(mode_of(settings_folder()), 0700u);
}

// The longer record goes first: a write over the old bytes without cutting the file would leave a
// tail of the 200-letter host. The second record has just a port, so the old host and key must
// vanish and not be merged in.
TEST_F(SettingsFileTest, SecondSaveReplacesTheWholeContent) {
    const SavedSettings longer{.host = std::string(200, 'h'), .port = 1, .api_key = "k"};
    const SavedSettings shorter{.port = 2};
    ASSERT_TRUE(save_settings(longer));
    ASSERT_TRUE(save_settings(shorter));
    EXPECT_EQ(read_file(settings_file()), serialize_settings(shorter));
    EXPECT_EQ(mode_of(settings_file()), 0600u);
    // The single name shows that a successful save leaves no temporary file beside the result.
    EXPECT_THAT(names_in(settings_folder()), ElementsAre("bookwatch-tui.json"));
}

TEST_F(SettingsFileTest, ClearedKeyIsStoredAsNull) {
    ASSERT_TRUE(save_settings(full_));
    ASSERT_TRUE(save_settings({.host = full_.host, .port = full_.port}));
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(load_settings().settings, (SavedSettings{.host = full_.host, .port = full_.port}));
}

// Goes through three states of the same path: nothing there, a file with one bad member, and a
// folder. In the second, the port is a string, and the valid host and key are dropped along with
// it.
TEST_F(SettingsFileTest, MissingOrUnusableFileLoadsEmpty) {
    EXPECT_EQ(load_settings().settings, SavedSettings{});

    fs::create_directories(settings_folder());
    write_file(settings_file(), R"({"host": "127.0.0.1", "port": "30401", "api_key": "k"})");
    EXPECT_EQ(load_settings().settings, SavedSettings{});

    // The file has to go first, because a folder cannot be created at a path that a file holds.
    fs::remove(settings_file());
    fs::create_directory(settings_file());
    EXPECT_EQ(load_settings().settings, SavedSettings{});
}

TEST_F(SettingsFileTest, AFileThatIsThereButUnusableSaysWhy) {
    // Each arrange step receives the file's path after the settings folder has been made afresh,
    // and it may remove that folder again.
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> arrange;
        std::optional<std::string> reason;  // none: no problem to report
    };
    const Case cases[] = {
        {"no file: the first run", [](const fs::path&) {}, std::nullopt},
        {"a usable file", [](const fs::path& file) { write_file(file, R"({"port": 1})"); },
         std::nullopt},
        {"a broken file",
         [](const fs::path& file) { write_file(file, "{\n  \"api_key\": \"SECRET\",\n}"); },
         "line 2: trailing comma"},
        {"a folder at the file's path", [](const fs::path& file) { fs::create_directory(file); },
         "is a directory"},
        {"a file where the settings folder should be",
         [](const fs::path& file) {
             // With a plain file named like the settings folder, the path below it cannot be
             // opened, and the system answers "Not a directory".
             fs::remove_all(file.parent_path());
             write_file(file.parent_path(), "x");
         },
         "cannot read: Not a directory"},
        // Opened without blocking: start-up is never held by a FIFO.
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "not a regular file"},
        {"over a mebibyte",
         [](const fs::path& file) {
             // The text is valid JSON, so its size is the one thing wrong with it: 1048576 letters
             // plus 12 bytes around them, 1048588 in total.
             write_file(file, "{\"host\": \"" + std::string(1 << 20, 'h') + "\"}");
         },
         "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases leave a folder or a plain file at these paths, and mkfifo, for one, fails
        // if the name exists.
        fs::remove_all(config_folder());
        fs::create_directories(settings_folder());
        c.arrange(settings_file());
        const SettingsLoad loaded = load_settings();
        if (!c.reason) {
            EXPECT_EQ(loaded.problem, std::nullopt);
            continue;
        }
        ASSERT_TRUE(loaded.problem);
        // The problem names the settings file even when the obstacle is its parent folder.
        EXPECT_EQ(loaded.problem->path, settings_file());
        EXPECT_EQ(loaded.problem->reason, *c.reason);
        EXPECT_EQ(loaded.settings, SavedSettings{});
    }
}

// The key is used all the same; only a key that the group or other users
// can read is worth a word.
TEST_F(SettingsFileTest, AKeyThatOthersCanReadIsNoted) {
    // The mode decides together with the content: 0604 is noted though the group cannot read it,
    // and an empty key still counts as a key, while null does not.
    struct Case {
        const char* name;
        std::string text;
        fs::perms mode;
        bool noted;
    };
    const Case cases[] = {
        {"a key, readable by all", R"({"api_key": "SECRET"})", fs::perms(0644), true},
        {"a key, readable by the group", R"({"api_key": "SECRET"})", fs::perms(0640), true},
        {"a key, the owner's only", R"({"api_key": "SECRET"})", fs::perms(0600), false},
        {"an empty key, readable by all", R"({"api_key": ""})", fs::perms(0604), true},
        {"no key, readable by all", R"({"host": "h", "api_key": null})", fs::perms(0644), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(settings_folder());
        write_file(settings_file(), c.text);
        // The mode is set after the write because an existing file keeps the mode of the previous
        // case. The owner can write in each of the listed modes, so the next case can replace the
        // text.
        fs::permissions(settings_file(), c.mode);
        const SettingsLoad loaded = load_settings();
        // A readable key is a note and not a problem: the settings are still loaded, and the note
        // carries the file's path.
        EXPECT_EQ(loaded.problem, std::nullopt);
        EXPECT_EQ(loaded.settings, *settings_from_text(c.text));
        EXPECT_EQ(loaded.key_readable_by_others,
                  c.noted ? std::optional(settings_file()) : std::nullopt);
    }
}

TEST_F(SettingsFileTest, WithoutHomeThereIsNoProblemToReport) {
    // Laid over the fixture's HOME for this test. A missing HOME is treated on loading like a
    // first run, though saving reports it as an error.
    const HomeOverride home(std::nullopt);
    const SettingsLoad loaded = load_settings();
    EXPECT_EQ(loaded.settings, SavedSettings{});
    EXPECT_EQ(loaded.problem, std::nullopt);
}

// Nothing can be kept, and the caller is told so: the user's edit would
// otherwise vanish silently.
TEST_F(SettingsFileTest, WithoutHomeNothingIsWrittenAndTheReasonIsReturned) {
    struct Case {
        const char* name;
        std::optional<std::string> home;
        const char* reason;
    };
    const Case cases[] = {
        {"HOME unset", std::nullopt, "HOME is not set"},
        {"empty HOME", "", "HOME is empty"},
        {"HOME not UTF-8", "/home/\xFF", "HOME is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HomeOverride home(c.home);
        // The working folder is the empty temporary folder. A path wrongly built without a HOME
        // would be relative and land there, where the listing below would find it.
        const WorkingFolderOverride working_folder(folder_.path());
        const Status saved = save_settings(full_);
        ASSERT_FALSE(saved);
        // The message is the same for the three cases; the single cause tells them apart.
        EXPECT_EQ(saved.error().message, "no settings folder");
        EXPECT_THAT(saved.error().causes, ElementsAre(c.reason));
        EXPECT_EQ(load_settings().settings, SavedSettings{});
        EXPECT_THAT(names_in(folder_.path()), ::testing::IsEmpty());
    }
}

// Each failure names what failed and gives the operating system's reason as
// its cause, which is what the settings editor shows.
TEST(SaveFailures, CarryTheOperatingSystemsReason) {
    // A fresh HOME per case; its settings folder and file.
    struct Home {
        bookwatch::testing::TempDir folder;
        fs::path config() const { return folder.path() / ".config"; }
        fs::path settings_folder() const { return config() / "kestrane"; }
        fs::path settings_file() const { return settings_folder() / "bookwatch-tui.json"; }
    };
    // The expected message is the action, a space and the failed path. That path depends on the
    // case's temporary folder, so it is a function called once the folder exists.
    struct Case {
        const char* name;
        std::function<void(const Home&)> arrange;
        std::function<fs::path(const Home&)> failed_path;
        const char* action;
        const char* reason;
    };
    // The named path is the one the failed step worked on, not necessarily the obstacle: with a
    // plain file at .config, the message still names the kestrane folder below it.
    const Case cases[] = {
        {"a folder at the file's path",
         [](const Home& h) { fs::create_directories(h.settings_file()); },
         [](const Home& h) { return h.settings_file(); }, "cannot replace", "Is a directory"},
        {"a file where the settings folder should be",
         [](const Home& h) {
             fs::create_directories(h.config());
             write_file(h.settings_folder(), "x");
         },
         [](const Home& h) { return h.settings_folder(); }, "cannot create folder",
         "Not a directory"},
        {"a file where the configuration folder should be",
         [](const Home& h) { write_file(h.config(), "x"); },
         [](const Home& h) { return h.settings_folder(); }, "cannot create folder",
         "Not a directory"},
        {"a link loop at the file's path",
         [](const Home& h) {
             fs::create_directories(h.settings_folder());
             // The link's target is its own name, looked up in its own folder, so resolving it
             // goes round until the system gives up.
             fs::create_symlink("bookwatch-tui.json", h.settings_file());
         },
         [](const Home& h) { return h.settings_file(); }, "cannot write",
         "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new temporary folder for each case, declared before the override that points HOME at
        // it.
        const Home home;
        const HomeOverride home_variable(home.folder.path().string());
        c.arrange(home);
        const Status saved = save_settings({.port = 1});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message,
                  std::string(c.action) + " " + c.failed_path(home).string());
        EXPECT_THAT(saved.error().causes, ElementsAre(c.reason));
    }
}

// HOME itself is a plain file, so no folder can be made below it. The searched text is also the
// start of the longer settings folder path, so the check passes whichever of the two folders is
// named. The plain file must keep its content.
TEST_F(SettingsFileTest, FolderThatCannotBeCreatedIsAnError) {
    const fs::path plain_file = folder_.path() / "plain";
    write_file(plain_file, "x");
    const HomeOverride home(plain_file.string());
    const Status saved = save_settings(full_);
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().message, HasSubstr((plain_file / ".config").string()));
    EXPECT_EQ(read_file(plain_file), "x");
}

TEST_F(SettingsFileTest, FailedReplaceLeavesNoTemporaryFile) {
    // A folder in the file's place makes the final rename fail.
    fs::create_directories(settings_file());
    // Content inside the folder shows that a failed save does not clear away what stands in its
    // place.
    write_file(settings_file() / "inside", "x");
    const Status saved = save_settings(full_);
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().message, HasSubstr(settings_file().string()));
    EXPECT_THAT(names_in(settings_folder()), ElementsAre("bookwatch-tui.json"));
    EXPECT_EQ(read_file(settings_file() / "inside"), "x");
}

// People keep such files in a separate folder and link to them, so the save must replace the
// target and leave the link a link.
TEST_F(SettingsFileTest, SaveThroughALinkWritesTheLinkedFile) {
    const fs::path dotfiles = folder_.path() / "dotfiles";
    fs::create_directories(dotfiles);
    fs::create_directories(settings_folder());
    write_file(dotfiles / "settings.json", "old content that is longer than the new one");
    // A relative target is resolved from the link's own folder: the two steps up lead from
    // .config/kestrane to the home folder, and then down into dotfiles.
    fs::create_symlink("../../dotfiles/settings.json", settings_file());

    ASSERT_TRUE(save_settings({.port = 1}));
    EXPECT_TRUE(fs::is_symlink(settings_file()));
    EXPECT_EQ(read_file(dotfiles / "settings.json"), serialize_settings({.port = 1}));
    EXPECT_EQ(load_settings().settings, SavedSettings{.port = 1});
    // No temporary file may remain next to the link's target either.
    EXPECT_THAT(names_in(dotfiles), ElementsAre("settings.json"));
}

// A save through a link that leads back to itself has to return an error, not follow it without
// end.
TEST_F(SettingsFileTest, LinkLoopIsAnError) {
    fs::create_directories(settings_folder());
    fs::create_symlink("bookwatch-tui.json", settings_file());
    EXPECT_FALSE(save_settings(full_));
}

}  // namespace
}  // namespace bookwatch
