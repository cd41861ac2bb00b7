#include "apps/bookwatch-tui/init_logging.hpp"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/io/log.hpp"
#include "support/line_shape.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace bookwatch {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The same text is expected as the returned error for a bad log level and inside the warning for a
// bad environment entry.
constexpr std::string_view LEVEL_MESSAGE =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
    "\"debug\", \"trace\", or a number 0-5";

// What init_logging says when the file cannot be the log: the reason, which
// begins with the path, framed so that the user knows which option to change.
std::string refused(const std::string& reason) {
    return "Log file " + reason + "; choose another with --log-file";
}

// Sets the process-wide umask and puts the previous one back at the end of the scope, so later
// tests create files as before.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// The file's lines without their timestamps, after checking the timestamps' shape.
std::vector<std::string> logged_lines(const std::filesystem::path& path) {
    std::vector<std::string> rest;
    std::istringstream text(read_file(path));
    for (std::string line; std::getline(text, line);) {
        const auto after = log::after_time(line);
        EXPECT_TRUE(after.has_value()) << line;
        // A line without a valid timestamp is kept whole, so the comparison that follows shows it
        // too.
        rest.emplace_back(after.value_or(line));
    }
    return rest;
}

// One debug and one info line per target, and one from a library.
void log_sample_events() {
    for (const auto target : log::ALL_TARGETS) {
        log::debug(target, "d");
        log::info(target, "i");
    }
    // Goes through spdlog's default logger, not a bookwatch target; when let through it is logged
    // under the target "spdlog".
    spdlog::info("library");
}

// TearDown runs before the members are destroyed, so the logger is gone before its folder is
// removed.
class InitLoggingTest : public ::testing::Test {
protected:
    void SetUp() override { log::uninstall_for_testing(); }
    void TearDown() override { log::uninstall_for_testing(); }

    // Unset by default, so the environment of whoever runs the tests cannot change the filters.
    ScopedEnv env_{"SPDLOG_LEVEL", std::nullopt};
    TempDir dir_;
};

