// The real binary as a subprocess: what a user sees on the console and in
// the files it writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace bookwatch {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// gtest builds a new fixture object for each test, so the folder behind home_ starts out fresh and
// one test's log, settings or links can't reach another. Within a test, every run() shares that
// folder, which is why some tests clear paths between cases.
class Program : public ::testing::Test {
protected:
    // Runs the binary with a temporary HOME and log file, so that nothing of
    // the user's is read or written.
    ProcessResult run(std::vector<std::string> args, ProcessOptions options = {}) {
        // The binary's path becomes the first argument here, so callers pass only what follows it
        // on the command line.
        args.insert(args.begin(), BOOKWATCH_BINARY);
        // emplace() leaves a key that is already there alone, so a test that sets one of these
        // variables itself keeps its value. The test with bad filter entries relies on that for
        // SPDLOG_LEVEL.
        options.env.emplace("HOME", home_.path().string());
        options.env.emplace("SPDLOG_LEVEL", std::nullopt);
        return testing::run_process(args, options);
    }

    // Nothing creates this file in advance. A test may therefore take its existence as proof that
    // the program opened its log.
    std::string log_path() const { return (home_ / "bookwatch.log").string(); }
    std::string log_option() const { return "--log-file=" + log_path(); }

    // An empty file gives an empty vector, so tests assert that there is a line before they call
    // front(), which is undefined on an empty vector.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(read_file(log_path()));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    TempDir home_;
};

// The log option is given and yet no file appears, which pins the order: the symbol check comes
// before the log is opened.
TEST_F(Program, WithoutASymbolItEndsWithAnErrorAndTouchesNothing) {
    const auto result = run({log_option()});
    EXPECT_EQ(result.exit_status, 1);
    // The whole of standard error is compared, so an additional warning would fail the test as
    // well.
    EXPECT_EQ(result.err, "Error: Symbol is required. Usage: bookwatch-tui ABAT\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(log_path()));
}

TEST_F(Program, HelpIsPrintedOnStandardOutput) {
    const auto result = run({"--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(result.out, HasSubstr("Level II market depth viewer"));
    EXPECT_THAT(result.out, HasSubstr("--remote REMOTE=ws://127.0.0.1:30083/api/ws/l2"));
}

// What help2man reads for the manual page's name and version: one line.
TEST_F(Program, BothProgramsPrintTheirNameAndVersionOnStandardOutput) {
    struct Case {
        std::string binary;
        std::string name;
    };
    const Case cases[] = {{BOOKWATCH_BINARY, "bookwatch-tui"},
                          {BOOKWATCH_SIM_BINARY, "bookwatch-sim"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // run() would put the viewer's path in front, so the two binaries are started directly
        // here.
        const auto result = testing::run_process({c.binary, "--version"});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, "");
        // MatchesRegex has to match the entire output: a second line or a missing final newline
        // fails, as does a version without three numbers.
        EXPECT_THAT(result.out, MatchesRegex(c.name + " [0-9]+\\.[0-9]+\\.[0-9]+\n"));
    }
    // Nothing is logged or started: the version comes before the symbol check.
    const auto result = run({"--version", log_option()});
    // No symbol is given, so an exit status of 0 shows that the symbol check was not reached.
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_FALSE(std::filesystem::exists(log_path()));
}

TEST_F(Program, AnOptionErrorComesFromTheParserBeforeAnythingElse) {
    // One value is above the largest port number, 65535, one is negative, and one option does not
    // exist.
    for (const std::string bad : {"--port=70000", "--depth=-1", "--no-such-option"}) {
        SCOPED_TRACE(bad);
        const auto result = run({"ABAT", bad, log_option()});
        EXPECT_NE(result.exit_status, 0);
        // The parser's own exit status is not fixed here; the test only excludes success and -1.
        EXPECT_NE(result.exit_status, -1);
        // The lower-case "error: " tells the parser's messages from the program's own, which start
        // with "Error: ". The match is case-sensitive.
        EXPECT_THAT(result.err, HasSubstr("error: "));
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(std::filesystem::exists(log_path()));
    }
}

// A recording that cannot be replayed ends the program before the log and
// the terminal are touched, with one line naming the file and, when a line is
// at fault, its number.
TEST_F(Program, AReplayOfABadRecordingEndsWithAnErrorNamingTheFileAndLine) {
    const std::string header =
        R"({"bookwatch_recording":1,"symbol":"ABAT","started":"2026-12-17T09:31:00.000Z"})"
        "\n";
    const std::string record = R"({"t":5,"feed":"l2","text":"{}"})"
                               "\n";
    struct Case {
        const char* name;
        std::optional<std::string> contents;  // none: no file
        std::string error;                    // after "Error: Cannot replay FILE: "
    };
    const Case cases[] = {
        {"no file", std::nullopt, "No such file or directory"},
        {"empty", "", "the file is empty"},
        {"not a recording", "hello\n" + record, "line 1: not a session recording"},
        {"another version",
         R"({"bookwatch_recording":2,"symbol":"ABAT","started":"2026-12-17T09:31:00.000Z"})"
         "\n",
         "line 1: recording version 2 is not one this program reads (1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = home_ / "session.jsonl";
        // All cases use the same path. remove() returns false for a missing file instead of
        // throwing, so the first case passes too, and no case depends on its place in the table.
        std::filesystem::remove(path);
        if (c.contents) {
            write_file(path, *c.contents);
        }
        const auto result = run({"--replay", path.string(), log_option()});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, "Error: Cannot replay " + path.string() + ": " + c.error + "\n");
        EXPECT_EQ(result.out, "");
        // The log path is the same for all cases, so a log created by any of them would also fail
        // those that follow.
        EXPECT_FALSE(std::filesystem::exists(log_path()));
    }
    // A good recording gets as far as the terminal, which a test has not.
    write_file(home_ / "good.jsonl", header + record);
    // This run has to come after the loop: it creates the log file that the checks above require
    // to be absent.
    const auto result = run({"--replay", (home_ / "good.jsonl").string(), log_option()});
    EXPECT_EQ(result.exit_status, 1);
    // The symbol in brackets comes from the recording's header, since the command line names none.
    EXPECT_THAT(log_lines(), Contains(HasSubstr("INFO bookwatch_tui: Replaying " +
                                                (home_ / "good.jsonl").string() + " (ABAT)")));
}

TEST_F(Program, AReplayTakesNoSymbolAndIsNotRecorded) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ABAT", "--replay", "x.jsonl"},
          std::vector<std::string>{"--replay", "x.jsonl", "--record", "y.jsonl"}}) {
        const auto result = run(args);
        EXPECT_NE(result.exit_status, 0);
        // The expression must cover all of standard error. The group at the end takes whatever the
        // parser prints after its first line, while the start rules out a "Cannot replay" message,
        // so the conflict is found before x.jsonl is looked for.
        EXPECT_THAT(result.err,
                    MatchesRegex("error: (SYMBOL|--record) excludes --replay\n(.|\n)*"));
    }
}

