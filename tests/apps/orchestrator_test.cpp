/*
 * Runs the loop that starts one terminal session after another, with hooks standing in for the
 * terminal and the settings file. Each test scripts how the sessions end, then looks at the
 * configuration and notice each was started with and at the log lines in between. Quit or an error
 * ends the run, while SwitchSymbol and SettingsSaved lead to another iteration. One test spawns
 * real tasks instead, to check that an iteration's tasks are gone before the next begins.
 */
#include "apps/bookwatch-tui/orchestrator.hpp"

#include "base/io/runtime.hpp"
#include "base/io/task_scope.hpp"
#include "support/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <limits>
#include <thread>

namespace bookwatch {
namespace {

namespace asio = boost::asio;

// A terminal loop that returns scripted outcomes and records what each
// iteration was started with.
struct ScriptedIterations {
    // Each iteration takes one from the front. A script must therefore end with Quit or an error,
    // since front on an empty deque is undefined.
    std::deque<Expected<UiOutcome>> outcomes;
    // Each reload takes one, so a script needs as many entries here as it has SettingsSaved
    // outcomes.
    std::deque<SavedSettings> settings_files;
    // Why every load found its file unusable, when set.
    std::optional<SettingsProblem> problem;
    std::vector<SessionConfig> requests;
    // The notice each iteration was started with.
    std::vector<std::optional<ScreenNotice>> notices;
    int loads = 0;

    // The hooks hold a pointer to this object, so it must stay in place until the run is over.
    OrchestratorHooks hooks() {
        OrchestratorHooks hooks;
        hooks.serve = [this](TaskScope&, const SessionConfig& config,
                             const std::optional<ScreenNotice>& notice) -> Expected<UiOutcome> {
            // Recorded before the outcome is taken, so an iteration that ends with an error is
            // counted as well.
            requests.push_back(config);
            notices.push_back(notice);
            auto next = std::move(outcomes.front());
            outcomes.pop_front();
            return next;
        };
        hooks.load_settings = [this] {
            ++loads;
            auto next = settings_files.front();
            settings_files.pop_front();
            // The settings advance from load to load, but the same problem is reported with each
            // of them.
            return SettingsLoad{next, problem};
        };
        return hooks;
    }
};

class Orchestrator : public ::testing::Test {
protected:
    Orchestrator() : runtime_(std::move(Runtime::create(2)).value()) {
        args_ = default_args();
        // Lower case on purpose: the sessions must use the symbol passed to the run, "ABAT", and
        // not this one.
        args_.symbol = "abat";
        args_.host = "127.0.0.1";
        args_.port = 4001;
        args_.api_key = "cli-key";
        // Different from ibkr_rows below, so that mixing up display_depth and max_depth would
        // show.
        args_.depth = 7;
        args_.chart = true;
        args_.luld_enabled = true;
        args_.ibkr_rows = 5;
    }

    // Removes the capturing logger while captured_ still exists, and leaves none installed for the
    // next test.
    ~Orchestrator() override { log::uninstall_for_testing(); }

    std::vector<std::string> messages() const {
        std::vector<std::string> messages;
        for (const auto& line : captured_->lines()) {
            // Drop the time stamp: "<time> <level> <target>: <message>".
            messages.push_back(line.substr(line.find(' ') + 1));
        }
        return messages;
    }

    // The script is passed by reference, so the test can read its records after the run. The relay
    // URL is spelled out here and does not come from the options.
    Status run(ScriptedIterations& script, const std::string& symbol = "ABAT") {
        const SessionSources sources{.relay_url = "ws://127.0.0.1:30083/api/ws/l2",
                                     .luld_ws_url = args_.luld_ws_url};
        return run_orchestration(*runtime_, args_, symbol, sources, script.hooks());
    }

