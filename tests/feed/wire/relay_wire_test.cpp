/*
 * Feeds tables of JSON text to RelayDecoder and compares the returned variant with an expected
 * record; the text helpers for subscribing, logging, widening integers and answering pings are
 * checked the same way. Text that cannot be read comes back as Undecodable, while valid JSON of no
 * recognised kind comes back as UnknownMessage. The decode helper gives a case its own decoder,
 * and the streaming, buffer and stream-of-messages tests reuse one to show that nothing carries
 * over. The snapshot table runs twice, decoded whole and taken entry by entry. The PrintTo
 * overloads stay outside the unnamed namespace so that GoogleTest's argument-dependent lookup
 * finds them.
 */
#include "feed/wire/relay_wire.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "feed/wire/message_budget.hpp"

namespace bookwatch {

// Readable failure messages for the decoded records.
void PrintTo(const DepthUpdate& u, std::ostream* os) {
    *os << "DepthUpdate{pos " << u.position << ", op " << static_cast<int>(u.operation) << ", side "
        << static_cast<int>(u.side) << ", price " << u.price << ", size " << u.size << ", exch '"
        << u.exchange << "'}";
}
// The quotes around the strings make leading and trailing spaces visible, which matters because
// the time is compared exactly as received, for example ' 1709285400 '.
void PrintTo(const Trade& t, std::ostream* os) {
    *os << "Trade{time '" << t.time << "', price " << t.price << ", size " << t.size << ", exch '"
        << t.exchange << "'}";
}
// Both values are doubles and are written with the stream's default precision of six significant
// digits, so 1234567 shows as 1.23457e+06. Two values that differ further down can print alike in
// a failed comparison.
void PrintTo(const RtVolume& v, std::ostream* os) {
    *os << "RtVolume{" << v.total_volume << ", " << v.vwap << "}";
}
void PrintTo(const ContractInfo& c, std::ostream* os) {
    *os << "ContractInfo{'" << c.long_name << "', '" << c.industry << "', '" << c.category << "'}";
}
// The tag alone identifies this record, so the parameter stays unnamed. Without an overload
// GoogleTest would fall back to dumping the object's raw bytes.
inline void PrintTo(const PingMessage&, std::ostream* os) {
    *os << "Ping";
}
void PrintTo(const StatusMessage&, std::ostream* os) {
    *os << "Status";
}
void PrintTo(const UnknownMessage&, std::ostream* os) {
    *os << "Unknown";
}
void PrintTo(const Undecodable&, std::ostream* os) {
    *os << "Undecodable";
}

namespace {

// Limits used as expected results of narrowing and range checks. The 32-bit pair appears where a
// position wraps: 2147483648 becomes I32_MIN and -2147483649 becomes I32_MAX.
constexpr auto I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr auto I32_MAX = std::numeric_limits<std::int32_t>::max();
// The 64-bit pair marks the last sizes that are accepted; one step beyond either end makes the
// message undecodable.
constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();

// Decodes one text with a decoder that lives only for this call, so a case cannot be influenced by
// buffers or a pending snapshot from the case before. The result is compared after the decoder is
// gone, so it must not depend on the decoder's storage.
RelayMessage decode(std::string_view text) {
    RelayDecoder decoder;
    return decoder.decode(text);
}

// Builds an expected record in one line. The exchange defaults to empty because that is what a
// message without a usable exchange decodes to.
DepthUpdate depth(std::int32_t position, DepthOperation operation, Side side, double price,
                  std::int64_t size, std::string exchange = "") {
    // The braces fill the members by position, so this order has to match the member order of
    // DepthUpdate. Price and size are both numbers, and swapping them would be easy to overlook.
    return {position, operation, side, price, size, std::move(exchange)};
}

// A valid depth message whose member `key` holds the JSON text `value`.
std::string depth_message_with(std::string_view key, std::string_view value) {
    // The defaults differ from zero where a number is expected, so a field that was silently left
    // at zero would not look like a successful read of the untouched message.
    static constexpr std::pair<std::string_view, std::string_view> VALID[] = {{"position", "4"},
                                                                              {"operation", "1"},
                                                                              {"side", R"("bid")"},
                                                                              {"price", "2.5"},
                                                                              {"size", "300"}};
    // The type comes first and is not in the table, so every member that follows can be added with
    // a leading comma.
    std::string text = R"({"type":"depth")";
    // Writes the five members in table order and swaps in the given text for the matching key.
    // With key "price" and value "1e2" the result is
    // {"type":"depth","position":4,"operation":1,"side":"bid","price":1e2,"size":300}.
    for (const auto& [k, v] : VALID) {
        // The value goes in unquoted and unescaped, so a caller testing a string must pass its
        // quotes too. A key that is not in the table changes nothing, and the plain valid message
        // comes back.
        text += ",\"" + std::string(k) + "\":" + std::string(k == key ? value : v);
    }
    return text + "}";
}

// Covers the rules for the message as a whole: which members are required, that their order is
// free, that names match exactly, and that a repeated name counts by its first occurrence. The
// tests after this one take the value rules field by field.
TEST(RelayDecoder, DecodesDepth) {
    // The text is a std::string and the expected value is the variant itself, so one table can mix
    // messages that decode with messages that are dropped.
    struct Case {
        std::string text;
        RelayMessage expected;
    };
    const auto ins = DepthOperation::Insert;
    const auto upd = DepthOperation::Update;
    const auto del = DepthOperation::Delete;
    // Two rules combine in the later cases. With "side":"ask" first, "side":"bid" later and "type"
    // last, the result is Side::Ask: members standing before the type are still found, and the
    // earliest one wins. With "size":"3" first and "size":3 later the message is dropped, because
    // the decoder must not search on for an occurrence of the right type.
    const Case cases[] = {
        {R"({"type":"depth","position":3,"operation":0,"side":"ask","price":101.25,"size":300,)"
         R"("exchange":"ARCA"})",
         depth(3, ins, Side::Ask, 101.25, 300, "ARCA")},
        {R"({"exchange":"NSDQ","size":1,"price":2,"side":"bid","operation":2,"position":0,)"
         R"("type":"depth"})",
         depth(0, del, Side::Bid, 2.0, 1, "NSDQ")},
        // Whitespace anywhere JSON allows it.
        {" \t\r\n{ \"type\" : \"depth\" ,\n \"position\" : 1 , \"operation\" : 1 , \"side\" : "
         "\"bid\" , \"price\" : 2 , \"size\" : 3 }\n",
         depth(1, upd, Side::Bid, 2.0, 3)},
        // Members the kind does not read are ignored, whatever they hold.
        {R"({"type":"depth","position":1,"operation":1,"side":"bid","price":2,"size":3,)"
         R"("extra":[1,{"x":null}],"time":5,"bids":[]})",
         depth(1, upd, Side::Bid, 2.0, 3)},
        // Keys are matched after unescaping.
        {R"({"\u0074ype":"depth","posit\u0069on":1,"operation":1,"side":"bid","price":2,)"
         R"("size":3})",
         depth(1, upd, Side::Bid, 2.0, 3)},
        // A member named twice counts by its first occurrence.
        {R"({"type":"depth","position":1,"operation":1,"side":"bid","price":2,"size":3,)"
         R"("price":9,"side":"ask"})",
         depth(1, upd, Side::Bid, 2.0, 3)},
        {R"({"type":"depth","position":1,"operation":1,"side":"bid","price":2,"size":3,)"
         R"("type":"trade"})",
         depth(1, upd, Side::Bid, 2.0, 3)},
        // Required members missing.
        {R"({"type":"depth","operation":1,"side":"bid","price":2,"size":3})", Undecodable{}},
        {R"({"type":"depth","position":1,"side":"bid","price":2,"size":3})", Undecodable{}},
        {R"({"type":"depth","position":1,"operation":1,"price":2,"size":3})", Undecodable{}},
        {R"({"type":"depth","position":1,"operation":1,"side":"bid","size":3})", Undecodable{}},
        {R"({"type":"depth","position":1,"operation":1,"side":"bid","price":2})", Undecodable{}},
        {R"({"type":"depth"})", Undecodable{}},
        // The first occurrence counts even when only a later one has the member's type, and
        // wherever the members stand.
        {R"({"type":"depth","position":1,"operation":1,"side":"bid","price":"2","size":3,)"
         R"("price":2})",
         Undecodable{}},
        {R"({"size":"3","type":"depth","position":1,"operation":1,"side":"bid","price":2,)"
         R"("size":3})",
         Undecodable{}},
        {R"({"side":"ask","x":0,"position":1,"operation":1,"side":"bid","price":2,"size":3,)"
         R"("type":"depth"})",
         depth(1, upd, Side::Ask, 2.0, 3)},
        // Only the message's own members: the same names inside another member are not read.
        {R"({"extra":{"position":9,"side":"ask"},"type":"depth","position":1,"operation":1,)"
         R"("side":"bid","price":2,"size":3})",
         depth(1, upd, Side::Bid, 2.0, 3)},
        {R"({"type":"depth","extra":{"position":1},"operation":1,"side":"bid","price":2,"size":3})",
         Undecodable{}},
        // Member names are exact.
        {R"({"type":"depth","Position":1,"operation":1,"side":"bid","price":2,"size":3})",
         Undecodable{}},
        {R"({"type":"depth","position":1,"operation":1,"side":"bid","price":2,"sizes":3})",
         Undecodable{}},
        {R"({"type":"depth","position":1,"operation":1,"side":"bid","pric":2,"size":3})",
         Undecodable{}},
        {R"({"type":"depth","position":1,"operation":1,"side\u0000":"bid","price":2,"size":3})",
         Undecodable{}},
        {R"({"type":"depth","position":1,"operatio":1,"side":"bid","price":2,"size":3})",
         Undecodable{}},
        // A name of another kind in the place of a required one.
        {R"({"type":"depth","position":1,"operation":1,"time":"bid","price":2,"size":3})",
         Undecodable{}},
    };
    for (const auto& c : cases) {
        // The trace adds the input text to a failure message, which otherwise would name only the
        // shared line inside the loop.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode(c.text), c.expected);
    }
}

// An integer must first fit a signed 64-bit value, and only then is it cut to 32 bits. So
// 4294967297, which is 2^32 + 1, gives position 1, while 9223372036854775808 is rejected instead
// of wrapping.
TEST(RelayDecoder, DepthPositionIsAnIntegerNarrowedToItsLow32Bits) {
    struct Case {
        std::string value;
        std::optional<std::int32_t> position;  // nullopt: the message is dropped
    };
    // The spelling decides as well as the value: 5.0 and 1e2 are whole numbers but are not written
    // as integers, so they drop the message. At the extremes, 9223372036854775807 has its low 32
    // bits all set and gives -1, and -9223372036854775808 has them all clear and gives 0.
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"-1", -1},
        {"4294967297", 1},
        {"4294967296", 0},
        {"2147483647", I32_MAX},
        {"2147483648", I32_MIN},
        {"-2147483649", I32_MAX},
        {"9223372036854775807", -1},
        {"-9223372036854775808", 0},
        // Beyond the signed 64-bit range, or not written as an integer: not an integer.
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"123456789012345678901234567890", std::nullopt},
        {"5.0", std::nullopt},
        {"-0.0", std::nullopt},
        {"1e2", std::nullopt},
        {"1E2", std::nullopt},
        {"0e0", std::nullopt},
        {R"("1")", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"value":1})", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string text = depth_message_with("position", c.value);
        SCOPED_TRACE(text);
        const RelayMessage message = decode(text);
        // A case without an expected position must lose the whole message, not just this field.
        // The continue keeps the dereference of c.position below from running on an empty
        // optional.
        if (!c.position) {
            EXPECT_EQ(message, RelayMessage{Undecodable{}});
            continue;
        }
        // This has to be an ASSERT: it leaves the test when another alternative is held, where
        // std::get would throw. The remaining cases are then not run.
        ASSERT_TRUE(std::holds_alternative<DepthUpdate>(message));
        EXPECT_EQ(std::get<DepthUpdate>(message).position, *c.position);
    }
}

