// A replay as the viewer runs it: a recording made from live feeds by the
// recorder, fed back through the same channels and consumers, ends with the
// state the live feeds left; the keys pause, step, speed up and jump; the
// recording's symbol switches end the iteration; a bad line stops the replay
// and says where.
#include "session/io/replay_task.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/io/runtime.hpp"
#include "base/io/task_scope.hpp"
#include "book/shared/consumers.hpp"
#include "session/io/session_recorder.hpp"
#include "session/recording_format.hpp"
#include "support/feed_test_kit.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_server.hpp"

namespace bookwatch {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::eventually;
using ::testing::HasSubstr;
using testing::ServerConnection;
using testing::WsTestServer;

// Held as a 64-bit count so that products stay in range: 55'000 * MS is 55,000,000,000, more than
// a 32-bit int can hold.
constexpr std::int64_t MS = 1'000'000;  // nanoseconds

// Braces are doubled because fmt would read a single one as a placeholder. Operation and venue
// follow from the position, so one argument varies both: position 2 gives operation 1 and V2,
// position 4 gives operation 0 and V0. Positions 2, 5, 8 and 11 are the ones below 12 that carry
// operation 1.
std::string depth(int position, const char* side, double price, int size) {
    return fmt::format(
        R"({{"type":"depth","position":{},"operation":{},"side":"{}","price":{},"size":{},"exchange":"V{}"}})",
        position, position % 3 == 2 ? 1 : 0, side, price, size, position % 4);
}

// Sizes differ from trade to trade, so a lost, repeated or reordered print shows up when two tapes
// are compared. For i = 7 the price is 10.4 + 2 * 0.05 = 10.5, and prices stay between the
// snapshot's bid of 10.4 and ask of 10.6.
std::string trade(int i) {
    return fmt::format(
        R"({{"type":"trade","time":"09:30:{:02}","price":{},"size":{},"exchange":"NSDQ"}})", i % 60,
        10.4 + (i % 5) * 0.05, 100 + i);
}

// A relay's messages of every kind, with messages the decoder drops among them.
std::vector<std::string> relay_messages() {
    // The snapshot comes first so that the depth messages land on a book that already has one bid
    // and one ask. Those two entries count as book updates in the test that waits for 302.
    std::vector<std::string> messages{
        R"({"type":"snapshot","bids":[{"position":0,"price":10.4,"size":5}],"asks":[{"position":0,"price":10.6,"size":7}]})",
        R"({"type":"contract_info","long_name":"ABAT INC","industry":"Tech","category":"Batteries"})",
    };
    // Even i are bids and odd i are asks, and since 12 is even, bids use only even positions and
    // asks only odd ones. Each position is revisited every 12 messages with a new size, so the
    // final book depends on the late messages having arrived, in order.
    for (int i = 0; i < 300; ++i) {
        messages.push_back(depth(i % 12, i % 2 == 0 ? "bid" : "ask",
                                 i % 2 == 0 ? 10.4 - (i % 12) * 0.01 : 10.6 + (i % 12) * 0.01,
                                 100 + i));
        // Holds for i = 0, 7, ... 294, which makes 43 trades; the recording test waits for exactly
        // that many on the tape.
        if (i % 7 == 0) {
            messages.push_back(trade(i));
        }
        // Runs for i = 0, 50, ... 250, so the last total volume sent is 1000 + 250 = 1250.
        // Changing the loop bounds or these steps changes the totals the recording test expects.
        if (i % 50 == 0) {
            messages.push_back(
                fmt::format(R"({{"type":"rt_volume","total_volume":{},"vwap":10.5}})", 1000 + i));
            messages.push_back(R"({"type":"ping"})");
            messages.push_back("not json");
        }
    }
    return messages;
}

// Both limits have exact binary forms, so the tests can compare them with == after parsing.
const std::string LULD_BANDS = R"({"type":"Luld","data":{"limit_up":12.5,"limit_down":10.25}})";

// What a test compares of a symbol's shared state when the feeds are done.
struct Outcome {
    std::vector<PriceLevel> bids;
    std::vector<PriceLevel> asks;
    std::uint64_t updates = 0;
    std::vector<Trade> tape;
    std::vector<double> prices;
    double total_volume = 0.0;
    double vwap = 0.0;
    std::optional<ContractInfo> contract;
    double limit_up = 0.0;
    double limit_down = 0.0;
    // Compares every member, so a field added later takes part without further work. A field whose
    // value depends on task timing has to be neutralised in outcome_of first, or equal runs would
    // compare unequal.
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Takes each lock in a block of its own and lets it go before the next, so no two are held
// together. The parts may therefore come from slightly different moments while consumers still
// run, which is why callers wait for known counts first or repeat the comparison until it holds.
Outcome outcome_of(const SharedState& state) {
    Outcome out;
    {
        auto book = state.book->lock();
        out.bids = book->price_levels(Side::Bid, 100, 1, ALL_VENUES);
        out.asks = book->price_levels(Side::Ask, 100, 1, ALL_VENUES);
        out.updates = book->update_count();
    }
    {
        auto tape = state.trade_tape->lock();
        for (std::size_t i = 0; i < tape->size(); ++i) {
            // A copy, so that clearing the aggressor below leaves the shared tape as it was.
            Trade print = (*tape)[i];
            // Marked against the book when the consumer takes the print, so
            // it depends on how the two consumers' turns fell.
            print.aggressor = Aggressor::Unknown;
            out.tape.push_back(std::move(print));
        }
    }
    {
        auto history = state.price_history->lock();
        for (std::size_t i = 0; i < history->size(); ++i) {
            out.prices.push_back((*history)[i]);
        }
    }
    out.total_volume = state.total_volume->read();
    out.vwap = state.vwap->read();
    // The temporary guard lives until the end of this statement, so the copy is made while the
    // lock is held.
    out.contract = *state.contract->lock();
    out.limit_up = state.limit_up->read();
    out.limit_down = state.limit_down->read();
    return out;
}

std::uint64_t updates_of(const SharedState& state) {
    return state.book->lock()->update_count();
}

// Inside bookwatch, plain testing:: names the project's own helpers, so GoogleTest and GoogleMock
// names need the leading :: throughout.
class ReplayTask : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so the capture is uninstalled while
    // captured_ and the runtime still exist.
    ~ReplayTask() override { log::uninstall_for_testing(); }

