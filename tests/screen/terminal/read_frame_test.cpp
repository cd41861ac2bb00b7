#include "screen/terminal/read_frame.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace bookwatch {
namespace {

DepthUpdate bid(std::int32_t position, double price, std::int64_t size) {
    return {position, DepthOperation::Insert, Side::Bid, price, size, "A"};
}
DepthUpdate ask(std::int32_t position, double price, std::int64_t size) {
    return {position, DepthOperation::Insert, Side::Ask, price, size, "B"};
}

class FrameDataTest : public ::testing::Test {
protected:
    // A frame at `now`; frame() reads each a statistics interval after the
    // last.
    FrameData frame() {
        FrameData seen = frame_at(now_);
        now_ += STATS_INTERVAL;
        return seen;
    }
    FrameData frame_at(SteadyTime now) { return read_frame(state_, memory_, now); }
    std::size_t samples() { return state_.stats->lock()->pressure_window.size(); }

    std::shared_ptr<FeedStatus> l2_ = std::make_shared<FeedStatus>();
    SharedState state_ = make_shared_state({.symbol = "ABAT",
                                            .display_depth = 2,
                                            .luld_enabled = true,
                                            .chart_enabled = false,
                                            .l2_status = l2_});
    FrameMemory memory_;
    SteadyTime now_ = SteadyTime(std::chrono::hours(100));
};

TEST_F(FrameDataTest, BeforeAnyDepthRecordTheInitialStatisticsShow) {
    const FrameData seen = frame();
    EXPECT_EQ(seen.symbol, "ABAT");
    EXPECT_FALSE(seen.book_has_rows);
    EXPECT_EQ(seen.stats, StatsSnapshot{});
    EXPECT_EQ(seen.stats.pressure, 1.0);
    EXPECT_EQ(samples(), 0u);
}

TEST_F(FrameDataTest, StatisticsAdvanceOnlyInFramesWhereTheBookChanged) {
    {
        auto book = state_.book->lock();
        book->apply_update(bid(0, 10.00, 300));
        book->apply_update(bid(1, 9.99, 100));
        book->apply_update(bid(2, 9.98, 5000));  // beyond the display depth of 2
        book->apply_update(ask(0, 10.01, 200));
    }
    const FrameData first = frame();
    EXPECT_EQ(first.update_count, 4u);
    EXPECT_EQ(first.bids.size(), 2u);
    EXPECT_DOUBLE_EQ(first.stats.pressure, 2.0);  // from the displayed levels only
    EXPECT_DOUBLE_EQ(first.stats.cumulative_delta, 200.0 / 600.0);
    EXPECT_EQ(samples(), 1u);

    // An idle frame: same snapshot, no new sample.
    const FrameData idle = frame();
    EXPECT_EQ(idle.stats, first.stats);
    EXPECT_EQ(samples(), 1u);

    // A burst of records between two frames counts as one sample.
    {
        auto book = state_.book->lock();
        book->apply_update(ask(1, 10.02, 100));
        book->apply_update(bid(0, 10.01, 300));
    }
    const FrameData next = frame();
    EXPECT_EQ(samples(), 2u);
    EXPECT_EQ(next.stats.upticks, 1u);
    EXPECT_DOUBLE_EQ(next.stats.pressure, 400.0 / 300.0);
}

// Frames come as often as the data does; the statistics still sample at
// their own pace, so that their windows span the same time at any frame rate.
TEST_F(FrameDataTest, StatisticsSampleAtMostOncePerIntervalHoweverOftenFramesCome) {
    using namespace std::chrono_literals;
    struct Case {
        std::chrono::milliseconds frame_every;
        int frames;
        std::size_t samples;
    };
    // 60 frames a second for a second: ten samples, not sixty and not the
    // nine that a "100 ms since the last sample" rule would give.
    for (const Case& test :
         {Case{16ms, 63, 10}, Case{100ms, 10, 10}, Case{250ms, 4, 4}, Case{1ms, 99, 1}}) {
        SCOPED_TRACE(test.frame_every.count());
        state_ = make_shared_state({.symbol = "ABAT", .display_depth = 2});
        memory_ = FrameMemory{};
        const SteadyTime start = now_;
        for (int i = 0; i < test.frames; ++i) {
            state_.book->lock()->apply_update(bid(0, 10.00, 100 + i));
            frame_at(start + test.frame_every * i);
        }
        EXPECT_EQ(samples(), test.samples);
    }
}

// No number on the statistics line is older than the ladder beside it:
// between two samples each frame shows what a sample of its own ladder would
// give, the window and the delta take the ladder once, at the sample, and
// every move of the best bid that a frame shows counts once.
TEST_F(FrameDataTest, EveryFrameShowsTheStatisticsOfItsOwnLadder) {
    using namespace std::chrono_literals;
    const auto set_best_bid = [&](double price, std::int64_t size) {
        auto book = state_.book->lock();
        book->apply_update({0, DepthOperation::Update, Side::Bid, price, size, "A"});
    };
    {
        auto book = state_.book->lock();
        book->apply_update(bid(0, 10.00, 300));
        book->apply_update(ask(0, 10.02, 200));
    }
    const SteadyTime t0 = now_;
    const double sampled_delta = 100.0 / 500.0;
    struct Step {
        const char* name;
        std::chrono::milliseconds at;
        std::optional<std::pair<double, std::int64_t>> best_bid;  // changed before the frame
        double pressure;
        double delta;
        std::uint32_t upticks, downticks;
        std::size_t samples;
    };
    const Step steps[] = {
        {"the first sample", 0ms, std::nullopt, 1.5, sampled_delta, 0, 0, 1},
        {"30 ms on, the bid up", 30ms, std::pair(10.01, 600), 3.0, sampled_delta + 0.5, 1, 0, 1},
        {"60 ms on, back down", 60ms, std::pair(10.00, 300), 1.5, sampled_delta * 2, 1, 1, 1},
        {"the next sample, the same ladder", 100ms, std::nullopt, 1.5, sampled_delta * 2, 1, 1, 2},
        {"an idle frame", 150ms, std::nullopt, 1.5, sampled_delta * 2, 1, 1, 2},
        {"between samples again", 180ms, std::pair(10.01, 300), 1.5, sampled_delta * 3, 2, 1, 2},
        {"its sample, in an idle frame", 250ms, std::nullopt, 1.5, sampled_delta * 3, 2, 1, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.best_bid) {
            set_best_bid(step.best_bid->first, step.best_bid->second);
        }
        const FrameData seen = frame_at(t0 + step.at);
        EXPECT_DOUBLE_EQ(seen.stats.pressure, step.pressure);
        EXPECT_DOUBLE_EQ(seen.stats.cumulative_delta, step.delta);
        EXPECT_EQ(seen.stats.upticks, step.upticks);
        EXPECT_EQ(seen.stats.downticks, step.downticks);
        EXPECT_EQ(samples(), step.samples);
    }
}

TEST_F(FrameDataTest, EveryMemberReachesTheFrame) {
    state_.total_volume->store(1200.0);
    state_.vwap->store(10.5);
    state_.limit_up->store(11.0);
    state_.limit_down->store(9.0);
    state_.contract->store(ContractInfo{"Abat Inc", "Tech", "Software"});
    state_.trade_tape->lock()->push_back({"10:00:00", 10.0, 5, "X"});
    state_.price_history->lock()->push_back(10.0);
    l2_->connected.store(true);
    state_.luld_status->connected.store(true);
    state_.chart_enabled->store(true);
    state_.display_depth->store(7);
    {
        auto book = state_.book->lock();
        book->apply_update(bid(0, 10.00, 1));
        book->apply_update(ask(0, 10.05, 1));
    }

    const FrameData seen = frame();
    EXPECT_TRUE(seen.book_has_rows);
    EXPECT_EQ(seen.display_depth, 7u);
    ASSERT_TRUE(seen.spread.has_value());
    EXPECT_NEAR(*seen.spread, 0.05, 1e-12);
    EXPECT_EQ(seen.trade_tape.rows.size(), 1u);
    EXPECT_EQ(seen.price_history.size(), 1u);
    EXPECT_EQ(seen.total_volume, 1200.0);
    EXPECT_EQ(seen.vwap, 10.5);
    EXPECT_EQ(seen.limit_up, 11.0);
    EXPECT_EQ(seen.limit_down, 9.0);
    EXPECT_EQ(seen.contract, (ContractInfo{"Abat Inc", "Tech", "Software"}));
    EXPECT_TRUE(seen.l2_link.connected);
    EXPECT_TRUE(seen.luld_connected);
    EXPECT_TRUE(seen.luld_enabled);
    EXPECT_TRUE(seen.chart_enabled);
}

// A frame copies what the screen shows, no more: the trades that fit (the
// whole tape while paused, since a paused screen may grow), the price
// history while the chart is on.
TEST_F(FrameDataTest, CopiesTheTapeRowsThatFitAndTheHistoryTheChartDraws) {
    for (int i = 0; i < 350; ++i) {
        state_.trade_tape->lock()->push_back({"10:00:00", 10.0 + 0.01 * (i % 3), i, "X"});
        state_.price_history->lock()->push_back(10.0 + i);
    }
    struct Case {
        const char* name;
        std::size_t tape_room;
        bool paused;
        bool chart;
        std::size_t trades;
        std::size_t prices;
    };
    const Case cases[] = {
        {"room for 20 rows, chart off", 20, false, false, 20, 0},
        {"no room, chart on", 0, false, true, 0, PRICE_HISTORY_CAPACITY},
        {"paused", 20, true, true, TRADE_TAPE_CAPACITY, PRICE_HISTORY_CAPACITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memory_.tape_room = c.tape_room;
        memory_.view.paused = c.paused;
        state_.chart_enabled->store(c.chart);
        const FrameData seen = frame();
        ASSERT_EQ(seen.trade_tape.rows.size(), c.trades);
        if (c.trades > 0) {
            EXPECT_EQ(seen.trade_tape.rows.front().trade.size, 349);  // the newest first
            // Its direction against the trade before it, which is not copied.
            EXPECT_EQ(seen.trade_tape.rows.back().direction,
                      c.trades == 20 ? TradeDirection::Down : TradeDirection::Neutral);
        }
        ASSERT_EQ(seen.price_history.size(), c.prices);
        if (c.prices > 0) {
            EXPECT_EQ(seen.price_history.front(), 60.0);  // the oldest kept first
            EXPECT_EQ(seen.price_history.back(), 359.0);
        }
    }
}

// The large prints of the trade detail are measured against the whole tape,
// however few of its trades the frame copies.
TEST_F(FrameDataTest, TheTradeDetailTakesTheMedianOfTheWholeTape) {
    for (const std::int64_t size : {100, 100, 100, 5000}) {
        state_.trade_tape->lock()->push_back({"10:00:00", 10.0, size, "X"});
    }
    memory_.tape_room = 1;
    EXPECT_EQ(frame().trade_tape.median_size, 0);
    memory_.view.trade_detail = true;
    const FrameData seen = frame();
    EXPECT_EQ(seen.trade_tape.rows.size(), 1u);
    EXPECT_EQ(seen.trade_tape.median_size, 100);
}

}  // namespace
}  // namespace bookwatch