TEST_F(InitLoggingTest, FiltersByLogLevelAndEnvironment) {
    struct Case {
        std::optional<std::string> env;
        std::string log_level;
        std::vector<std::string> lines;
    };
    // The log level covers the bookwatch targets but not the library, whose info line is absent at
    // "info". An entry for exactly bookwatch::luld adds its debug lines, while the broader
    // bookwatch=trace does not lift anything above "info". Level names ignore case, an empty
    // variable acts like an unset one, and "2" shuts out info lines.
    const std::vector<Case> cases = {
        {std::nullopt,
         "info",
         {" INFO bookwatch_tui: i", " INFO bookwatch::ws_client: i", " INFO bookwatch::luld: i"}},
        {"",
         "DEBUG",
         {"DEBUG bookwatch_tui: d", " INFO bookwatch_tui: i", "DEBUG bookwatch::ws_client: d",
          " INFO bookwatch::ws_client: i", "DEBUG bookwatch::luld: d", " INFO bookwatch::luld: i"}},
        {std::nullopt, "off", {}},
        {std::nullopt, "2", {}},
        {"bookwatch=trace",
         "info",
         {" INFO bookwatch_tui: i", " INFO bookwatch::ws_client: i", " INFO bookwatch::luld: i"}},
        {"bookwatch::luld=debug",
         "info",
         {" INFO bookwatch_tui: i", " INFO bookwatch::ws_client: i", "DEBUG bookwatch::luld: d",
          " INFO bookwatch::luld: i"}},
        {"spdlog=info", "off", {" INFO spdlog: library"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.env.value_or("(unset)") + " / " + c.log_level);
        // Each case installs anew, and a second install without this would end the program.
        log::uninstall_for_testing();
        ScopedEnv env("SPDLOG_LEVEL", c.env);
        const auto path = dir_ / ("case" + std::to_string(i) + ".log");
        const auto status = init_logging(path.string(), c.log_level);
        ASSERT_TRUE(status.has_value()) << status.error().message;
        log_sample_events();
        EXPECT_EQ(logged_lines(path), c.lines);
    }
}

TEST_F(InitLoggingTest, EmptiesTheFileOfAnEarlierRun) {
    const auto path = dir_ / "run.log";
    write_file(path, "line of an earlier run\n");
    ASSERT_TRUE(init_logging(path.string(), "info").has_value());
    EXPECT_EQ(read_file(path), "");
    log::info(log::Target::App, "Connecting to {}", "ws://127.0.0.1:30083/api/ws/l2");
    EXPECT_THAT(logged_lines(path),
                ElementsAre(" INFO bookwatch_tui: Connecting to ws://127.0.0.1:30083/api/ws/l2"));
}

TEST_F(InitLoggingTest, CreatesTheFileReadableByItsOwnerOnly) {
    // With no mask the mode seen is the one asked for. A umask of 077 would turn even 0666 into
    // 0600 and hide a wrong mode.
    const ScopedUmask no_mask(0);
    const auto path = dir_ / "new.log";
    ASSERT_TRUE(init_logging(path.string(), "info").has_value());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Drops the file type bits and keeps the permissions with the setuid, setgid and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(InitLoggingTest, RefusesASymbolicLinkAtThePath) {
    struct Case {
        std::string name;
        bool target_exists;
    };
    const Case cases[] = {{"to_existing", true}, {"dangling", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = dir_ / (c.name + ".target");
        const auto link = dir_ / (c.name + ".log");
        if (c.target_exists) {
            write_file(target, "someone else's file\n");
        }
        std::filesystem::create_symlink(target, link);

        const auto status = init_logging(link.string(), "info");
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().message,
                  refused(link.string() + " is a symbolic link, not a regular file"));
        if (c.target_exists) {
            EXPECT_EQ(read_file(target), "someone else's file\n");
        } else {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
    }
}

// A FIFO that someone reads: opening it for writing does not wait, so the
// check of what lies at the path is what refuses it. (One without a reader
// is tried through the real binary, where a hang ends the process.)
class FifoWithReader {
public:
    explicit FifoWithReader(const std::filesystem::path& path) {
        if (::mkfifo(path.c_str(), 0600) == 0) {
            // O_NONBLOCK lets the open return at once although there is no writer yet. If either
            // step fails, reader_ stays -1 and ready() is false.
            reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
    }
    FifoWithReader(const FifoWithReader&) = delete;
    FifoWithReader& operator=(const FifoWithReader&) = delete;
    ~FifoWithReader() {
        if (reader_ >= 0) {
            ::close(reader_);
        }
    }
    bool ready() const { return reader_ >= 0; }

private:
    int reader_ = -1;
};

TEST_F(InitLoggingTest, RefusesAnythingButARegularFile) {
    const auto folder = dir_ / "folder.log";
    std::filesystem::create_directory(folder);
    const auto fifo = dir_ / "fifo.log";
    const FifoWithReader reader(fifo);
    ASSERT_TRUE(reader.ready());
    const std::filesystem::path cases[] = {folder, fifo, "/dev/null"};
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        const auto status = init_logging(path.string(), "info");
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().message, refused(path.string() + " is not a regular file"));
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    // Nothing was installed, so a correct call still succeeds.
    EXPECT_TRUE(init_logging((dir_ / "after.log").string(), "info").has_value());
}

// An existing file is reused only when it is the user's own and no one else
// can write lines into it, or into a file of the user's through a second name.
TEST_F(InitLoggingTest, RefusesAFileThatSomeoneElseCouldWrite) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> prepare;
        std::string reason;  // after the path
    };
    const std::vector<Case> cases = {
        {"another user's",
         [](const std::filesystem::path& path) {
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << "needs root";
         },
         " belongs to another user"},
        {"writable by every user",
         [](const std::filesystem::path& path) {
             std::filesystem::permissions(path, std::filesystem::perms(0666));
         },
         " can be written by every user"},
        {"a second name of another file",
         [this](const std::filesystem::path& path) {
             std::filesystem::create_hard_link(path, dir_ / "elsewhere");
         },
         " has another name (a hard link)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == "another user's" && ::geteuid() != 0) {
            continue;  // only root can give a file away
        }
        const auto path = dir_ / "shared.log";
        std::filesystem::remove(dir_ / "elsewhere");
        std::filesystem::remove(path);
        write_file(path, "someone else's lines\n");
        c.prepare(path);

        const auto status = init_logging(path.string(), "info");
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().message, refused(path.string() + c.reason));
        EXPECT_EQ(read_file(path), "someone else's lines\n");
    }
    // Nothing was installed, so a correct call still succeeds.
    EXPECT_TRUE(init_logging((dir_ / "after.log").string(), "info").has_value());
}