TEST_F(Program, StartUpLogsTheRelayUrlOnceWithTheKeyMasked) {
    // A key is given twice, as an option and inside the URL's query. The logged URL must still
    // hold a single api_key, with its value masked.
    const auto result = run({"abat", log_option(), "--api-key", "cli-secret", "--remote",
                             "ws://127.0.0.1:30083/api/ws/l2?api_key=url-secret&x=1"});
    const auto lines = log_lines();
    // This has to stop the test, because front() below needs a line. The program's standard error
    // is shown to explain an empty log.
    ASSERT_FALSE(lines.empty()) << result.err;
    // Of the two blanks after the "Z", the first separates the time stamp and the second pads INFO
    // to five columns.
    EXPECT_THAT(lines.front(),
                MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z  "
                             "INFO bookwatch_tui: Connecting to "
                             "ws://127\\.0\\.0\\.1:30083/api/ws/l2\\?api_key=\\*\\*\\*&x=1"));
    const std::string log = read_file(log_path());
    // Both keys contain this word, so one search covers the option's key and the URL's key, on
    // every line of the log.
    EXPECT_THAT(log, ::testing::Not(HasSubstr("secret")));
    // An escape character would mean that terminal colours had got into the file.
    EXPECT_EQ(log.find("\x1b"), std::string::npos);
}