    // One iteration of the replay, as the viewer serves a symbol: its own
    // scope, state and consumers.
    struct Iteration {
        explicit Iteration(Runtime& runtime) : scope(runtime) {}
        TaskScope scope;
        SharedState state;
    };

    // The session outlives an iteration and is shared between them, which lets a second call go on
    // from where the first stopped. The result is on the heap so that a test can end an iteration
    // early with reset().
    std::unique_ptr<Iteration> replay(const std::shared_ptr<ReplaySession>& session,
                                      const std::string& symbol) {
        auto iteration = std::make_unique<Iteration>(*runtime_);
        // The order matters: the shared state takes its status objects from the intakes, the
        // consumers need the state, and the replay takes over the intakes last, once nothing else
        // here has to read them.
        L2Intake l2 = make_l2_intake(iteration->scope);
        LuldIntake luld = make_luld_intake(iteration->scope, false);
        iteration->state = make_shared_state({.symbol = symbol,
                                              .display_depth = 10,
                                              .l2_status = l2.status,
                                              .luld_status = luld.feed.status,
                                              .replay = session});
        spawn_l2_consumers(iteration->scope, l2.feed, iteration->state);
        spawn_luld_consumer(iteration->scope, std::move(luld.feed.bands), iteration->state);
        // The consumers are already spawned on the same channels at this point. l2 was passed to
        // them without a move and luld gave up only its bands, so the rest of both can be handed
        // over here.
        spawn_replay(
            iteration->scope, session, symbol,
            {.l2 = std::move(l2), .luld = std::move(luld), .changed = iteration->state.changed});
        return iteration;
    }