namespace bookwatch {
namespace {

// The L2 link's record reaches the frame with the rate of the last second.
TEST(FrameDataLink, CarriesTheLinksRecordAndItsRate) {
    using namespace std::chrono_literals;
    const SteadyTime t0 = SteadyTime(100h);
    const auto l2 = std::make_shared<FeedStatus>();
    LinkActivity* const activity = &l2->activity;
    std::atomic<bool>* const connected = &l2->connected;
    SharedState state = make_shared_state({.symbol = "ABAT", .l2_status = l2});
    FrameMemory memory;
    const auto link_at = [&](SteadyTime now) {
        const FrameData seen = read_frame(state, memory, now);
        EXPECT_EQ(seen.now, now);
        return seen.l2_link;
    };

    activity->note_failure("refused", t0 + 5s);
    LinkHealth link = link_at(t0);
    EXPECT_FALSE(link.connected);
    EXPECT_EQ(link.failure, "refused");
    EXPECT_EQ(link.retry_at, t0 + 5s);
    EXPECT_FALSE(link.last_data.has_value());

    activity->note_attempt();
    connected->store(true);
    activity->note_connected(t0 + 6s);
    for (int i = 0; i < 50; ++i) {
        activity->note_data(t0 + 6s + 10ms * i);
    }
    link = link_at(t0 + 7s);
    EXPECT_TRUE(link.connected);
    EXPECT_EQ(link.failure, "");
    EXPECT_FALSE(link.retry_at.has_value());
    EXPECT_EQ(link.last_data, t0 + 6s + 490ms);
    for (int i = 0; i < 30; ++i) {
        activity->note_data(t0 + 7s + 10ms * i);
    }
    // A second after the frame before: what came since.
    link = link_at(t0 + 8s);
    EXPECT_DOUBLE_EQ(link.rate, 30.0);
}

}  // namespace
}  // namespace bookwatch