TEST_F(Program, StartUpLogsTheRelayUrlWithoutAnySecret) {
    struct Case {
        std::string remote;
        std::string logged;
    };
    const Case cases[] = {
        {"ws://127.0.0.1/l2?x=1&api_key=SE?CRET", "ws://127.0.0.1/l2?x=1&api_key=***"},
        {"ws://127.0.0.1/l2?API_KEY=SECRET&x=1", "ws://127.0.0.1/l2?API_KEY=***&x=1"},
        {"wss://127.0.0.1/l2?x=1;Api_Key=SECRET", "wss://127.0.0.1/l2?x=1;Api_Key=***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        const auto result = run({"ABAT", log_option(), "--remote", c.remote});
        const auto lines = log_lines();
        ASSERT_FALSE(lines.empty()) << result.err;
        EXPECT_THAT(lines.front(),
                    ::testing::EndsWith(" INFO bookwatch_tui: Connecting to " + c.logged));
        EXPECT_THAT(read_file(log_path()), ::testing::Not(HasSubstr("SECRET")));
    }
}

// A URL that could never connect ends the program at start-up, with one line
// naming the option and what is wrong, and never any part of the URL.
TEST_F(Program, AFeedUrlThatCanNeverConnectEndsTheProgramAtOnce) {
    struct Case {
        std::string url;
        std::string reason;
    };
    const Case cases[] = {
        {"127.0.0.1:36645", "invalid URL: no scheme"},
        {"http://127.0.0.1:36645/l2?api_key=SECRET", "invalid URL: the scheme must be ws or wss"},
        {"ws://user:SECRET@127.0.0.1:30083/api/ws/l2",
         "invalid URL: user information is not supported"},
        {"ws://SECRET@127.0.0.1:99999/api/ws/l2", "invalid URL: user information is not supported"},
        {"ws://127.0.0.1:99999/l2?API_KEY=SECRET", "invalid URL: bad port"},
    };
    for (const std::string option : {"--remote", "--luld-ws-url"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(option + " " + c.url);
            const auto result =
                run({"ABAT", log_option(), "--api-key", "KEYSECRET", option, c.url});
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.err, "Error: " + option + ": " + c.reason + "\n");
            EXPECT_EQ(result.out, "");
            EXPECT_FALSE(std::filesystem::exists(log_path()));
        }
    }
}

TEST_F(Program, WithoutATerminalTheLoopEndsWithAnError) {
    const auto result = run({"ABAT", log_option()});
    EXPECT_EQ(result.exit_status, 1);
    // run_process captures the output, so the program finds no terminal there. Other tests in this
    // file count on this ending to get a run that stops by itself after start-up.
    EXPECT_EQ(result.err, "Error: Standard output is not a terminal\n");
    EXPECT_EQ(result.out, "");
}

// On a real terminal: one it cannot draw on (no cursor addressing, or a locale
// whose characters are not UTF-8, which would show the screen's lines and
// bars as garbage) is refused with one line, and nothing reaches it.
TEST_F(Program, ATerminalItCannotDrawOnIsRefusedBeforeAnythingReachesIt) {
    using Env = std::map<std::string, std::optional<std::string>>;
    struct Case {
        const char* name;
        Env env;
        std::string error;
    };
    const std::string cursor = "bookwatch-tui needs a terminal that can position the cursor; ";
    const std::string locale = "bookwatch-tui needs a UTF-8 locale, for example LANG=C.UTF-8; ";
    const Case cases[] = {
        {"TERM=dumb", {{"TERM", "dumb"}}, cursor + "TERM=dumb cannot"},
        {"TERM unset", {{"TERM", std::nullopt}}, cursor + "TERM is not set"},
        {"TERM empty", {{"TERM", ""}}, cursor + "TERM is not set"},
        {"TERM unknown",
         {{"TERM", "no-such-terminal"}},
         R"(Unknown terminal type "no-such-terminal")"},
        {"LANG=C", {{"LANG", "C"}}, locale + "LANG=C is not one"},
        {"no locale", {{"LANG", std::nullopt}}, locale + "none is set"},
        {"LC_ALL over a UTF-8 LANG", {{"LC_ALL", "POSIX"}}, locale + "LC_ALL=POSIX is not one"},
        {"LC_CTYPE over a UTF-8 LANG", {{"LC_CTYPE", "C"}}, locale + "LC_CTYPE=C is not one"},
        {"a locale not installed",
         {{"LANG", "xx_XX.ISO-8859-1"}},
         locale + "LANG=xx_XX.ISO-8859-1 is not installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.on_terminal = true;
        options.env = {{"TERM", "xterm-256color"},
                       {"LANG", "C.UTF-8"},
                       {"LC_ALL", std::nullopt},
                       {"LC_CTYPE", std::nullopt}};
        for (const auto& [name, value] : c.env) {
            options.env[name] = value;
        }
        const auto result = run({"ABAT", log_option()}, options);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, "Error: " + c.error + "\n");
        EXPECT_EQ(result.out, "") << "written to the terminal";
    }
}