    std::shared_ptr<ReplaySession> open(const std::string& path, double speed) {
        auto session = ReplaySession::open(path, speed);
        // A function that returns a value can't use ASSERT_TRUE, so a failure is recorded here and
        // null is returned; each caller then stops on its own ASSERT_TRUE(session). The message is
        // chosen by a condition because error() may be read only when there is no value.
        EXPECT_TRUE(session) << (session ? "" : session.error().message);
        return session ? *session : nullptr;
    }

    // A recording of `records` (each a line after the first), for ABAT.
    std::string write_recording(const std::vector<std::string>& records) {
        std::string text = recording_header("ABAT", std::chrono::system_clock::now());
        for (const std::string& record : records) {
            text += record;
        }
        const auto path = dir_ / "session.jsonl";
        testing::write_file(path, text);
        return path.string();
    }

    static std::string l2_text(std::int64_t t, const std::string& text) {
        std::string line;
        append_text_record(line, t, "l2", text);
        return line;
    }

    // Declared first, so capturing starts before the runtime is created and anything logged from
    // then on can be checked.
    std::shared_ptr<log::CapturedLines> captured_ = log::capture_for_testing();
    std::unique_ptr<Runtime> runtime_ = std::move(Runtime::create(1)).value();
    testing::TempDir dir_;
};

// Tells only that the replay has finished with its records. The consumers are separate tasks and
// may still have messages to take, so tests wait for the book's count as well.
bool ended(ReplaySession& session) {
    return session.progress(std::chrono::steady_clock::now()).state == ReplayProgress::State::Ended;
}

// The messages are taken by value so that they live in the coroutine's frame. The band server
// passes a temporary, and a reference to it would dangle once the coroutine first suspended.
asio::awaitable<void> send_messages(std::vector<std::string> messages,
                                    ServerConnection& connection) {
    for (const std::string& text : messages) {
        co_await connection.send_text(text);
    }
    // Then the connection stays open, as a quiet relay's would.
    while ((co_await connection.receive(10s)).kind == testing::WsMessage::Kind::Text) {
    }
}

TEST_F(ReplayTask, ReplayOfARecordedSessionEndsWithTheLiveState) {
    const std::vector<std::string> messages = relay_messages();
    // Captures by reference, which holds because messages is declared before the server and so
    // outlives it.
    WsTestServer relay(
        [&messages](ServerConnection& connection) { return send_messages(messages, connection); });
    WsTestServer luld(
        [](ServerConnection& connection) { return send_messages({LULD_BANDS}, connection); });
    const std::string path = (dir_ / "live.jsonl").string();
    Outcome live;
    {
        // Declared before the scope, so it is destroyed after it: the taps given to the clients
        // stay usable until the feeds have ended. The whole block must close before the file is
        // opened for replay.
        auto recorder = SessionRecorder::open(path, "ABAT");
        ASSERT_TRUE(recorder);
        TaskScope scope(*runtime_);
        L2Feed feed = spawn_l2_client(scope, {.url = relay.url("/api/ws/l2"),
                                              .symbol = "ABAT",
                                              .timing = testing::fast_timing(),
                                              .tap = (*recorder)->tap("l2")});
        LuldFeed bands = spawn_luld_client(scope,
                                           {.url = luld.url("/api/ws/luld"),
                                            .symbol = "ABAT",
                                            .timing = testing::fast_timing(),
                                            .tap = (*recorder)->tap("luld")},
                                           true);
        SharedState state = make_shared_state({.symbol = "ABAT",
                                               .display_depth = 10,
                                               .l2_status = feed.status,
                                               .luld_status = bands.status});
        spawn_l2_consumers(scope, feed, state);
        spawn_luld_consumer(scope, std::move(bands.bands), state);
        // Two snapshot entries and one record a depth message.
        ASSERT_TRUE(eventually([&] { return updates_of(state) == 302; }));
        ASSERT_TRUE(eventually([&] {
            return state.limit_up->read() == 12.5 && state.trade_tape->lock()->size() == 43;
        }));
        live = outcome_of(state);
    }  // the feeds end, then the recorder writes the rest and closes

    auto session = open(path, REPLAY_MAX_SPEED);
    ASSERT_TRUE(session);
    auto iteration = replay(session, "ABAT");
    ASSERT_TRUE(eventually([&] { return ended(*session); }));
    // Exact equality of doubles is fair here, as both runs parse the same text. The update count
    // is part of the comparison, so reaching the same book by a different number of updates would
    // not pass.
    ASSERT_TRUE(eventually([&] { return outcome_of(iteration->state) == live; }));
    // The last volume message replaces the earlier ones rather than adding to them. Fixed values
    // here also keep two equally empty outcomes from passing as a match.
    EXPECT_EQ(live.total_volume, 1250.0);
    EXPECT_EQ(live.contract->long_name, "ABAT INC");
    // The recorded connections come back as they were.
    EXPECT_TRUE(iteration->state.luld_status->enabled.load());
}

TEST_F(ReplayTask, PausedReplayMovesOneRecordPerStepThenResumesAtItsPace) {
    std::vector<std::string> records;
    for (int i = 0; i < 5; ++i) {
        // Records start at one second and lie 1 ms apart, at 1000, 1001, ... 1004 ms, and each is
        // a single depth message, so one record means one update.
        records.push_back(l2_text(1000 * MS + i * MS, depth(i, "bid", 10.0 - i * 0.01, 100)));
    }
    auto session = open(write_recording(records), 1.0);
    ASSERT_TRUE(session);
    session->command(ReplayCommand::TogglePause);  // before the first record is due
    auto iteration = replay(session, "ABAT");
    const SharedState& state = iteration->state;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(updates_of(state), 0U);
    session->command(ReplayCommand::Step);
    ASSERT_TRUE(eventually([&] { return updates_of(state) == 1; }));
    session->command(ReplayCommand::Step);
    ASSERT_TRUE(eventually([&] { return updates_of(state) == 2; }));
    // At speed 1 the three records left are due within 3 ms of the second, so 50 ms would be ample
    // for them to arrive if a step had also ended the pause.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(updates_of(state), 2U);
    EXPECT_TRUE(session->progress(std::chrono::steady_clock::now()).paused);
    session->command(ReplayCommand::TogglePause);
    ASSERT_TRUE(eventually([&] { return updates_of(state) == 5 && ended(*session); }));
}

TEST_F(ReplayTask, AKeyWakesAReplayWaitingForItsNextRecord) {
    // A minute of quiet in the recording: the jump key skips it, and the
    // waiting task hears of it at once rather than at the record's time.
    auto session = open(write_recording({l2_text(0, depth(0, "bid", 10.0, 100)),
                                         l2_text(55'000 * MS, depth(1, "bid", 9.99, 100))}),
                        1.0);
    ASSERT_TRUE(session);
    auto iteration = replay(session, "ABAT");
    ASSERT_TRUE(eventually([&] { return updates_of(iteration->state) == 1; }));
    // At speed 1 the second record would be 55 seconds away. Six jumps pass it and reach the 60
    // seconds checked below if each moves at least 10 seconds.
    for (int i = 0; i < 6; ++i) {
        session->command(ReplayCommand::Jump);
    }
    ASSERT_TRUE(eventually([&] { return updates_of(iteration->state) == 2; }));
    const ReplayProgress progress = session->progress(std::chrono::steady_clock::now());
    // The time shown may run past the last record, which is at 55 seconds; it isn't held back to
    // that record's time.
    EXPECT_GE(progress.shown, 60'000 * MS);
}

TEST_F(ReplayTask, ASymbolSwitchEndsTheIterationAndTheNextGoesOnFromThere) {
    std::string switch_line;
    append_symbol_record(switch_line, 3 * MS, "MSFT");
    auto session = open(write_recording({l2_text(1 * MS, depth(0, "bid", 10.0, 100)),
                                         l2_text(2 * MS, depth(1, "bid", 9.99, 100)), switch_line,
                                         l2_text(4 * MS, depth(0, "ask", 43.0, 7)),
                                         l2_text(5 * MS, depth(1, "ask", 43.1, 8)),
                                         l2_text(6 * MS, depth(2, "ask", 43.2, 9))}),
                        REPLAY_MAX_SPEED);
    ASSERT_TRUE(session);
    auto first = replay(session, "ABAT");
    std::optional<std::string> next;
    // The assignment inside the condition keeps the value from the very poll that found it, so the
    // session isn't asked a second time.
    ASSERT_TRUE(eventually([&] { return (next = session->take_symbol_switch()).has_value(); }));
    EXPECT_EQ(*next, "MSFT");
    // Only the two records before the switch belong to this book. The three after it stay in the
    // session, which is why it has not ended yet.
    EXPECT_TRUE(eventually([&] { return updates_of(first->state) == 2; }));
    EXPECT_FALSE(ended(*session));
    // Ends the first iteration's tasks before another replay is started on the same session.
    first.reset();

    auto second = replay(session, "MSFT");
    ASSERT_TRUE(eventually([&] { return ended(*session); }));
    // Three, not five: the new state starts empty and the replay resumes after the switch line.
    // The asks have three different prices, so they also make three levels.
    ASSERT_TRUE(eventually([&] { return updates_of(second->state) == 3; }));
    EXPECT_EQ(second->state.book->lock()->price_levels(Side::Ask, 10, 1, ALL_VENUES).size(), 3U);
}

TEST_F(ReplayTask, ABadLineStopsTheReplayWhereItIsAndSaysWhere) {
    const std::string path = write_recording(
        {l2_text(1 * MS, depth(0, "bid", 10.0, 100)), l2_text(2 * MS, depth(1, "bid", 9.99, 100)),
         "{\"t\":3,\"feed\":\"l2\",\"text\":42}\n", l2_text(4 * MS, depth(2, "bid", 9.98, 100))});
    auto session = open(path, REPLAY_MAX_SPEED);
    ASSERT_TRUE(session);
    auto iteration = replay(session, "ABAT");
    ASSERT_TRUE(eventually([&] {
        return session->progress(std::chrono::steady_clock::now()).state ==
               ReplayProgress::State::Failed;
    }));
    EXPECT_EQ(session->progress(std::chrono::steady_clock::now()).failed_line, 4U);
    // Records before the bad line still reach the book, and the one after it doesn't, so the count
    // settles at 2 rather than 3.
    ASSERT_TRUE(eventually([&] { return updates_of(iteration->state) == 2; }));
    // The expected text stops after the line number, leaving the wording of the reason free to
    // change.
    EXPECT_THAT(testing::messages(*captured_),
                ::testing::Contains(
                    HasSubstr("ERROR bookwatch_tui: Cannot replay " + path + ": line 4: ")));
}

TEST_F(ReplayTask, ARecordingCutShortReplaysItsWholeRecordsWithAWarning) {
    std::string cut = l2_text(3 * MS, depth(2, "bid", 9.98, 100));
    cut.resize(cut.size() / 2);
    const std::string path = write_recording({l2_text(1 * MS, depth(0, "bid", 10.0, 100)),
                                              l2_text(2 * MS, depth(1, "bid", 9.99, 100)), cut});
    auto session = open(path, REPLAY_MAX_SPEED);
    ASSERT_TRUE(session);
    auto iteration = replay(session, "ABAT");
    ASSERT_TRUE(eventually([&] { return ended(*session); }));
    ASSERT_TRUE(eventually([&] { return updates_of(iteration->state) == 2; }));
    // The space before WARN is part of the expected text: the level is padded to the width of
    // ERROR.
    EXPECT_THAT(testing::messages(*captured_),
                ::testing::Contains(HasSubstr(" WARN bookwatch_tui: Recording " + path +
                                              " is cut short at line 4")));
}

}  // namespace
}  // namespace bookwatch
