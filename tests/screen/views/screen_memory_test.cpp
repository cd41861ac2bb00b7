// A screen drawn frame after frame into one buffer, each frame drawing only
// the panels whose inputs changed, ends as the same frame drawn whole into
// a fresh buffer: over every change a panel reads, resizes, popups, notices
// and the screen that is too small.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "screen/views/render_frame.hpp"
#include "screen_test_kit.hpp"
#include "support/buffer_test_kit.hpp"

namespace bookwatch {
namespace {

// At 120 columns the right column stands beside the ladder, so a frame of this size draws both; at
// 80 columns the ladder box takes the whole width.
constexpr Rect SCREEN{0, 0, 120, 40};

// The level's size is the sum of its venues' sizes, so the two agree: 1100 and 300 give 1400. No
// venues give a level of size 0.
PriceLevel level(double price, std::vector<Contributor> venues) {
    PriceLevel out{.contributors = std::move(venues), .price = price, .size = 0};
    for (const Contributor& venue : out.contributors) {
        out.size += venue.size;
    }
    return out;
}

// Everything on: a book with venue rows, contract, statistics, volume, LULD,
// a tape and the chart.
FrameData busy_frame() {
    // Starts from frame_of, whose optional parts are off and whose book is empty, and turns the
    // parts on one by one. Each transition below therefore has something on screen to change or
    // take away.
    FrameData frame = frame_of();
    frame.contract = ContractInfo{"Apple Inc", "Technology", "Computers"};
    TradeTape tape;
    for (int i = 0; i < 40; ++i) {
        // Prices step from 189.50 to 189.56 and start over, sizes from 100 to 300 in steps of 25.
        // Neighbouring trades thus differ in price, and the rows take both the up and the down
        // colour.
        const double price = 189.50 + 0.01 * (i % 7);
        tape.push_back({fmt::format("10:30:{:02}", i), price, 100 + 25 * (i % 9),
                        i % 2 == 0 ? "NSDQ" : "ARCA",
                        i % 3 == 0 ? Aggressor::Buyer : Aggressor::Seller});
        frame.price_history.push_back(price);
    }
    // Copied once the loop has filled the tape: all_trades takes the trades the tape holds at the
    // time of the call.
    frame.trade_tape = all_trades(tape);
    frame.book_has_rows = true;
    frame.display_depth = 5;
    frame.update_count = 48'213;
    // A fixed clock, not the real one: two draws of one frame must not differ because time passed
    // between them. It is set before the link below, whose last_data is reckoned from it.
    frame.now = SteadyTime(std::chrono::hours(1000));
    frame.l2_link = LinkHealth{
        .connected = true, .last_data = frame.now - std::chrono::milliseconds(200), .rate = 1912.0};
    frame.spread = 0.01;
    frame.best_bid = 189.55;
    frame.best_ask = 189.56;
    // Venue counts differ from level to level (2, 1, 2 here), and one ask venue below has an empty
    // name, so rows of unequal height are drawn over each other when levels move.
    frame.bids = {level(189.55, {{"DRCTEDGE", 1100}, {"NSDQ", 300}}),
                  level(189.54, {{"ARCA", 900}}), level(189.53, {{"BYX", 200}, {"IEX", 150}})};
    frame.asks = {level(189.56, {{"", 400}, {"BYX", 200}}), level(189.57, {{"NSDQ", 1800}}),
                  level(189.58, {{"ARCA", 750}})};
    frame.stats = StatsSnapshot{.z_score = 1.23, .pressure = 1.45, .upticks = 12, .downticks = 7};
    set_market_lines(frame);
    frame.chart_enabled = true;
    return frame;
}

// What one frame draws: its data (the live data too unless paused), the
// screen's size, the popup and the notice.
struct Shown {
    FrameData frame = busy_frame();
    // Empty unless paused. The draw then passes `frame` for the live data too, so a change to
    // `frame` alone reaches both.
    std::optional<FrameData> live;
    Rect area = SCREEN;
    UiMode mode = NormalMode{};
    std::string notice;
};

// `before` shapes the first frame and `after` the second, each starting from its own new busy
// frame. `after` isn't applied on top of `before`: "contract absent to present" removes the
// contract in `before` and leaves `after` as nothing.
struct Transition {
    const char* name;
    std::function<void(Shown&)> before;
    std::function<void(Shown&)> after;
};

// Leaves the busy frame as it is, for the side of a transition that needs no change.
void nothing(Shown&) {}

TEST(ScreenMemoryTest, AFrameDrawnOverTheLastEqualsTheSameFrameDrawnWhole) {
    // Where a panel can appear or vanish, both directions are listed. Vanishing must clear the
    // cells left in the buffer, while appearing must draw over what took the panel's place.
    const Transition transitions[] = {
        {"nothing changed", nothing, nothing},
        {"an update", nothing, [](Shown& s) { ++s.frame.update_count; }},
        {"a bid's size", nothing, [](Shown& s) { s.frame.bids[1].size = 5; }},
        {"a venue less", nothing, [](Shown& s) { s.frame.bids[0].contributors.pop_back(); }},
        {"a level less", nothing, [](Shown& s) { s.frame.asks.pop_back(); }},
        {"the best prices", nothing, [](Shown& s) { s.frame.best_ask = 189.60; }},
        {"no best prices", nothing,
         [](Shown& s) {
             s.frame.best_bid.reset();
             s.frame.best_ask.reset();
         }},
        {"a new best bid, the rows below moved down", nothing,
         [](Shown& s) {
             // The three old bids keep their contents but move down, so a comparison level by
             // level at the same index finds each of them changed.
             s.frame.bids.insert(s.frame.bids.begin(), level(189.56, {{"EDGX", 20'000}}));
         }},
        {"the statistics", nothing, [](Shown& s) { s.frame.stats.upticks = 13; }},
        {"the volume", nothing, [](Shown& s) { s.frame.total_volume = 0.0; }},
        {"the LULD bands", nothing, [](Shown& s) { s.frame.limit_up = 210.0; }},
        {"the LULD link", nothing, [](Shown& s) { s.frame.luld_connected = false; }},
        {"LULD off", nothing, [](Shown& s) { s.frame.luld_enabled = false; }},
        {"contract present to absent", nothing, [](Shown& s) { s.frame.contract.reset(); }},
        {"contract absent to present", [](Shown& s) { s.frame.contract.reset(); }, nothing},
        {"the L2 link lost", nothing, [](Shown& s) { s.frame.l2_link.connected = false; }},
        {"the badge's clock alone", nothing,
         [](Shown& s) {
             // last_data stays put, so its age grows from 0.2 to 40.2 seconds. No book, tape or
             // statistics input changes with it.
             s.frame.now += std::chrono::seconds(40);
             s.frame.l2_link.rate = 0.0;
         }},
        {"a new trade", nothing,
         [](Shown& s) {
             // The rows are newest first, so a new trade goes to the front and moves the others
             // down. It is put straight into the copied rows, and so must bring its own direction.
             s.frame.trade_tape.rows.insert(
                 s.frame.trade_tape.rows.begin(),
                 TapeRow{Trade{"10:31:00", 190.25, 700, "IEX"}, TradeDirection::Up});
         }},
        {"tape longer to shorter", nothing, [](Shown& s) { s.frame.trade_tape.rows.resize(3); }},
        {"tape shorter to longer", [](Shown& s) { s.frame.trade_tape.rows.resize(3); }, nothing},
        {"trade detail on", nothing, [](Shown& s) { s.frame.view.trade_detail = true; }},
        {"the price history", nothing, [](Shown& s) { s.frame.price_history.push_back(191.0); }},
        {"chart on to off", nothing, [](Shown& s) { s.frame.chart_enabled = false; }},
        {"chart off to on", [](Shown& s) { s.frame.chart_enabled = false; }, nothing},
        {"venue rows off", nothing, [](Shown& s) { s.frame.view.venue_rows = false; }},
        {"cumulative sizes", nothing, [](Shown& s) { s.frame.view.cumulative = true; }},
        {"replay on to off", [](Shown& s) { s.frame.replay = ReplayProgress{}; }, nothing},
        {"replay off to on", nothing, [](Shown& s) { s.frame.replay = ReplayProgress{}; }},
        {"another symbol", nothing, [](Shown& s) { s.frame.symbol = "MSFT"; }},
        {"paused, the live data moving on", [](Shown& s) { s.live = s.frame; },
         [](Shown& s) {
             // The paused frame is the same in both draws and only the live copy differs. What is
             // drawn from the live data must be drawn again though `frame` did not change.
             s.live = s.frame;
             s.live->l2_link.connected = false;
             s.live->luld_enabled = false;
         }},
        {"a larger screen", nothing,
         [](Shown& s) {
             s.area = Rect{0, 0, 200, 60};
         }},
        {"a smaller screen", nothing,
         [](Shown& s) {
             // At 80 columns there is no right column any more, so the layout changes along with
             // the size.
             s.area = Rect{0, 0, 80, 24};
         }},
        {"too small and back",
         [](Shown& s) {
             // Below the smallest main screen of 64 by 12, so the first draw shows only the line
             // that says so. The second must then draw every panel, though none had been drawn
             // into this buffer before.
             s.area = Rect{0, 0, 40, 10};
         },
         nothing},
        {"a popup opened", nothing, [](Shown& s) { s.mode = HelpMode{}; }},
        {"a popup closed", [](Shown& s) { s.mode = HelpMode{}; }, nothing},
        {"another popup", [](Shown& s) { s.mode = HelpMode{}; },
         [](Shown& s) { s.mode = SymbolEntryMode{"MS"}; }},
        {"a notice shown", nothing, [](Shown& s) { s.notice = " Settings not saved "; }},
        {"a notice gone", [](Shown& s) { s.notice = " Settings not saved "; }, nothing},
    };
    for (const Transition& t : transitions) {
        SCOPED_TRACE(t.name);
        Shown before;
        t.before(before);
        Shown after;
        t.after(after);

        // One memory goes with one buffer: it tells the next draw what that buffer already shows.
        // `reused` and `whole` therefore have a memory each.
        ScreenMemory memory;
        Buffer reused(before.area);
        const auto draw = [&](Buffer& buffer, const Shown& s, ScreenMemory& into) {
            render_frame(buffer, s.area, s.frame, s.live ? *s.live : s.frame, s.mode, s.notice,
                         into);
        };
        draw(reused, before, memory);
        // The buffer is resized but the memory is kept, so the second draw has to find out from
        // the area that its earlier cells no longer count.
        if (reused.area() != after.area) {
            reused.resize(after.area);
        }
        draw(reused, after, memory);

        Buffer whole(after.area);
        ScreenMemory fresh;
        draw(whole, after, fresh);
        // Whole buffers are compared, so a leftover cell outside the changed panel shows as well.
        EXPECT_EQ(reused, whole);
        // The same frame again draws nothing new.
        draw(reused, after, memory);
        EXPECT_EQ(reused, whole);
    }
}

// The memory's copy of a ladder that grew shorter and then longer again
// takes its levels back from spares: each frame of such a run, drawn over
// the one before, is the frame drawn whole.
TEST(ScreenMemoryTest, ALadderThatShrinksAndGrowsAgainIsDrawnAsItIs) {
    // The steps add up, as one frame is carried through all of them. The bids go from 3 levels to
    // 1 and back to 3, the asks from 3 to none and then to 1.
    const std::function<void(FrameData&)> steps[] = {
        [](FrameData& f) { f.bids.resize(1); },
        [](FrameData& f) { f.asks.clear(); },
        [](FrameData& f) {
            // The level that comes back third has three venues where the dropped one had two, and
            // the ask added next has none. A spare reused with its old venues would show up in
            // both.
            f.bids.push_back(level(189.40, {{"IEX", 5}}));
            f.bids.push_back(level(189.39, {{"MEMX", 6}, {"NSDQ", 7}, {"EDGX", 8}}));
        },
        [](FrameData& f) { f.asks.push_back(level(189.70, {})); },
        [](FrameData& f) { f.bids[1].contributors.clear(); },
    };
    Shown shown;
    ScreenMemory memory;
    Buffer reused(SCREEN);
    // Fills the memory with the full ladder, three levels a side, before the first step shrinks
    // it.
    render_frame(reused, SCREEN, shown.frame, shown.frame, shown.mode, "", memory);
    int step = 0;
    for (const auto& change : steps) {
        SCOPED_TRACE("step " + std::to_string(++step));
        change(shown.frame);
        render_frame(reused, SCREEN, shown.frame, shown.frame, shown.mode, "", memory);
        Buffer whole(SCREEN);
        ScreenMemory fresh;
        render_frame(whole, SCREEN, shown.frame, shown.frame, shown.mode, "", fresh);
        EXPECT_EQ(reused, whole);
        // The copy is compared as well as the cells: a stale venue in it need not show on this
        // frame, but would spoil the comparison with the next one.
        EXPECT_TRUE(memory.shown.bids == shown.frame.bids);
        EXPECT_TRUE(memory.shown.asks == shown.frame.asks);
    }
}

}  // namespace
}  // namespace bookwatch