// The same terminal with a UTF-8 locale is taken over, even when the locale
// is named but not installed; "q" typed at it ends the program.
TEST_F(Program, ATerminalWithAUtf8LocaleIsTakenOver) {
    for (const char* lang : {"C.UTF-8", "xx_XX.UTF-8", "xx_XX.utf8"}) {
        SCOPED_TRACE(lang);
        ProcessOptions options;
        options.on_terminal = true;
        options.stdin_text = "q";
        options.env = {{"TERM", "xterm-256color"},
                       {"LANG", lang},
                       {"LC_ALL", std::nullopt},
                       {"LC_CTYPE", std::nullopt}};
        const auto result = run({"ABAT", log_option(), "--remote", "ws://127.0.0.1:1/api/ws/l2",
                                 "--luld-ws-url", "ws://127.0.0.1:1/api/ws/luld"},
                                options);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // The whole screen's bytes would drown the message.
        EXPECT_NE(result.out.find("\x1b[?1049h"), std::string::npos) << "the alternate screen";
        EXPECT_NE(result.out.find("ABAT L2 | "), std::string::npos) << "the status line";
    }
}

TEST_F(Program, TheLogFileIsEmptiedAtEveryStart) {
    write_file(log_path(), "old line\n");
    run({"ABAT", log_option()});
    const std::string log = read_file(log_path());
    EXPECT_THAT(log, ::testing::Not(HasSubstr("old line")));
    // This shows that the new run wrote to the file, so the old line did not vanish merely because
    // the file was lost.
    EXPECT_THAT(log, HasSubstr("Connecting to "));
}