    std::unique_ptr<Runtime> runtime_;
    Args args_;
    // Capturing starts while the fixture is being built, before the test body can log anything.
    std::shared_ptr<log::CapturedLines> captured_ = log::capture_for_testing();
};

TEST_F(Orchestrator, QuitEndsTheLoopWithSuccess) {
    ScriptedIterations script;
    script.outcomes.push_back(UiOutcome{Quit{}});
    EXPECT_TRUE(run(script));
    ASSERT_EQ(script.requests.size(), 1u);
    const auto& request = script.requests[0];
    EXPECT_EQ(request.symbol, "ABAT");
    EXPECT_EQ(request.sources.relay_url, "ws://127.0.0.1:30083/api/ws/l2");
    EXPECT_EQ(request.sources.luld_ws_url, args_.luld_ws_url);
    EXPECT_EQ(request.api_key, "cli-key");
    EXPECT_EQ(request.host, "127.0.0.1");
    EXPECT_EQ(request.port, 4001);
    EXPECT_EQ(request.display_depth, 7u);
    EXPECT_TRUE(request.chart_enabled);
    EXPECT_TRUE(request.luld_enabled);
    EXPECT_EQ(request.max_depth, 5u);
    // Ending the run does not read the settings file; only SettingsSaved does.
    EXPECT_EQ(script.loads, 0);
    EXPECT_THAT(messages(), ::testing::IsEmpty());
}

TEST_F(Orchestrator, SwitchSymbolStartsTheNextIterationWithTheNewSymbol) {
    ScriptedIterations script;
    script.outcomes.push_back(UiOutcome{SwitchSymbol{"MSFT"}});
    script.outcomes.push_back(UiOutcome{SwitchSymbol{"MSFT"}});  // same symbol: new iteration
    script.outcomes.push_back(UiOutcome{Quit{}});
    EXPECT_TRUE(run(script));
    ASSERT_EQ(script.requests.size(), 3u);
    EXPECT_EQ(script.requests[1].symbol, "MSFT");
    EXPECT_EQ(script.requests[2].symbol, "MSFT");
    EXPECT_THAT(messages(),
                ::testing::ElementsAre(" INFO bookwatch_tui: Switching symbol: ABAT -> MSFT",
                                       " INFO bookwatch_tui: Switching symbol: MSFT -> MSFT"));
    // Keyboard changes do not carry over: every iteration starts from the options.
    for (const auto& request : script.requests) {
        EXPECT_EQ(request.display_depth, 7u);
        EXPECT_TRUE(request.chart_enabled);
    }
    EXPECT_EQ(script.loads, 0);
}

// Values present in the file replace those in force, and absent ones change nothing.
TEST_F(Orchestrator, SettingsSavedReloadsTheFileOverTheOptions) {
    ScriptedIterations script;
    script.outcomes.push_back(UiOutcome{SettingsSaved{}});
    script.outcomes.push_back(UiOutcome{SettingsSaved{}});
    script.outcomes.push_back(UiOutcome{Quit{}});
    script.settings_files.push_back(SavedSettings{"localhost", 4002, "file-key"});
    // A cleared key in the file leaves the key in force.
    script.settings_files.push_back(SavedSettings{std::nullopt, 4003, std::nullopt});
    EXPECT_TRUE(run(script));
    ASSERT_EQ(script.requests.size(), 3u);
    EXPECT_EQ(script.loads, 2);
    EXPECT_THAT(messages(), ::testing::ElementsAre(" INFO bookwatch_tui: Settings reloaded",
                                                   " INFO bookwatch_tui: Settings reloaded"));
    EXPECT_EQ(script.requests[1].symbol, "ABAT");
    EXPECT_EQ(script.requests[1].host, "localhost");
    EXPECT_EQ(script.requests[1].port, 4002);
    EXPECT_EQ(script.requests[1].api_key, "file-key");
    EXPECT_EQ(script.requests[2].host, "localhost");
    EXPECT_EQ(script.requests[2].port, 4003);
    EXPECT_EQ(script.requests[2].api_key, "file-key");
    // The relay URL is fixed for the run; host and port do not change it.
    EXPECT_EQ(script.requests[2].sources.relay_url, "ws://127.0.0.1:30083/api/ws/l2");
}

// The options in force stay, and the user hears why.
TEST_F(Orchestrator, AnUnusableFileAtTheReloadIsLoggedAtOnce) {
    ScriptedIterations script;
    script.outcomes.push_back(UiOutcome{SettingsSaved{}});
    script.outcomes.push_back(UiOutcome{Quit{}});
    // One entry with no values set, so the load has nothing to put over the options.
    script.settings_files.resize(1);
    script.problem =
        SettingsProblem{"/home/u/.config/kestrane/bookwatch-tui.json", "is a directory"};
    EXPECT_TRUE(run(script));
    ASSERT_EQ(script.requests.size(), 2u);
    // The warning comes first, and the reload is still reported after it.
    EXPECT_THAT(messages(),
                ::testing::ElementsAre(
                    " WARN bookwatch_tui: Settings file "
                    "/home/u/.config/kestrane/bookwatch-tui.json not used: is a directory",
                    " INFO bookwatch_tui: Settings reloaded"));
    EXPECT_EQ(script.requests[1].host, "127.0.0.1");
    EXPECT_EQ(script.requests[1].port, 4001);
    EXPECT_EQ(script.requests[1].api_key, "cli-key");
}

// The loop that failed to save ends at once with SettingsSaved; its notice
// is shown by the next one, for the rest of its time, and only there.
TEST_F(Orchestrator, AFailedSavesNoticeGoesToTheNextIterationOnly) {
    // The end is a point in time, not a duration, so the next loop shows the notice only for what
    // is left of the four seconds.
    const ScreenNotice notice{" Settings not saved: HOME is not set ",
                              std::chrono::steady_clock::now() + std::chrono::seconds(4)};
    ScriptedIterations script;
    script.outcomes.push_back(UiOutcome{SettingsSaved{notice}});
    script.outcomes.push_back(UiOutcome{SettingsSaved{}});
    script.outcomes.push_back(UiOutcome{SwitchSymbol{"IBM"}});
    script.outcomes.push_back(UiOutcome{Quit{}});
    script.settings_files.resize(2);
    EXPECT_TRUE(run(script));
    ASSERT_EQ(script.requests.size(), 4u);
    EXPECT_EQ(script.notices[0], std::nullopt);
    // The outcome of iteration 0 carries the notice, so it appears at index 1. The next
    // SettingsSaved has none, which clears it for index 2.
    EXPECT_EQ(script.notices[1], notice);
    EXPECT_EQ(script.notices[2], std::nullopt);
    EXPECT_EQ(script.notices[3], std::nullopt);
    // The reload is logged whether or not the save worked.
    EXPECT_THAT(messages(),
                ::testing::ElementsAre(" INFO bookwatch_tui: Settings reloaded",
                                       " INFO bookwatch_tui: Settings reloaded",
                                       " INFO bookwatch_tui: Switching symbol: ABAT -> IBM"));
}

TEST_F(Orchestrator, AnErrorFromTheTerminalLoopEndsTheLoop) {
    ScriptedIterations script;
    script.outcomes.push_back(UiOutcome{SwitchSymbol{"IBM"}});
    script.outcomes.push_back(Error{"terminal gone"});
    const Status status = run(script);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "terminal gone");
    // The error came from the second iteration, and no third was started.
    EXPECT_EQ(script.requests.size(), 2u);
}

// Counts the coroutines that are alive. The destructor runs however the coroutine ends, even if
// its frame is destroyed while suspended. The counter is atomic because tasks and test can run on
// different threads.
struct LiveGuard {
    std::atomic<int>& live;
    explicit LiveGuard(std::atomic<int>& l) : live(l) { ++live; }
    ~LiveGuard() { --live; }
};

// The guard is made when the body starts, not when the coroutine is called, so live counts only
// tasks that have really begun. An hour is far longer than the test, so the task ends only if
// something stops it.
asio::awaitable<void> wait_an_hour(std::atomic<int>& live) {
    LiveGuard guard(live);
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    // With as_tuple a cancelled wait returns its error code instead of throwing, so the coroutine
    // finishes normally.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

TEST_F(Orchestrator, ThePreviousIterationsTasksAreGoneBeforeTheNextStarts) {
    std::atomic<int> live{0};
    std::vector<int> live_at_start;
    int iterations = 0;
    // Only serve is set, because no outcome in this test asks for the settings to be loaded.
    OrchestratorHooks hooks;
    hooks.serve = [&](TaskScope& scope, const SessionConfig&,
                      const std::optional<ScreenNotice>&) -> Expected<UiOutcome> {
        // Read before this iteration spawns anything, so a count above zero can only come from
        // earlier iterations.
        live_at_start.push_back(live.load());
        for (int i = 0; i < 3; ++i) {
            scope.spawn(wait_an_hour(live));
        }
        // Let the tasks start, so that ending the scope has something to end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The limit of ten seconds keeps the test from hanging if the tasks do not start.
        while (live.load() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        // Iterations 1 to 9 switch to S1 to S9 and the tenth quits, which gives ten recorded
        // counts.
        if (++iterations == 10) {
            return UiOutcome{Quit{}};
        }
        return UiOutcome{SwitchSymbol{"S" + std::to_string(iterations)}};
    };
    EXPECT_TRUE(
        run_orchestration(*runtime_, args_, "ABAT", {.relay_url = "ws://127.0.0.1:1/l2"}, hooks));
    EXPECT_THAT(live_at_start, ::testing::Each(0));
    // The last iteration's tasks must be gone too when the run returns, since they hold a
    // reference to this local counter.
    EXPECT_EQ(live.load(), 0);
}

// A negative row count turns into a huge unsigned one: with a 64-bit size_t, -1 becomes 2^64 - 1,
// and the smallest int32, -2^31, becomes 2^64 - 2^31, which is the maximum less 2147483647.
TEST(MaxDepth, IsIbkrRowsSignExtended) {
    EXPECT_EQ(max_depth_from(10), 10u);
    EXPECT_EQ(max_depth_from(0), 0u);
    EXPECT_EQ(max_depth_from(-1), std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(max_depth_from(std::numeric_limits<std::int32_t>::min()),
              std::numeric_limits<std::size_t>::max() - 2147483647u);
}

}  // namespace
}  // namespace bookwatch
