#include "feed/wire/luld_wire.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace bookwatch {

void PrintTo(const LuldBands& b, std::ostream* os) {
    *os << "LuldBands{" << b.limit_up << ", " << b.limit_down << "}";
}
void PrintTo(const IgnoredMessage&, std::ostream* os) {
    *os << "Ignored";
}
inline void PrintTo(const PingMessage&, std::ostream* os) {
    *os << "Ping";
}

namespace {

LuldMessage decode(std::string_view text) {
    LuldDecoder decoder;
    return decoder.decode(text);
}

TEST(LuldDecoder, ReadsBandsFromData) {
    struct Case {
        std::string text;
        LuldMessage expected;
    };
    const Case cases[] = {
        {R"({"type":"Luld","data":{"limit_up":12.5,"limit_down":10.25}})", LuldBands{12.5, 10.25}},
        {R"({"data":{"limit_down":10.25,"limit_up":12.5,"symbol":"ABAT"},"type":"Luld"})",
         LuldBands{12.5, 10.25}},
        {R"({"type":"Luld","data":{"limit_up":12}})", LuldBands{12.0, 0.0}},
        {R"({"type":"Luld","data":{"limit_down":1e1}})", LuldBands{0.0, 10.0}},
        // Any number, as the nearest double, however it is written.
        {R"({"type":"Luld","data":{"limit_up":-0,"limit_down":9223372036854775808}})",
         LuldBands{0.0, 9223372036854775808.0}},
        {R"({"type":"Luld","data":{"limit_up":100000000000000000000,"limit_down":1E-2}})",
         LuldBands{1e20, 0.01}},
        // Whatever is not a number reads as 0.0.
        {R"({"type":"Luld","data":{"limit_up":"12.5","limit_down":null}})", LuldBands{0.0, 0.0}},
        {R"({"type":"Luld","data":{"limit_up":[12.5],"limit_down":{"v":1}}})", LuldBands{0.0, 0.0}},
        {R"({"type":"Luld","data":{"Limit_Up":12.5}})", LuldBands{0.0, 0.0}},
        // "data" is required but may be any value; not an object, it has no limits.
        {R"({"type":"Luld","data":7})", LuldBands{0.0, 0.0}},
        {R"({"type":"Luld","data":null})", LuldBands{0.0, 0.0}},
        {R"({"type":"Luld","data":[12.5,10.25]})", LuldBands{0.0, 0.0}},
        {R"({"type":"Luld","data":"limit_up"})", LuldBands{0.0, 0.0}},
        {R"({"type":"Luld","data":{}})", LuldBands{0.0, 0.0}},
        {R"({"type":"Luld"})", IgnoredMessage{}},
        {R"({"type":"Luld","limit_up":12.5,"limit_down":10.25})", IgnoredMessage{}},
        {R"({"type":"Luld","Data":{"limit_up":12.5}})", IgnoredMessage{}},
        // The first "data" counts.
        {R"({"type":"Luld","data":{"limit_up":1},"data":{"limit_up":2}})", LuldBands{1.0, 0.0}},
        {R"({"type":"Luld","data":{"limit_up":1,"limit_up":2}})", LuldBands{1.0, 0.0}},
        {R"({"type":"Luld","data":{"limit_up":"1","limit_up":2,"limit_down":3}})",
         LuldBands{0.0, 3.0}},
        {R"({"data":null,"data":{"limit_up":1},"type":"Luld"})", LuldBands{0.0, 0.0}},
        // Only the members of "data" itself.
        {R"({"type":"Luld","data":{"x":{"limit_up":1},"limit_down":2},"limit_up":3})",
         LuldBands{0.0, 2.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode(c.text), c.expected);
    }
}

TEST(LuldDecoder, AnswersPingAndIgnoresEverythingElse) {
    struct Case {
        std::string text;
        LuldMessage expected;
    };
    const Case cases[] = {
        {R"({"type":"Ping"})", PingMessage{}},
        {R"({"type":"Ping","data":{"limit_up":1}})", PingMessage{}},
        {R"({"type":"luld","data":{"limit_up":12.5}})", IgnoredMessage{}},
        {R"({"type":"LULD","data":{"limit_up":12.5}})", IgnoredMessage{}},
        {R"({"type":"ping"})", IgnoredMessage{}},
        {R"({"type":"Status","data":{}})", IgnoredMessage{}},
        {R"({"type":"depth","position":1,"operation":1,"side":"bid","price":2,"size":3})",
         IgnoredMessage{}},
        {R"({"data":{"limit_up":12.5}})", IgnoredMessage{}},
        {R"({"type":null,"data":{"limit_up":12.5}})", IgnoredMessage{}},
        {R"({"type":["Luld"],"data":{"limit_up":12.5}})", IgnoredMessage{}},
        {R"({"type":1,"type":"Luld","data":{"limit_up":12.5}})", IgnoredMessage{}},
        {R"({"type":"Ping","type":"Luld","data":{"limit_up":12.5}})", PingMessage{}},
        {R"([{"type":"Luld","data":{"limit_up":12.5}}])", IgnoredMessage{}},
        {R"("Ping")", IgnoredMessage{}},
        {"12.5", IgnoredMessage{}},
        {"", IgnoredMessage{}},
        {R"({"type":"Luld","data":{"limit_up":12.5})", IgnoredMessage{}},
        {R"({"type":"Luld","data":{"limit_up":12.5,}})", IgnoredMessage{}},
        {R"({"type":"Luld","data":{"limit_up":1e400}})", IgnoredMessage{}},
        {R"({"type":"Ping"} x)", IgnoredMessage{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode(c.text), c.expected);
    }
}

TEST(LuldDecoder, OneDecoderServesAStreamOfMessages) {
    LuldDecoder decoder;
    EXPECT_EQ(decoder.decode(R"({"type":"Luld","data":{"limit_up":12.5,"limit_down":10.25}})"),
              LuldMessage(LuldBands{12.5, 10.25}));
    EXPECT_EQ(decoder.decode(R"({"type":"Luld","data")"), LuldMessage{IgnoredMessage{}});
    EXPECT_EQ(decoder.decode(R"({"type":"Ping"})"), LuldMessage{PingMessage{}});
    EXPECT_EQ(decoder.decode(R"({"type":"Luld","data":{"limit_down":3}})"),
              LuldMessage(LuldBands{0.0, 3.0}));
}

}  // namespace
}  // namespace bookwatch