namespace bookwatch {
namespace {

// The trader's view shapes the ladder alone: buckets are made from the whole
// side and counted against the depth, sizes run from the best level, and the
// statistics and the best prices stay the book's own.
TEST(FrameDataView, GroupsAndAddsUpTheLadderButNotTheStatistics) {
    SharedState state = make_shared_state({.symbol = "ABAT", .display_depth = 2});
    {
        auto book = state.book->lock();
        book->apply_update(bid(0, 10.04, 100));
        book->apply_update(bid(1, 10.03, 200));
        book->apply_update(bid(2, 10.01, 300));
        book->apply_update(bid(3, 9.99, 400));  // beyond the depth of 2 ungrouped
        book->apply_update(bid(4, 9.94, 800));  // a third bucket
        book->apply_update(ask(0, 10.06, 50));
    }
    FrameMemory memory;
    memory.view = ViewOptions{.cumulative = true, .grouping = 5};
    const FrameData seen = read_frame(state, memory, SteadyTime(std::chrono::hours(1)));
    const std::vector<PriceLevel>& bids = seen.bids;
    ASSERT_EQ(bids.size(), 2U);
    EXPECT_DOUBLE_EQ(bids[0].price, 10.00);
    EXPECT_EQ(bids[0].size, 600);
    EXPECT_DOUBLE_EQ(bids[1].price, 9.95);
    EXPECT_EQ(bids[1].size, 1000);  // 600 + 400
    EXPECT_EQ(seen.best_bid, 10.04);
    EXPECT_EQ(seen.view, memory.view);
    // Pressure from the two best levels as the book has them: 300 bid, 50 ask.
    EXPECT_DOUBLE_EQ(memory.last_stats.pressure, 300.0 / 50.0);
}

}  // namespace
}  // namespace bookwatch

