/*
 * Passes the simulator's outgoing messages through RelayDecoder and LuldDecoder, so that writer
 * and reader are held to one format, and compares some texts byte for byte too, since a round trip
 * alone would pass if both sides shared a mistake. Client messages go the other way, from text to
 * a request, a pong or an ignored text with its reason. The last tests drive a LuldSession by
 * hand: subscribing fills its symbols, and a tick_luld call stands for one second, so nothing
 * waits on a clock.
 */
#include "apps/bookwatch-sim/sim_wire.hpp"

#include <gtest/gtest.h>

#include <string>

#include "apps/bookwatch-sim/luld_session.hpp"
#include "apps/bookwatch-sim/symbol_profile.hpp"
#include "feed/wire/luld_wire.hpp"
#include "feed/wire/relay_wire.hpp"

namespace bookwatch {
namespace {

// Texts the simulator might carry that JSON must escape.
const std::string AWKWARD[] = {"",          "plain",       "say \"hi\"", "back\\slash",
                               "tab\there", "line\nbreak", "\x01\x1f",   "Ärger & Söhne €",
                               "</script>"};

// One decoder reads all the messages, so state left behind by one would show in the next.
TEST(SimWire, EveryKindDecodesToWhatWasSent) {
    RelayDecoder decoder;
    for (const std::string& text : AWKWARD) {
        SCOPED_TRACE(text);
        const DepthUpdate depth{19, DepthOperation::Delete, Side::Ask, 400.99, 1, text};
        EXPECT_EQ(std::get<DepthUpdate>(decoder.decode(relay_text(depth))), depth);
        const DepthUpdate insert{0, DepthOperation::Insert, Side::Bid, 20.0, 123456, text};
        EXPECT_EQ(std::get<DepthUpdate>(decoder.decode(relay_text(insert))), insert);
        const Trade trade{"09:30:01", 20.01, 37, text};
        EXPECT_EQ(std::get<Trade>(decoder.decode(relay_text(trade))), trade);
        // The suffixes keep the three fields different even when the text is empty, so two swapped
        // fields would fail the comparison.
        const ContractInfo info{text, text + "1", text + "2"};
        EXPECT_EQ(std::get<ContractInfo>(decoder.decode(relay_text(info))), info);
        // Only the kind is checked here: the awkward symbol must not break the message, but its
        // text is not compared.
        EXPECT_TRUE(std::holds_alternative<StatusMessage>(
            decoder.decode(relay_text(StatusNote{text, "streaming"}))));
    }
    // The second value has 17 significant digits, so a writer that printed fewer would be noticed.
    const RtVolume volume{1234500.0, 20.123456789012345};
    EXPECT_EQ(std::get<RtVolume>(decoder.decode(relay_text(volume))), volume);
    EXPECT_TRUE(std::holds_alternative<PingMessage>(decoder.decode(relay_text(PingMessage{}))));
    // Holds both sides in one list, a gap from position 0 to 3 and an empty exchange.
    const Snapshot snapshot{{0, DepthOperation::Insert, Side::Bid, 10.5, 100, "ARCA"},
                            {3, DepthOperation::Insert, Side::Bid, 10.49, 7, ""},
                            {0, DepthOperation::Insert, Side::Ask, 10.51, 300, "IEX"}};
    EXPECT_EQ(std::get<Snapshot>(decoder.decode(relay_text(snapshot))), snapshot);
    // std::get throws if the decoder picked another kind, so an empty snapshot must still arrive
    // as a snapshot.
    EXPECT_EQ(std::get<Snapshot>(decoder.decode(relay_text(Snapshot{}))), Snapshot{});
}

// What a reader of the raw messages sees: the relay's member names, integers
// without a fraction, prices as short decimals.
TEST(SimWire, TextsLookLikeTheRelays) {
    EXPECT_EQ(
        relay_text(DepthUpdate{3, DepthOperation::Update, Side::Bid, 20.15, 300, "ARCA"}),
        R"({"type":"depth","position":3,"operation":1,"side":"bid","price":20.15,"size":300,"exchange":"ARCA"})");
    // A whole price keeps its ".0" while the size, an integer, has none.
    EXPECT_EQ(relay_text(Trade{"09:30:05", 20.0, 100, "NSDQ"}),
              R"({"type":"trade","time":"09:30:05","price":20.0,"size":100,"exchange":"NSDQ"})");
    EXPECT_EQ(relay_text(RtVolume{500.0, 20.1}),
              R"({"type":"rt_volume","total_volume":500.0,"vwap":20.1})");
    EXPECT_EQ(relay_text(PingMessage{}), R"({"type":"Ping"})");
    EXPECT_EQ(relay_text(StatusNote{"ABAT", "subscribed"}),
              R"({"type":"Status","symbol":"ABAT","status":"subscribed"})");
    EXPECT_EQ(luld_text(LuldNote{"ABAT", {21.5, 19.45}}),
              R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":21.5,"limit_down":19.45}})");
    EXPECT_EQ(luld_text(PingMessage{}), R"({"type":"Ping"})");
}

TEST(SimWire, ClientMessages) {
    struct Case {
        std::string text;
        ClientMessage expected;
    };
    // The action is judged before the symbol: a text with a symbol but no action reports "no
    // action". A value of the wrong type counts as absent, names are matched by exact case, and an
    // action with a space is quoted in the reason.
    const Case cases[] = {
        {subscribe_text("ABAT"), SubscribeRequest{"ABAT"}},
        {subscribe_text("BRK \"B\"\\"), SubscribeRequest{"BRK \"B\"\\"}},
        {subscribe_text("ÄPFEL"), SubscribeRequest{"ÄPFEL"}},
        {R"({"symbol":"X","action":"subscribe","extra":[1]})", SubscribeRequest{"X"}},
        {std::string(PONG_TEXT), PongReply{}},
        {"not json", IgnoredText{"not JSON"}},
        {R"({"action":"subscribe")", IgnoredText{"not JSON"}},
        {"[1,2]", IgnoredText{"not a JSON object"}},
        {R"("subscribe")", IgnoredText{"not a JSON object"}},
        {R"({"symbol":"X"})", IgnoredText{"no action"}},
        {R"({"action":1})", IgnoredText{"no action"}},
        {R"({"action":"unsubscribe","symbol":"X"})", IgnoredText{"unknown action unsubscribe"}},
        {R"({"action":"Subscribe","symbol":"X"})", IgnoredText{"unknown action Subscribe"}},
        {R"({"action":"a b"})", IgnoredText{R"(unknown action "a b")"}},
        {R"({"action":"subscribe"})", IgnoredText{"subscribe without a symbol"}},
        {R"({"action":"subscribe","symbol":""})", IgnoredText{"subscribe without a symbol"}},
        {R"({"action":"subscribe","symbol":5})", IgnoredText{"subscribe without a symbol"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_client_message(c.text), c.expected);
    }
}

// Empty text and text with spaces, control characters or non-ASCII letters is put in quotes, with
// line breaks and tabs escaped. A quote mark alone does not call for quoting, so q" stays bare.
TEST(SimWire, EventTextKeepsOneLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"ABAT", "ABAT"},      {"BRK.B", "BRK.B"}, {"", R"("")"},  {"A B", R"("A B")"},
        {"a\nb", R"("a\nb")"}, {"Ä", "\"Ä\""},     {"q\"", "q\""}, {"x\ty", R"("x\ty")"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(event_text(text), shown) << text;
    }
}

TEST(LuldSession, BandsDecodeAroundTheStartPrice) {
    LuldDecoder decoder;
    for (const std::string symbol : {"ABAT", "X", "NVDA"}) {
        SCOPED_TRACE(symbol);
        const LuldBands bands = luld_bands_for(symbol);
        const double start = tick_price(start_price_ticks(symbol));
        // The tolerance is just over half a cent, which leaves room for a band rounded to the
        // nearest cent.
        EXPECT_NEAR(bands.limit_up, start * 1.05, 0.006);
        EXPECT_NEAR(bands.limit_down, start * 0.95, 0.006);
        const LuldMessage decoded = decoder.decode(luld_text(LuldNote{symbol, bands}));
        ASSERT_TRUE(std::holds_alternative<LuldBands>(decoded));
        EXPECT_EQ(std::get<LuldBands>(decoded), bands);
    }
}

TEST(LuldSession, BandsEverySecondAndPingEveryFifth) {
    LuldSession session;
    // Without symbols a tick sends nothing, and it must not count towards the five before a ping
    // either: otherwise the first ping below would fall on second 4.
    EXPECT_TRUE(tick_luld(session).empty());
    // Subscribing answers with the bands at once, before any tick.
    const auto opening = subscribe_luld(session, "ABAT");
    ASSERT_TRUE(opening);
    ASSERT_EQ(opening->size(), 1u);
    EXPECT_EQ(std::get<LuldNote>(opening->front()).bands, luld_bands_for("ABAT"));
    ASSERT_TRUE(subscribe_luld(session, "X"));
    // A repeated symbol is accepted again but not added, so two symbols remain.
    ASSERT_TRUE(subscribe_luld(session, "ABAT"));
    EXPECT_EQ(session.symbols.size(), 2u);
    LuldDecoder decoder;
    int pings = 0;
    for (int second = 1; second <= 10; ++second) {
        const auto out = tick_luld(session);
        const bool ping_due = second % 5 == 0;
        // Two symbols give two band notes, and every fifth second adds a ping: 2, 2, 2, 2, 3, and
        // the same again.
        ASSERT_EQ(out.size(), ping_due ? 3u : 2u) << second;
        for (const LuldSimMessage& message : out) {
            const LuldMessage decoded = decoder.decode(luld_text(message));
            pings += std::holds_alternative<PingMessage>(decoded) ? 1 : 0;
            EXPECT_FALSE(std::holds_alternative<IgnoredMessage>(decoded));
        }
    }
    EXPECT_EQ(pings, 2);
}

}  // namespace
}  // namespace bookwatch
