// How a settings save ends: a failure is logged and becomes a notice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/steady_time.hpp"
#include "screen/terminal/run_tui.hpp"
#include "support/log_capture.hpp"

namespace bookwatch {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

// Calls settings_saved directly with a result and a fixed time, then checks both the value it
// returns and the log lines captured meanwhile. The fixture installs the capture before each test
// and uninstalls it afterwards, even when an ASSERT ends the test early.
class SettingsSavedTest : public ::testing::Test {
protected:
    ~SettingsSavedTest() override { log::uninstall_for_testing(); }

    std::shared_ptr<log::CapturedLines> captured_ = log::capture_for_testing();
    // Read once per test, so a notice's end can be compared exactly rather than within a
    // tolerance.
    const SteadyTime now_ = std::chrono::steady_clock::now();
};

TEST_F(SettingsSavedTest, ASuccessfulSaveIsQuiet) {
    EXPECT_EQ(settings_saved(Ok{}, now_), SettingsSaved{});
    EXPECT_THAT(captured_->lines(), IsEmpty());
}

TEST_F(SettingsSavedTest, AFailedSaveIsLoggedAndShownForFourSeconds) {
    struct Case {
        const char* name;
        Error error;
        const char* logged;
        const char* shown;
    };
    // The log line joins message and cause with a colon, while the notice shows the cause alone;
    // with no cause, as in "disk gone", both show the message.
    const Case cases[] = {
        {"no HOME", Error{"no settings folder", {"HOME is not set"}},
         " WARN bookwatch_tui: Settings not saved: no settings folder: HOME is not set",
         " Settings not saved: HOME is not set "},
        {"a folder at the path",
         Error{"cannot replace /h/.config/kestrane/bookwatch-tui.json", {"Is a directory"}},
         " WARN bookwatch_tui: Settings not saved: cannot replace "
         "/h/.config/kestrane/bookwatch-tui.json: Is a directory",
         " Settings not saved: Is a directory "},
        {"an error without a cause", Error{"disk gone"},
         " WARN bookwatch_tui: Settings not saved: disk gone", " Settings not saved: disk gone "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one capture; an earlier case's warning would break the exactly-one-line
        // check below.
        captured_->clear();
        const SettingsSaved saved = settings_saved(c.error, now_);
        EXPECT_THAT(captured_->lines(), ElementsAre(EndsWith(c.logged)));
        // Stops here if there is no notice, since the next lines dereference it.
        ASSERT_TRUE(saved.notice.has_value());
        EXPECT_EQ(saved.notice->text, c.shown);
        EXPECT_EQ(saved.notice->until, now_ + std::chrono::seconds(4));
    }
}

}  // namespace
}  // namespace bookwatch