namespace bookwatch {
namespace {

// Every field of two frames, the link's one by one.
void expect_same_frame(const FrameData& a, const FrameData& b) {
    EXPECT_EQ(a.symbol, b.symbol);
    EXPECT_EQ(a.book_has_rows, b.book_has_rows);
    EXPECT_EQ(a.display_depth, b.display_depth);
    EXPECT_EQ(a.update_count, b.update_count);
    EXPECT_EQ(a.spread, b.spread);
    EXPECT_EQ(a.best_bid, b.best_bid);
    EXPECT_EQ(a.best_ask, b.best_ask);
    EXPECT_EQ(a.bids, b.bids);
    EXPECT_EQ(a.asks, b.asks);
    EXPECT_EQ(a.stats, b.stats);
    EXPECT_EQ(a.trade_tape, b.trade_tape);
    EXPECT_EQ(a.total_volume, b.total_volume);
    EXPECT_EQ(a.vwap, b.vwap);
    EXPECT_EQ(a.limit_up, b.limit_up);
    EXPECT_EQ(a.limit_down, b.limit_down);
    EXPECT_EQ(a.contract, b.contract);
    EXPECT_EQ(a.luld_connected, b.luld_connected);
    EXPECT_EQ(a.luld_enabled, b.luld_enabled);
    EXPECT_EQ(a.chart_enabled, b.chart_enabled);
    EXPECT_EQ(a.price_history, b.price_history);
    EXPECT_EQ(a.l2_link.connected, b.l2_link.connected);
    EXPECT_EQ(a.l2_link.data_messages, b.l2_link.data_messages);
    EXPECT_EQ(a.l2_link.last_data, b.l2_link.last_data);
    EXPECT_EQ(a.l2_link.failure, b.l2_link.failure);
    EXPECT_EQ(a.l2_link.retry_at, b.l2_link.retry_at);
    EXPECT_EQ(a.l2_link.rate, b.l2_link.rate);
    EXPECT_EQ(a.now, b.now);
    EXPECT_EQ(a.view, b.view);
    EXPECT_EQ(a.recording, b.recording);
    EXPECT_EQ(a.replay, b.replay);
}

// A state with everything in it: a book of levels with several venues, a
// tape, the price history, the contract and the bands.
struct Reader {
    std::shared_ptr<FeedStatus> l2 = std::make_shared<FeedStatus>();
    SharedState state = make_shared_state({.symbol = "ABAT",
                                           .display_depth = 4,
                                           .luld_enabled = true,
                                           .chart_enabled = true,
                                           .l2_status = l2});
    FrameMemory memory;