// After the same integer check as for the position, the low 32 bits choose the operation: 0 is
// Insert, 2 is Delete, and any other value tried here, such as 3, 7 or -1, is Update. An
// unfamiliar number therefore does not drop the message.
TEST(RelayDecoder, DepthOperationMapsItsLow32Bits) {
    struct Case {
        std::string value;
        std::optional<DepthOperation> operation;  // nullopt: the message is dropped
    };
    // The wide values show that the narrowing happens before the mapping. 4294967298 is 2^32 + 2,
    // so its low bits are 2 and it means Delete; -4294967294 is -2^32 + 2 and means Delete as
    // well. Mapping the full 64-bit value would turn both into Update.
    const Case cases[] = {
        {"0", DepthOperation::Insert},
        {"1", DepthOperation::Update},
        {"2", DepthOperation::Delete},
        {"3", DepthOperation::Update},
        {"7", DepthOperation::Update},
        {"-1", DepthOperation::Update},
        {"-3", DepthOperation::Update},
        {"-0", DepthOperation::Insert},
        {"4294967296", DepthOperation::Insert},
        {"4294967298", DepthOperation::Delete},
        {"-4294967296", DepthOperation::Insert},
        {"-4294967294", DepthOperation::Delete},
        {"4294967297", DepthOperation::Update},
        {"1.0", std::nullopt},
        {"0.0", std::nullopt},
        {"2e0", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {R"("2")", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string text = depth_message_with("operation", c.value);
        SCOPED_TRACE(text);
        const RelayMessage message = decode(text);
        // An operation that is not an integer, such as 1.0 or "2", drops the message; the Update
        // fallback applies to integers alone.
        if (!c.operation) {
            EXPECT_EQ(message, RelayMessage{Undecodable{}});
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<DepthUpdate>(message));
        EXPECT_EQ(std::get<DepthUpdate>(message).operation, *c.operation);
    }
}

TEST(RelayDecoder, DepthSideIsBidOnlyForExactlyBid) {
    struct Case {
        std::string value;
        std::optional<Side> side;  // nullopt: the message is dropped
    };
    const Case cases[] = {
        {R"("bid")", Side::Bid},       {R"("b\u0069d")", Side::Bid}, {R"("ask")", Side::Ask},
        {R"("Bid")", Side::Ask},       {R"("BID")", Side::Ask},      {R"("")", Side::Ask},
        {R"(" bid")", Side::Ask},      {R"("bid ")", Side::Ask},     {R"("bids")", Side::Ask},
        {R"("bid\u0000")", Side::Ask}, {R"("sell")", Side::Ask},     {"0", std::nullopt},
        {"1", std::nullopt},           {"null", std::nullopt},       {"true", std::nullopt},
        {R"(["bid"])", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string text = depth_message_with("side", c.value);
        SCOPED_TRACE(text);
        const RelayMessage message = decode(text);
        if (!c.side) {
            EXPECT_EQ(message, RelayMessage{Undecodable{}});
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<DepthUpdate>(message));
        EXPECT_EQ(std::get<DepthUpdate>(message).side, *c.side);
    }
}

// Unlike position and size, the price may be written as an integer, a fraction or with an
// exponent, and an integer may be longer than 64 bits. A quoted number is still a string and drops
// the message.
TEST(RelayDecoder, DepthPriceIsAnyNumberAsADouble) {
    struct Case {
        std::string value;
        std::optional<double> price;  // nullopt: the message is dropped
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; it lies halfway between two
    // doubles and rounds to the even one, 9007199254740992. 1e-400 is too small for a double and
    // becomes zero, while 1e400 is too large and fails the message.
    const Case cases[] = {
        {"100", 100.0},
        {"100.5", 100.5},
        {"1e2", 100.0},
        {"1E+2", 100.0},
        {"-1.5e-3", -0.0015},
        {"-0", 0.0},
        {"-0.0", 0.0},
        {"1e-400", 0.0},
        // Integers convert to the nearest double, however long.
        {"9007199254740993", 9007199254740992.0},
        {"9223372036854775807", 9223372036854775807.0},
        {"9223372036854775808", 9223372036854775808.0},
        {"18446744073709551616", 18446744073709551616.0},
        {"-9223372036854775809", -9223372036854775809.0},
        {"-100000000000000000000", -1e20},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        // Beyond the double range the message cannot be read at all.
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {R"("101")", std::nullopt},
        {"null", std::nullopt},
        {"false", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string text = depth_message_with("price", c.value);
        SCOPED_TRACE(text);
        const RelayMessage message = decode(text);
        if (!c.price) {
            EXPECT_EQ(message, RelayMessage{Undecodable{}});
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<DepthUpdate>(message));
        // This is an exact comparison, with no tolerance, so a decoder that rounded the last bit
        // differently would fail. It does not tell -0.0 from 0.0, since the two compare equal.
        EXPECT_EQ(std::get<DepthUpdate>(message).price, *c.price);
    }
}

// The size uses the same integer rule as the position but keeps all 64 bits. Negative sizes pass
// through unchanged, and 100.0 is refused because it is written with a fraction.
TEST(RelayDecoder, DepthSizeIsASigned64BitInteger) {
    struct Case {
        std::string value;
        std::optional<std::int64_t> size;  // nullopt: the message is dropped
    };
    const Case cases[] = {
        {"300", 300},
        {"-0", 0},
        {"-5", -5},
        {"4294967297", 4294967297},  // not narrowed
        {"9223372036854775807", I64_MAX},
        {"-9223372036854775808", I64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"100.5", std::nullopt},
        {"100.0", std::nullopt},
        {"1e2", std::nullopt},
        {R"("100")", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string text = depth_message_with("size", c.value);
        SCOPED_TRACE(text);
        const RelayMessage message = decode(text);
        if (!c.size) {
            EXPECT_EQ(message, RelayMessage{Undecodable{}});
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<DepthUpdate>(message));
        EXPECT_EQ(std::get<DepthUpdate>(message).size, *c.size);
    }
}

// The exchange is optional, so a missing or ill-typed one leaves the field empty and the rest of
// the record intact. None of these cases ends in Undecodable.
TEST(RelayDecoder, DepthExchangeIsEmptyUnlessAString) {
    struct Case {
        // Holds its own leading comma, so that an empty string appends nothing and leaves valid
        // JSON.
        std::string member;  // appended to a valid depth message
        std::string exchange;
    };
    const Case cases[] = {
        {"", ""},
        {R"(,"exchange":null)", ""},
        {R"(,"exchange":7)", ""},
        {R"(,"exchange":["ARCA"])", ""},
        {R"(,"exchange":"")", ""},
        {R"(,"exchange":"ARCA")", "ARCA"},
        {R"(,"exchange":" ARCA ")", " ARCA "},
        {R"(,"exchange":"\u00e9")", "\xc3\xa9"},
        {R"(,"exchange":"é")", "\xc3\xa9"},
        {R"(,"exchange":"\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"(,"exchange":"a\"b\\c\/d\n")", "a\"b\\c/d\n"},
        {R"(,"exchange":"a\u0000b")", std::string("a\0b", 3)},
        {R"(,"exchange":null,"exchange":"ARCA")", ""},
        {R"(,"exchange":"ARCA","exchange":"NSDQ")", "ARCA"},
    };
    for (const auto& c : cases) {
        const std::string text =
            R"({"type":"depth","position":1,"operation":1,"side":"bid","price":2,"size":3)" +
            c.member + "}";
        SCOPED_TRACE(text);
        EXPECT_EQ(decode(text),
                  RelayMessage{depth(1, DepthOperation::Update, Side::Bid, 2.0, 3, c.exchange)});
    }
}

// Time, price and size are required, and exchange follows the optional rule seen for depth
// messages. The time must be a JSON string, though it may be empty; a numeric 1709285400 drops the
// message, and no attempt is made to interpret the text.
TEST(RelayDecoder, DecodesTrade) {
    struct Case {
        std::string text;
        RelayMessage expected;
    };
    const Case cases[] = {
        {R"({"type":"trade","time":"2024-03-01 09:30:00.123","price":4.5,"size":100,)"
         R"("exchange":"ARCA"})",
         Trade{"2024-03-01 09:30:00.123", 4.5, 100, "ARCA"}},
        // The time is kept exactly as received.
        {R"({"type":"trade","time":" 1709285400 ","price":100,"size":-1})",
         Trade{" 1709285400 ", 100.0, -1, ""}},
        {R"({"type":"trade","time":"","price":1e2,"size":0,"exchange":null})",
         Trade{"", 100.0, 0, ""}},
        {R"({"type":"trade","time":"t","price":1,"size":2,"exchange":5})", Trade{"t", 1.0, 2, ""}},
        {R"({"type":"trade","time":"t","price":100000000000000000000,"size":2})",
         Trade{"t", 1e20, 2, ""}},
        {R"({"type":"trade","time":1709285400,"price":1,"size":2})", Undecodable{}},
        {R"({"type":"trade","time":null,"price":1,"size":2})", Undecodable{}},
        {R"({"type":"trade","price":1,"size":2})", Undecodable{}},
        {R"({"type":"trade","time":"t","price":"1","size":2})", Undecodable{}},
        {R"({"type":"trade","time":"t","size":2})", Undecodable{}},
        {R"({"type":"trade","time":"t","price":1,"size":100.5})", Undecodable{}},
        {R"({"type":"trade","time":"t","price":1,"size":2.0})", Undecodable{}},
        {R"({"type":"trade","time":"t","price":1,"size":9223372036854775808})", Undecodable{}},
        {R"({"type":"trade","time":"t","price":1})", Undecodable{}},
        {R"({"type":"trade","time":"t","price":1,"size":2,"time":5})", Trade{"t", 1.0, 2, ""}},
        {R"({"type":"trade","time":5,"price":1,"size":2,"time":"t"})", Undecodable{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode(c.text), c.expected);
    }
}

// Both members are required and are read as doubles, so the total volume may exceed the signed
// 64-bit range that limits a depth size. In the last case the first "vwap" is null and hides the
// valid one after the type.
TEST(RelayDecoder, DecodesRtVolume) {
    struct Case {
        std::string text;
        RelayMessage expected;
    };
    const Case cases[] = {
        {R"({"type":"rt_volume","total_volume":1234567,"vwap":4.5678})",
         RtVolume{1234567.0, 4.5678}},
        {R"({"type":"rt_volume","vwap":0.5,"total_volume":1.5e6})", RtVolume{1.5e6, 0.5}},
        {R"({"type":"rt_volume","total_volume":18446744073709551615,"vwap":-0})",
         RtVolume{18446744073709551615.0, 0.0}},
        {R"({"type":"rt_volume","total_volume":1})", Undecodable{}},
        {R"({"type":"rt_volume","vwap":1})", Undecodable{}},
        {R"({"type":"rt_volume","total_volume":"1","vwap":1})", Undecodable{}},
        {R"({"type":"rt_volume","total_volume":1,"vwap":null})", Undecodable{}},
        {R"({"vwap":null,"type":"rt_volume","total_volume":1,"vwap":1})", Undecodable{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode(c.text), c.expected);
    }
}

// All three strings are required, but an empty string counts as present. Missing, null and numeric
// values each drop the message, in contrast to the optional exchange of the other kinds.
TEST(RelayDecoder, DecodesContractInfo) {
    struct Case {
        std::string text;
        RelayMessage expected;
    };
    const Case cases[] = {
        {R"({"type":"contract_info","long_name":"AMERICAN BATTERY TECHNOLOGY","industry":)"
         R"("Industrial","category":"Environmental Control"})",
         ContractInfo{"AMERICAN BATTERY TECHNOLOGY", "Industrial", "Environmental Control"}},
        {R"({"type":"contract_info","long_name":"","industry":"","category":""})",
         ContractInfo{"", "", ""}},
        {R"({"type":"contract_info","long_name":"Soci\u00e9t\u00e9 \"G\u00e9n\u00e9rale\"",)"
         R"("industry":"Financial","category":"Banks"})",
         ContractInfo{"Soci\xc3\xa9t\xc3\xa9 \"G\xc3\xa9n\xc3\xa9rale\"", "Financial", "Banks"}},
        {R"({"type":"contract_info","industry":"I","category":"C"})", Undecodable{}},
        {R"({"type":"contract_info","long_name":"N","category":"C"})", Undecodable{}},
        {R"({"type":"contract_info","long_name":"N","industry":"I"})", Undecodable{}},
        {R"({"type":"contract_info","long_name":"N","industry":"I","category":null})",
         Undecodable{}},
        {R"({"type":"contract_info","long_name":1,"industry":"I","category":"C"})", Undecodable{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode(c.text), c.expected);
    }
}

// Pairs a snapshot message with the entries it must expand to. Both the whole decode and the
// streaming test read these cases, which holds the two ways of decoding to the same result.
struct SnapshotCase {
    std::string text;
    Snapshot expected;
};

// Entries are far more forgiving than depth messages: a missing or ill-typed member takes its
// default instead of dropping anything. The defaults are position 0, price 0, size 0, an empty
// exchange and the side of the array that holds the entry.
std::vector<SnapshotCase> snapshot_cases() {
    const auto ins = DepthOperation::Insert;
    const auto bid = Side::Bid;
    const auto ask = Side::Ask;
    // In the ill-typed case the first ask has position 4294967297, which narrows to 1, while its
    // price "1", size 100.5 and exchange 5 all fall back, giving depth(1, ins, ask, 0.0, 0). An
    // entry's own side string can override its array, so a bid entry with "side":"ask" yields an
    // Ask but keeps its place among the bids.
    return {
        // Bids first, then asks, each in its own order, whatever the member order.
        {R"({"type":"snapshot","asks":[{"position":0,"price":10.5,"size":7,"exchange":"X"},)"
         R"({"position":1,"price":10.6,"size":8}],)"
         R"("bids":[{"position":0,"price":10.4,"size":5},{"position":1,"price":10.3,"size":6}]})",
         {depth(0, ins, bid, 10.4, 5), depth(1, ins, bid, 10.3, 6),
          depth(0, ins, ask, 10.5, 7, "X"), depth(1, ins, ask, 10.6, 8)}},
        // Two bids and no asks: exactly two bid inserts.
        {R"({"type":"snapshot","bids":[{"position":0,"price":1,"size":1},)"
         R"({"position":1,"price":0.9,"size":2}]})",
         {depth(0, ins, bid, 1.0, 1), depth(1, ins, bid, 0.9, 2)}},
        // Defaults: an empty object in each array.
        {R"({"type":"snapshot","bids":[{}],"asks":[{}]})",
         {depth(0, ins, bid, 0.0, 0), depth(0, ins, ask, 0.0, 0)}},
        // Elements that are not objects have no members, so they take every default.
        {R"({"type":"snapshot","bids":[null,7,"bid",[{"price":1}]],"asks":[true]})",
         {depth(0, ins, bid, 0.0, 0), depth(0, ins, bid, 0.0, 0), depth(0, ins, bid, 0.0, 0),
          depth(0, ins, bid, 0.0, 0), depth(0, ins, ask, 0.0, 0)}},
        // An explicit side string is read by the depth rule; anything else takes the default.
        {R"({"type":"snapshot","bids":[{"side":"ask"},{"side":"Bid"},{"side":5},{"side":null}],)"
         R"("asks":[{"side":"bid"},{"side":""},{"side":0}]})",
         {depth(0, ins, ask, 0.0, 0), depth(0, ins, ask, 0.0, 0), depth(0, ins, bid, 0.0, 0),
          depth(0, ins, bid, 0.0, 0), depth(0, ins, bid, 0.0, 0), depth(0, ins, ask, 0.0, 0),
          depth(0, ins, ask, 0.0, 0)}},
        // "operation" is ignored: always Insert.
        {R"({"type":"snapshot","bids":[{"operation":2},{"operation":1}]})",
         {depth(0, ins, bid, 0.0, 0), depth(0, ins, bid, 0.0, 0)}},
        // Ill-typed members fall back to their defaults one by one.
        {R"({"type":"snapshot","asks":[{"position":4294967297,"price":"1","size":100.5,)"
         R"("exchange":5},{"position":1.0,"price":100,"size":9223372036854775808,)"
         R"("exchange":"\u00e9"},{"position":-0,"price":18446744073709551616,"size":-0}]})",
         {depth(1, ins, ask, 0.0, 0), depth(0, ins, ask, 100.0, 0, "\xc3\xa9"),
          depth(0, ins, ask, 18446744073709551616.0, 0)}},
        // A missing or non-array key contributes nothing; the other key is still expanded.
        {R"({"type":"snapshot","bids":{"position":1},"asks":[{"position":2}]})",
         {depth(2, ins, ask, 0.0, 0)}},
        {R"({"type":"snapshot","bids":[{"position":3}],"asks":null})", {depth(3, ins, bid, 0, 0)}},
        {R"({"type":"snapshot","bids":"[]","asks":[]})", {}},
        {R"({"type":"snapshot"})", {}},
        // The first "bids" counts, even when it holds no array.
        {R"({"type":"snapshot","bids":[{"position":1}],"bids":[{"position":2}]})",
         {depth(1, ins, bid, 0.0, 0)}},
        {R"({"type":"snapshot","bids":null,"asks":[],"bids":[{"position":2}]})", {}},
        // Within an entry too, and only the entry's own members are read.
        {R"({"type":"snapshot","asks":[{"price":"1","size":5,"side":"bid","price":2,"size":6,)"
         R"("side":"ask","position":{"position":3}}]})",
         {depth(0, ins, bid, 0.0, 5)}},
    };
}

// An empty expected list still means a Snapshot with no entries, not UnknownMessage or
// Undecodable. A snapshot without usable arrays is therefore a valid message.
TEST(RelayDecoder, ExpandsSnapshots) {
    for (const auto& c : snapshot_cases()) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode(c.text), RelayMessage{c.expected});
    }
}

// Calls must come in this order: decode_streaming recognises the message and returns an empty
// Snapshot, then next_snapshot_entry is called until it gives nullopt. One decoder serves all
// cases, so an entry left over from one case would show up in the next.
TEST(RelayDecoder, StreamsSnapshotEntriesOneAtATime) {
    RelayDecoder decoder;
    for (const auto& c : snapshot_cases()) {
        SCOPED_TRACE(c.text);
        // The snapshot comes without its entries; they follow one by one, then nothing.
        ASSERT_EQ(decoder.decode_streaming(c.text), RelayMessage{Snapshot{}});
        Snapshot taken;
        // The loop ends at the first empty optional. An entry made up entirely of defaults is
        // still a filled optional, so it does not stop the loop early.
        while (auto entry = decoder.next_snapshot_entry()) {
            taken.push_back(std::move(*entry));
        }
        EXPECT_EQ(taken, c.expected);
        // Asking again after the end must keep giving nothing, rather than starting over or
        // reading past the last entry.
        EXPECT_EQ(decoder.next_snapshot_entry(), std::nullopt);
    }
}

// Entries are read from the message the decoder currently holds, so any further decode, even a
// failed one, and giving the buffers back must end the snapshot in progress.
TEST(RelayDecoder, ASnapshotInProgressEndsWithTheNextMessage) {
    // Two entries are needed: one is taken before the interruption and one is still waiting. With
    // a single entry the final nullopt would prove nothing.
    const std::string snapshot = R"({"type":"snapshot","bids":[{"position":1},{"position":2}]})";
    struct Case {
        std::string name;
        // The interrupting call. It takes the decoder by reference because it must act on the very
        // object whose snapshot is half read.
        std::function<void(RelayDecoder&)> then;
    };
    const Case cases[] = {
        {"a Ping", [](RelayDecoder& d) { d.decode_streaming(R"({"type":"Ping"})"); }},
        {"a message that is not JSON", [](RelayDecoder& d) { d.decode_streaming("{"); }},
        {"a whole decode", [](RelayDecoder& d) { d.decode(R"({"type":"Ping"})"); }},
        {"giving the buffers back", [](RelayDecoder& d) { d.release_large_buffers(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder for each case, so every interruption meets a snapshot with exactly one
        // entry taken.
        RelayDecoder decoder;
        ASSERT_EQ(decoder.decode_streaming(snapshot), RelayMessage{Snapshot{}});
        ASSERT_EQ(decoder.next_snapshot_entry(),
                  std::optional(depth(1, DepthOperation::Insert, Side::Bid, 0.0, 0)));
        c.then(decoder);
        EXPECT_EQ(decoder.next_snapshot_entry(), std::nullopt);
    }
    // Nothing to take after a message of another kind either.
    RelayDecoder decoder;
    // Asking before anything has been decoded is allowed and gives nothing.
    EXPECT_EQ(decoder.next_snapshot_entry(), std::nullopt);
    decoder.decode_streaming(R"({"type":"trade","time":"t","price":1,"size":2})");
    EXPECT_EQ(decoder.next_snapshot_entry(), std::nullopt);
}

// The limit is inclusive: a message of exactly KEPT_MESSAGE_BYTES leaves the buffers in place, and
// one more byte makes release_large_buffers give them back and return true.
TEST(RelayDecoder, GivesBuffersBackOnlyAfterALargeMessage) {
    // Whitespace is valid JSON padding: a Ping of any size.
    const auto ping_of_size = [](std::size_t size) {
        std::string text = R"({"type":"Ping"})";
        // Pads just after the opening brace, where JSON allows spaces. The bare text is 15 bytes,
        // so a size of 20 inserts 5 spaces. The size must be at least 15, or the unsigned
        // subtraction would wrap to a huge count.
        text.insert(1, size - text.size(), ' ');
        return text;
    };
    RelayDecoder decoder;
    EXPECT_EQ(decoder.decode(ping_of_size(KEPT_MESSAGE_BYTES)), RelayMessage{PingMessage{}});
    EXPECT_FALSE(decoder.release_large_buffers());
    EXPECT_EQ(decoder.decode(ping_of_size(KEPT_MESSAGE_BYTES + 1)), RelayMessage{PingMessage{}});
    EXPECT_TRUE(decoder.release_large_buffers());
    // The second call returns false because the first already gave the large buffers back; the
    // result reports what this call did, not what the last message was.
    EXPECT_FALSE(decoder.release_large_buffers());
    // The decoder works on with its new, small buffers.
    EXPECT_EQ(decoder.decode(R"({"type":"trade","time":"t","price":1,"size":2})"),
              RelayMessage(Trade{"t", 1.0, 2, ""}));
    // A short message after the release must not count as large, so the earlier big message is no
    // longer remembered.
    EXPECT_FALSE(decoder.release_large_buffers());
}

// Separates two outcomes that are easy to confuse. Valid JSON without a recognised string "type",
// even a bare 42 or null, is UnknownMessage; text that is not one complete JSON value is
// Undecodable.
TEST(RelayDecoder, SortsMessagesByKind) {
    struct Case {
        std::string text;
        RelayMessage expected;
    };
    // The whole text must be valid, not just the type: a well-formed Ping with a trailing comma, a
    // second document or an invalid UTF-8 byte is Undecodable. The last case gives its length as
    // 16 to keep the NUL after the 15 characters of the message, and that extra byte is enough to
    // reject it.
    const Case cases[] = {
        {R"({"type":"Ping"})", PingMessage{}},
        {R"({"type":"Ping","time":"now","n":100000000000000000000})", PingMessage{}},
        {R"({"type":"Status","message":"subscribed","symbol":"ABAT"})", StatusMessage{}},
        {R"({"type":"Status"})", StatusMessage{}},
        // Kinds are matched exactly and case-sensitively.
        {R"({"type":"ping"})", UnknownMessage{}},
        {R"({"type":"PING"})", UnknownMessage{}},
        {R"({"type":"status"})", UnknownMessage{}},
        {R"({"type":"Depth","position":1,"operation":1,"side":"bid","price":2,"size":3})",
         UnknownMessage{}},
        {R"({"type":"depth ","position":1,"operation":1,"side":"bid","price":2,"size":3})",
         UnknownMessage{}},
        {R"({"type":"Snapshot","bids":[]})", UnknownMessage{}},
        {R"({"type":"rt-volume","total_volume":1,"vwap":1})", UnknownMessage{}},
        {R"({"type":"contract"})", UnknownMessage{}},
        {R"({"type":""})", UnknownMessage{}},
        {R"({"type":"Ping\u0000"})", UnknownMessage{}},
        // Missing or non-string "type".
        {R"({})", UnknownMessage{}},
        {R"({"kind":"Ping"})", UnknownMessage{}},
        {R"({"Type":"Ping"})", UnknownMessage{}},
        {R"({"type":null})", UnknownMessage{}},
        {R"({"type":1})", UnknownMessage{}},
        {R"({"type":["Ping"]})", UnknownMessage{}},
        {R"({"type":{"type":"Ping"}})", UnknownMessage{}},
        {R"({"type":1,"type":"Ping"})", UnknownMessage{}},
        {R"({"x":{"type":"Ping"}})", UnknownMessage{}},
        {R"({"time":"Ping"})", UnknownMessage{}},
        {R"({"types":"Ping"})", UnknownMessage{}},
        {R"({"":"Ping"})", UnknownMessage{}},
        // Valid JSON that is not an object has no "type".
        {R"([{"type":"Ping"}])", UnknownMessage{}},
        {R"("Ping")", UnknownMessage{}},
        {"42", UnknownMessage{}},
        {"null", UnknownMessage{}},
        {" true ", UnknownMessage{}},
        // Not JSON at all.
        {"", Undecodable{}},
        {" \n", Undecodable{}},
        {"Ping", Undecodable{}},
        {R"({"type":"Ping")", Undecodable{}},
        {R"({"type":"Ping"}})", Undecodable{}},
        {R"({"type":"Ping"} {"type":"Ping"})", Undecodable{}},
        {R"({"type":"Ping",})", Undecodable{}},
        {R"({'type':'Ping'})", Undecodable{}},
        {R"({type:"Ping"})", Undecodable{}},
        {R"({"type":"Ping","n":NaN})", Undecodable{}},
        {R"({"type":"Ping","n":01})", Undecodable{}},
        {R"({"type":"Ping","n":1.})", Undecodable{}},
        {R"({"type":"Ping","n":1e400})", Undecodable{}},
        {R"({"type":"Ping","s":"\ud800"})", Undecodable{}},
        {R"({"type":"Ping","s":"\x"})", Undecodable{}},
        {"{\"type\":\"Ping\",\"s\":\"a\nb\"}", Undecodable{}},
        {"{\"type\":\"Ping\",\"s\":\"\xff\"}", Undecodable{}},
        {std::string("{\"type\":\"Ping\"}\0", 16), Undecodable{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode(c.text), c.expected);
    }
}

// A number such as 100000000000000000000 does not fit 64 bits, yet it must not cost the whole
// message when it stands in an ignored member or in a price. Where an integer is required, as for
// a trade's size, it still drops the message.
TEST(RelayDecoder, IntegersTooLongFor64BitsDoNotSpoilTheMessage) {
    struct Case {
        std::string text;
        RelayMessage expected;
    };
    // In the first trade the time holds an escaped quote, then the digits, then an escaped
    // backslash, and only after that the closing quote. Losing track of the escapes would change
    // digits inside the string or miss the price that follows. The price itself decodes to 1e20.
    const Case cases[] = {
        {R"({"type":"Status","volume":100000000000000000000})", StatusMessage{}},
        {R"({"type":"other","volume":[-100000000000000000000]})", UnknownMessage{}},
        // Strings, even ones that look like numbers or hold escaped quotes, are left alone.
        {R"({"type":"trade","time":"a\"100000000000000000000\\","price":100000000000000000000,)"
         R"("size":1})",
         Trade{R"(a"100000000000000000000\)", 1e20, 1, ""}},
        {R"({"type":"trade","time":"100000000000000000000","price":1,"size":1,)"
         R"("exchange":"-100000000000000000000"})",
         Trade{"100000000000000000000", 1.0, 1, "-100000000000000000000"}},
        // Still not an integer.
        {R"({"type":"trade","time":"t","price":1,"size":100000000000000000000})", Undecodable{}},
        // Malformed text stays malformed.
        {R"({"type":"Status","volume":100000000000000000000,})", Undecodable{}},
        {R"({"type":"Status","volume":0100000000000000000000})", Undecodable{}},
        {R"({"type":"Status","volume":100000000000000000000 1})", Undecodable{}},
        {R"({"type":"Status","volume":100000000000000000000,"n":1e400})", Undecodable{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode(c.text), c.expected);
    }
}

// Adding .0 turns an integer into a number that parses as a double. The limits are the unsigned
// 64-bit maximum and the signed 64-bit minimum: 18446744073709551615 and -9223372036854775808 stay
// as they are, and one step beyond either gets the suffix.
TEST(WidenLongIntegers, AppendsAFractionToIntegersBeyond64BitsOnly) {
    struct Case {
        std::string text;
        // nullopt means that nothing had to be widened and the given text can be used unchanged;
        // otherwise this is the complete rewritten text.
        std::optional<std::string> expected;
    };
    // Digits alone do not decide. A leading zero, a plus sign or a double minus leaves the number
    // untouched, because adding a fraction must not be confused with repairing the text. The
    // digits after e in 1e100000000000000000000 belong to an exponent and are skipped too.
    const Case cases[] = {
        {R"({"a":1,"b":-2})", std::nullopt},
        {R"([18446744073709551615,-9223372036854775808])", std::nullopt},
        {R"([18446744073709551616,-9223372036854775809])",
         R"([18446744073709551616.0,-9223372036854775809.0])"},
        {R"({"a":99999999999999999999 })", R"({"a":99999999999999999999.0 })"},
        {"100000000000000000000", "100000000000000000000.0"},
        // Numbers with a fraction or an exponent already parse as doubles.
        {R"([100000000000000000000.5,100000000000000000000e1,1e100000000000000000000])",
         std::nullopt},
        // Not JSON integers: left for the parser to reject.
        {R"([0100000000000000000000,+100000000000000000000,--100000000000000000000])",
         std::nullopt},
        // Nothing inside strings, escaped quotes included.
        {R"(["100000000000000000000","\"100000000000000000000\\",100000000000000000000])",
         R"(["100000000000000000000","\"100000000000000000000\\",100000000000000000000.0])"},
        {R"("unterminated 100000000000000000000)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(widen_long_integers(c.text), c.expected);
    }
}

// Runs one decoder through successes and failures in turn. Every result must depend on the current
// text alone, whatever length or outcome came before it.
TEST(RelayDecoder, OneDecoderServesAStreamOfMessages) {
    // The parser's buffers are reused: a long message, then failures, then short messages.
    std::string long_snapshot = R"({"type":"snapshot","bids":[)";
    Snapshot expected;
    // Builds the message and its expected entries side by side, with the position equal to the
    // index. That makes a lost, repeated or reordered entry visible in the comparison.
    for (int i = 0; i < 500; ++i) {
        // The comma goes before each entry but the first, since JSON allows none after the last.
        // Wrapping the literal in std::string makes the additions join strings.
        long_snapshot += (i ? "," : "") + std::string(R"({"position":)") + std::to_string(i) +
                         R"(,"price":1.5,"size":2,"exchange":"VENUE"})";
        expected.push_back(depth(i, DepthOperation::Insert, Side::Bid, 1.5, 2, "VENUE"));
    }
    long_snapshot += "]}";

    RelayDecoder decoder;
    EXPECT_EQ(decoder.decode(long_snapshot), RelayMessage{expected});
    // Places a message with an overlong integer directly after the long snapshot, so this special
    // path also runs with reused buffers.
    EXPECT_EQ(decoder.decode(R"({"type":"Status","n":100000000000000000000})"),
              RelayMessage{StatusMessage{}});
    // Two failures in a row, one cut-off text and one empty, must leave the decoder able to read
    // the trade that follows.
    EXPECT_EQ(decoder.decode(R"({"type":)"), RelayMessage{Undecodable{}});
    EXPECT_EQ(decoder.decode(""), RelayMessage{Undecodable{}});
    EXPECT_EQ(decoder.decode(R"({"type":"trade","time":"t","price":1,"size":2})"),
              RelayMessage(Trade{"t", 1.0, 2, ""}));
    // A message that is a prefix of the previous one must not read the previous one's tail.
    EXPECT_EQ(decoder.decode(R"({"type":"trade","time":"t","price":1,"size":2)"),
              RelayMessage{Undecodable{}});
    EXPECT_EQ(decoder.decode(R"({"type":"Ping"})"), RelayMessage{PingMessage{}});

    // Moving a used decoder must carry over a working state. The moved-from object is not touched
    // again.
    RelayDecoder moved = std::move(decoder);
    EXPECT_EQ(moved.decode(R"({"type":"Ping"})"), RelayMessage{PingMessage{}});
}

// Quotes, backslashes and control characters must be escaped, or the symbol could end its string
// early or make the JSON invalid. Nothing else about the symbol is altered: case, spaces and the
// empty symbol go through as given.
TEST(SubscribeText, IsCompactWithTheSymbolEscaped) {
    struct Case {
        std::string symbol;
        std::string expected;
    };
    const Case cases[] = {
        {"ABAT", R"({"action":"subscribe","symbol":"ABAT"})"},
        {"", R"({"action":"subscribe","symbol":""})"},
        {"BRK.B", R"({"action":"subscribe","symbol":"BRK.B"})"},
        {"brk b/1", R"({"action":"subscribe","symbol":"brk b/1"})"},
        {"A\"B\\C", R"({"action":"subscribe","symbol":"A\"B\\C"})"},
        {"\b\f\n\r\t", R"({"action":"subscribe","symbol":"\b\f\n\r\t"})"},
        {std::string("\0\x01\x1f", 3), R"({"action":"subscribe","symbol":"\u0000\u0001\u001f"})"},
        {"\x1a\x7f", "{\"action\":\"subscribe\",\"symbol\":\"\\u001a\x7f\"}"},
        {"\xc3\xa9", "{\"action\":\"subscribe\",\"symbol\":\"\xc3\xa9\"}"},
    };
    for (const auto& c : cases) {
        // Traces the expected text, in which control characters appear escaped; the symbol itself
        // may hold a NUL or other unprintable bytes.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(subscribe_text(c.symbol), c.expected);
    }
}

// Complements the fixed table with a round trip: whatever escape is chosen, a real JSON parser
// must recover the same bytes.
TEST(SubscribeText, EveryAsciiCharacterReadsBackAsItself) {
    std::string symbol;
    // Stops before 0x80 because a lone byte from there on is not valid UTF-8, and simdjson would
    // reject the text. The NUL at the start is appended as an ordinary character.
    for (int c = 0; c < 0x80; ++c) {
        symbol += static_cast<char>(c);
    }
    const std::string text = subscribe_text(symbol);
    // The parser has to outlive message, action and read_back, which all refer to memory that it
    // owns.
    simdjson::dom::parser parser;
    simdjson::dom::object message;
    // ASSERT, not EXPECT: after a failed parse the object would not refer to a document, and the
    // lookups below would be meaningless.
    ASSERT_EQ(parser.parse(text).get(message), simdjson::SUCCESS) << text;
    std::string_view action;
    std::string_view read_back;
    ASSERT_EQ(message["action"].get_string().get(action), simdjson::SUCCESS);
    ASSERT_EQ(message["symbol"].get_string().get(read_back), simdjson::SUCCESS);
    EXPECT_EQ(action, "subscribe");
    // The string_view carries its length, so the comparison covers all 128 characters even though
    // the first one is NUL.
    EXPECT_EQ(read_back, symbol);
    // Exactly two members, so no character of the symbol has broken out of its string and added
    // another.
    EXPECT_EQ(message.size(), 2u);
}

// A text up to the limit is returned whole. A longer one is cut at the limit, or up to three bytes
// earlier so that no UTF-8 character is split, and is followed by the full original length in
// bytes.
TEST(LoggableMessage, CutsLongMessagesOnACharacterBoundaryAndGivesTheirLength) {
    // The expected texts below spell out 4096 and the counts around it, so changing
    // MAX_LOGGED_MESSAGE_BYTES means recalculating them.
    const std::string x4096(MAX_LOGGED_MESSAGE_BYTES, 'x');
    const std::string e_acute = "\xc3\xa9";
    const std::string g_clef = "\xf0\x9d\x84\x9e";  // four bytes
    struct Case {
        std::string name;
        std::string text;
        std::string expected;
    };
    // With 4095 x's, the two-byte character would fill bytes 4095 and 4096, counted from zero, and
    // straddle the cut, so it is left out. The reported length is still 4095 + 2 + 4 = 4101. With
    // 4094 x's it ends exactly at the limit and stays. The last case has nothing but continuation
    // bytes, so the search for a boundary gives up after three steps, at 4093.
    const Case cases[] = {
        {"empty", "", ""},
        {"short", R"({"type":"Status"})", R"({"type":"Status"})"},
        {"exactly 4096 bytes: whole", x4096, x4096},
        {"one byte more", x4096 + "y", x4096 + "... (4097 bytes)"},
        {"100 000 bytes", std::string(100000, 's'), std::string(4096, 's') + "... (100000 bytes)"},
        {"a two-byte character across the cut", std::string(4095, 'x') + e_acute + "tail",
         std::string(4095, 'x') + "... (4101 bytes)"},
        {"a two-byte character just before the cut", std::string(4094, 'x') + e_acute + "tail",
         std::string(4094, 'x') + e_acute + "... (4100 bytes)"},
        {"a four-byte character ending after the cut", std::string(4093, 'x') + g_clef + "tail",
         std::string(4093, 'x') + "... (4101 bytes)"},
        {"a four-byte character ending at the cut", std::string(4092, 'x') + g_clef + "tail",
         std::string(4092, 'x') + g_clef + "... (4100 bytes)"},
        {"not UTF-8: cut at most three bytes early", std::string(5000, '\x80'),
         std::string(4093, '\x80') + "... (5000 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loggable_message(c.text), c.expected);
    }
}

// Pins the reply byte for byte, including the absence of spaces, so an accidental edit of the
// constant fails here.
TEST(PongText, IsExact) {
    EXPECT_EQ(PONG_TEXT, R"({"action":"pong"})");
}

}  // namespace
}  // namespace bookwatch