TEST_F(Program, ANewLogFileIsTheOwnersOnly) {
    // The file must not exist yet, because the mode passed when opening a file applies only when
    // it is created.
    run({"ABAT", log_option()});
    struct stat info {};
    ASSERT_EQ(::stat(log_path().c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type. A file created with 0666 under a
    // umask of 022 would come out as 0644 and fail here.
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

// A recording is the owner's only, as the log is, whatever the umask says.
// (The file stays after the program ends for want of a terminal.)
TEST_F(Program, ANewRecordingIsTheOwnersOnly) {
    const mode_t old_mask = ::umask(022);
    const auto path = home_ / "session.jsonl";
    run({"ABAT", log_option(), "--record", path.string()});
    ::umask(old_mask);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_THAT(read_file(path), ::testing::StartsWith(R"({"bookwatch_recording":1,)"));
}

// What cannot take a recording ends the program at once, before the
// terminal, with the path and what lies there; nothing there is touched.
TEST_F(Program, ARecordingIsRefusedWhereTheLogWouldBe) {
    const auto fifo = home_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto target = home_ / "target.jsonl";
    write_file(target, "another file\n");
    const auto link = home_ / "link.jsonl";
    std::filesystem::create_symlink(target, link);
    const auto folder = home_ / "folder";
    std::filesystem::create_directory(folder);
    struct Case {
        std::filesystem::path path;
        std::string reason;
    };
    const Case cases[] = {
        {fifo, " is a FIFO without a reader"},
        {link, " is a symbolic link, not a regular file"},
        {folder, " is neither a regular file nor a pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto result = run({"ABAT", log_option(), "--record", c.path.string()});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, "Error: Cannot record the session\n\nCaused by:\n    " +
                                  c.path.string() + c.reason + "\n");
    }
    EXPECT_EQ(read_file(target), "another file\n");
}

TEST_F(Program, LogLevelOffLeavesTheFileEmpty) {
    run({"ABAT", log_option(), "--log-level", "off"});
    // The file is created even when no message will be written to it; only its content depends on
    // the level.
    EXPECT_TRUE(std::filesystem::exists(log_path()));
    EXPECT_EQ(read_file(log_path()), "");
}

TEST_F(Program, AnUnknownLogLevelEndsTheProgramAndLeavesAnEmptyFile) {
    write_file(log_path(), "old line\n");
    const auto result = run({"ABAT", log_option(), "--log-level", "verbose"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(result.err, ::testing::StartsWith("Error: "));
    // The old line is gone although the level was refused, so a mistyped level still costs the
    // user the previous log.
    EXPECT_EQ(read_file(log_path()), "");
}

// What the program says when the file cannot be its log: the file, why, and
// the option that chooses another.
std::string log_file_refused(const std::string& reason) {
    return "Error: Log file " + reason + "; choose another with --log-file\n";
}

TEST_F(Program, ALogFileInAMissingFolderEndsTheProgramWithTheSystemsMessage) {
    const auto path = (home_ / "no/such/dir/x.log").string();
    const auto result = run({"ABAT", "--log-file", path});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, log_file_refused(path + ": No such file or directory"));
}

TEST_F(Program, AnUnwritableLogFileIsNamedWithTheOptionThatChoosesAnother) {
    // Root may write anywhere, so it runs the program as nobody, who cannot
    // enter the test's folder; another user runs it on a read-only folder.
    std::vector<std::string> command;
    auto folder = home_ / "read-only";
    if (::geteuid() == 0) {
        command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        folder = home_.path();
    } else {
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, std::filesystem::perms(0500));
    }
    const auto path = (folder / "bookwatch.log").string();
    command.insert(command.end(), {BOOKWATCH_BINARY, "ABAT", "--log-file", path});
    ProcessOptions options;
    options.env.emplace("HOME", home_.path().string());
    const auto result = testing::run_process(command, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, log_file_refused(path + ": Permission denied"));
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Program, ALinkPlantedAtTheLogPathIsNotFollowed) {
    const auto victim = home_ / "victim.txt";
    write_file(victim, "keep me");
    std::filesystem::create_symlink(victim, log_path());
    const auto result = run({"ABAT", log_option()});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, log_file_refused(log_path() + " is a symbolic link, not a regular file"));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(victim), "keep me");
}

TEST_F(Program, ALogPathThatIsNotARegularFileEndsTheProgramAtOnce) {
    // A FIFO nobody reads would block the opening for ever: run_process's
    // bound turns such a hang into a kill, which fails the test.
    struct Case {
        std::string name;
        void (*make)(const std::filesystem::path&);
    };
    const Case cases[] = {
        {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = home_ / (c.name + ".log");
        c.make(path);
        const auto result = run({"ABAT", "--log-file", path.string()});
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, log_file_refused(path.string() + " is not a regular file"));
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(Program, BadFilterEntriesInTheEnvironmentAreSkippedWithAWarning) {
    ProcessOptions options;
    // The commas split this into a bad entry, an empty one and a valid "info". The valid one still
    // has to take effect, as the INFO line in the log shows.
    options.env.emplace("SPDLOG_LEVEL", "bookwatch=nonsense,,info");
    const auto result = run({"ABAT", log_option()}, options);
    EXPECT_THAT(result.err, HasSubstr("ignoring `bookwatch=nonsense`: "));
    EXPECT_THAT(read_file(log_path()), HasSubstr("Connecting to "));
}

TEST_F(Program, SettingsFileIsReadBeforeTheSymbolCheck) {
    // A broken settings file does not get in the way of the symbol check;
    // its line would go to the log, which a run without a symbol never opens.
    std::filesystem::create_directories(home_ / ".config/kestrane");
    write_file(home_ / ".config/kestrane/bookwatch-tui.json", "{\"port\": \"oops\"");
    const auto result = run({log_option()});
    // The exact match also shows that the broken settings file leaves no trace on the console.
    EXPECT_EQ(result.err, "Error: Symbol is required. Usage: bookwatch-tui ABAT\n");
}

class ProgramSettings : public Program {
protected:
    std::filesystem::path settings_file() const {
        return home_ / ".config/kestrane/bookwatch-tui.json";
    }
    // The owner's only, as the program saves it.
    void write_settings(const std::string& text) const {
        std::filesystem::create_directories(settings_file().parent_path());
        write_file(settings_file(), text);
        std::filesystem::permissions(settings_file(), std::filesystem::perms(0600));
    }

    // The log's lines that speak of the settings file, without time stamps:
    // "<level> <target>: <message>", the level right-aligned in five columns.
    std::vector<std::string> settings_lines() const {
        std::vector<std::string> found;
        for (const auto& line : log_lines()) {
            if (line.find("Settings file") != std::string::npos) {
                // The time stamp has no blank in it, so cutting after the first one removes just
                // the stamp: "2026-12-17T09:31:00.000000Z  INFO x" becomes " INFO x", with the
                // padding blank kept.
                found.push_back(line.substr(line.find(' ') + 1));
            }
        }
        return found;
    }

    // Without a terminal the program ends at the terminal loop, after
    // start-up has logged what it found.
    void expect_start_up_went_on(const ProcessResult& result) const {
        // The exact match means that trouble with the settings is reported in the log and never on
        // the console.
        EXPECT_EQ(result.err, "Error: Standard output is not a terminal\n");
        EXPECT_THAT(read_file(log_path()), HasSubstr("INFO bookwatch_tui: Connecting to "));
    }
};

TEST_F(ProgramSettings, AnUnusableFileIsOneWarningAndStartUpGoesOn) {
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: a folder in the file's place
        std::string reason;
    };
    const Case cases[] = {
        {"trailing comma", "{\n  \"host\": \"h\",\n  \"api_key\": \"SECRETKEY\",\n}",
         "line 3: trailing comma"},
        {"cut short", "{\"api_key\": \"SECRETKEY", "line 1: unexpected end"},
        {"port out of range", R"({"port": 70000, "api_key": "SECRETKEY"})",
         "port is not a number from 0 to 65535"},
        {"a folder in the file's place", std::nullopt, "is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left a file or a folder at the settings path, and either
        // would spoil the next one.
        std::filesystem::remove_all(home_ / ".config");
        if (c.text) {
            write_settings(*c.text);
        } else {
            std::filesystem::create_directories(settings_file());
        }
        const auto result = run({"ABAT", log_option(), "--api-key", "cli-key"});
        expect_start_up_went_on(result);
        // Exactly one line is allowed. In the case of the bad port the file also holds a valid
        // api_key, and --api-key is given, yet no override is logged: one bad value rejects the
        // whole file.
        EXPECT_THAT(settings_lines(),
                    ElementsAre(" WARN bookwatch_tui: Settings file " + settings_file().string() +
                                " not used: " + c.reason));
        // A parser's message could easily quote the text around the fault, and here that text
        // holds the key.
        EXPECT_THAT(read_file(log_path()), Not(HasSubstr("SECRETKEY")));
    }
}

TEST_F(ProgramSettings, AKeyThatOtherUsersCanReadIsOneWarning) {
    write_settings(R"({"port": 4002, "api_key": "FILE-SECRET"})");
    std::filesystem::permissions(settings_file(), std::filesystem::perms(0644));
    const auto result = run({"ABAT", log_option()});
    expect_start_up_went_on(result);
    EXPECT_THAT(settings_lines(),
                ElementsAre(" WARN bookwatch_tui: Settings file " + settings_file().string() +
                            " holds the API key and other users can read it; chmod 600 it"));
    EXPECT_THAT(read_file(log_path()), Not(HasSubstr("FILE-SECRET")));
    // The owner's alone: nothing to say.
    std::filesystem::permissions(settings_file(), std::filesystem::perms(0600));
    expect_start_up_went_on(run({"ABAT", log_option()}));
    EXPECT_THAT(settings_lines(), ::testing::IsEmpty());
}

TEST_F(ProgramSettings, EachOptionTheFileOverridesIsNamedNeverItsValue) {
    write_settings(R"({"host": "file-host", "port": 4002, "api_key": "FILE-SECRET"})");
    // --host is given with the file's own value: nothing changes, no line.
    const auto result = run(
        {"ABAT", log_option(), "--api-key", "CLI-SECRET", "--port", "4001", "--host", "file-host"});
    expect_start_up_went_on(result);
    // Where the two differ, the file wins over the command line. The lines come in a fixed order,
    // port before key, although the command line names the key first.
    EXPECT_THAT(settings_lines(),
                ElementsAre(" INFO bookwatch_tui: Settings file overrides --port given on the "
                            "command line",
                            " INFO bookwatch_tui: Settings file overrides --api-key given on the "
                            "command line"));
    const std::string log = read_file(log_path());
    for (const char* value : {"FILE-SECRET", "CLI-SECRET", "file-host"}) {
        EXPECT_THAT(log, Not(HasSubstr(value)));
    }
}

TEST_F(ProgramSettings, NoLineWithoutAFileOrWithoutOptionsToOverride) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"no file, options given", std::nullopt, {"--api-key", "k", "--port", "1", "--host", "h"}},
        {"a file, no options given", R"({"host": "h", "port": 2, "api_key": "k"})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home_ / ".config");
        if (c.file) {
            write_settings(*c.file);
        }
        std::vector<std::string> args = {"ABAT", log_option()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // This first confirms that start-up reached its log line, so the empty list below can't be
        // the result of a log that was never written.
        expect_start_up_went_on(run(args));
        EXPECT_THAT(settings_lines(), ::testing::IsEmpty());
    }
}

}  // namespace
}  // namespace bookwatch