    Reader() {
        l2->connected.store(true);
        state.luld_status->connected.store(true);
        state.contract->store(ContractInfo{"Abat Incorporated Holdings", "Technology", "Software"});
        state.total_volume->store(1200.0);
        state.limit_up->store(11.0);
        state.limit_down->store(9.0);
        auto book = state.book->lock();
        const char* const venues[] = {"NSDQ", "ARCA-LONG-VENUE-NAME", "EDGX"};
        std::int32_t position = 0;
        for (int level = 0; level < 5; ++level) {
            for (const char* venue : venues) {
                book->apply_update({position, DepthOperation::Insert, Side::Bid,
                                    10.00 - 0.01 * level, 100 + position, venue});
                book->apply_update({position, DepthOperation::Insert, Side::Ask,
                                    10.01 + 0.01 * level, 200 + position, venue});
                ++position;
            }
        }
        for (int i = 0; i < 30; ++i) {
            state.trade_tape->lock()->push_back({"10:00:" + std::to_string(10 + i),
                                                 10.0 + 0.01 * (i % 4), 100 + i,
                                                 i % 2 == 0 ? "NSDQ" : "A-VENUE-WITH-A-LONG-NAME"});
            state.price_history->lock()->push_back(10.0 + 0.01 * (i % 4));
        }
    }
};

// A frame read into the frame of the turn before holds what a frame read
// fresh holds: nothing of the earlier frame stays, whatever shrank, emptied
// or went away.
TEST(FrameDataReuse, AFrameReadOverTheLastEqualsOneReadFresh) {
    struct Transition {
        const char* name;
        std::function<void(Reader&)> change;
    };
    const Transition transitions[] = {
        {"nothing", [](Reader&) {}},
        {"contract present to absent", [](Reader& r) { r.state.contract->store(std::nullopt); }},
        {"another contract",
         [](Reader& r) {
             r.state.contract->store(ContractInfo{"B", "", ""});
         }},
        {"tape longer to shorter", [](Reader& r) { r.memory.tape_room = 3; }},
        {"trade detail on", [](Reader& r) { r.memory.view.trade_detail = true; }},
        {"chart on to off", [](Reader& r) { r.state.chart_enabled->store(false); }},
        {"fewer levels", [](Reader& r) { r.state.display_depth->store(2); }},
        {"fewer venues a level", [](Reader& r) { r.memory.venue_room = 1; }},
        {"venue rows off", [](Reader& r) { r.memory.view.venue_rows = false; }},
        {"grouped and cumulative",
         [](Reader& r) { r.memory.view = ViewOptions{.cumulative = true, .grouping = 5}; }},
        {"a side emptied",
         [](Reader& r) {
             auto book = r.state.book->lock();
             for (std::int32_t position = 0; position < 15; ++position) {
                 book->apply_update({position, DepthOperation::Delete, Side::Ask, 0.0, 0, ""});
             }
         }},
        {"a venue renamed shorter",
         [](Reader& r) {
             r.state.book->lock()->apply_update(
                 {1, DepthOperation::Update, Side::Bid, 10.00, 900, "X"});
         }},
        {"the link lost",
         [](Reader& r) {
             r.l2->connected.store(false);
             r.l2->activity.note_failure("connection refused by the remote end",
                                         SteadyTime(std::chrono::hours(2)));
         }},
        {"LULD off", [](Reader& r) { r.state.luld_status->enabled.store(false); }},
    };
    const SteadyTime t0 = SteadyTime(std::chrono::hours(1));
    for (const Transition& t : transitions) {
        SCOPED_TRACE(t.name);
        Reader reused;
        Reader fresh;
        FrameData frame;
        read_frame(reused.state, reused.memory, t0, frame);
        (void)read_frame(fresh.state, fresh.memory, t0);
        t.change(reused);
        t.change(fresh);
        read_frame(reused.state, reused.memory, t0 + STATS_INTERVAL, frame);
        expect_same_frame(frame, read_frame(fresh.state, fresh.memory, t0 + STATS_INTERVAL));
    }
}

}  // namespace
}  // namespace bookwatch