TEST_F(InitLoggingTest, MissingFolderGivesTheSystemMessage) {
    const auto folder = dir_ / "missing";
    const auto path = folder / "bookwatch-tui.log";
    const auto status = init_logging(path.string(), "info");
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, refused(path.string() + ": No such file or directory"));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// The file is opened and emptied before the level is parsed, so a rejected level still costs the
// earlier content. Only a single level is accepted: a list with a target is refused, as are an
// empty string and 6, which lies just outside 0-5.
TEST_F(InitLoggingTest, RejectedLogLevelLeavesAnEmptyFileAndNoLogger) {
    const std::string cases[] = {"verbose", "info,foo=debug", "", "6", "=info"};
    for (const auto& log_level : cases) {
        SCOPED_TRACE(log_level);
        const auto path = dir_ / "rejected.log";
        // Written again for each case, so that an empty file afterwards is the work of this call.
        write_file(path, "line of an earlier run\n");

        const auto status = init_logging(path.string(), log_level);
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().message, LEVEL_MESSAGE);
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(read_file(path), "");
    }
    // Nothing was installed, so a correct call still succeeds.
    EXPECT_TRUE(init_logging((dir_ / "after.log").string(), "info").has_value());
}

TEST_F(InitLoggingTest, WarnsAboutEnvironmentEntriesThatDoNotParse) {
    // Two entries are bad, one is good and two are empty. The empty ones are skipped silently, the
    // bad ones are reported in order, and the good one still takes effect, as the debug line below
    // shows.
    ScopedEnv env("SPDLOG_LEVEL", ",bookwatch=verbose,,spdlog=debug,=trace");
    const auto path = dir_ / "warned.log";
    ::testing::internal::CaptureStderr();
    const auto status = init_logging(path.string(), "info");
    // The capture ends before the first assertion, so a failure there cannot leave stderr
    // redirected.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_EQ(err, "ignoring `bookwatch=verbose`: " + std::string(LEVEL_MESSAGE) +
                       "\n"
                       "ignoring `=trace`: error parsing filter directive: missing target "
                       "before '='\n");
    spdlog::debug("kept");
    EXPECT_THAT(logged_lines(path), ElementsAre("DEBUG spdlog: kept"));
}

TEST_F(InitLoggingTest, SecondInstallStopsTheProgram) {
    // "fast": the child is a fork that runs only the statement, so its files
    // land in this test's folder and are removed with it. "threadsafe" would
    // run the whole test again in a child that aborts, leaving the child's own
    // folder behind. Nothing in this test starts a thread, so forking is safe.
    GTEST_FLAG_SET(death_test_style, "fast");
    const auto first = dir_ / "first.log";
    const auto second = dir_ / "second.log";
    // The installs happen in the child, so the parent has no logger afterwards, but the files the
    // child made are on disk for the checks below.
    EXPECT_DEATH(
        {
            (void)init_logging(first.string(), "info");
            (void)init_logging(second.string(), "info");
        },
        "Unable to install global subscriber");
    EXPECT_TRUE(std::filesystem::is_regular_file(first));
    // The second file exists too: it is created before the install is refused.
    EXPECT_TRUE(std::filesystem::is_regular_file(second));
}

}  // namespace
}  // namespace bookwatch
