/*
 * Feeds terminal input bytes to a KeyDecoder and compares the KeyEvents that come out with the
 * expected ones. In the table tests run() decodes each entry twice, whole and one byte at a time,
 * with a flush after the last byte, so the result may not depend on how the input was split. The
 * last two tests drive a decoder directly, to look at pending() and at the state flush() leaves. A
 * new decoder serves each decoded input, so nothing carries over between cases.
 */
#include "screen/toolkit/key_decoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace bookwatch {

// Readable failure messages for keys.
void PrintTo(const KeyEvent& key, std::ostream* out) {
    // Indexed by the numeric value of the KeyCode, so the names must stand in the order of the
    // enumerators. A code beyond the last name would read past the array.
    static constexpr const char* CODES[] = {"Char",    "Enter",     "Esc",  "Tab",
                                            "BackTab", "Backspace", "Up",   "Down",
                                            "PageUp",  "PageDown",  "Other"};
    *out << CODES[static_cast<int>(key.code)];
    // The stream keeps its number base, so std::dec has to follow, or later numbers in the same
    // message would come out in hex.
    if (key.code == KeyCode::Char) {
        *out << " '" << key.text << "' U+" << std::hex << static_cast<std::uint32_t>(key.ch)
             << std::dec;
    }
    *out << (key.ctrl ? " ctrl" : "") << (key.alt ? " alt" : "") << (key.shift ? " shift" : "");
}

namespace {

using Keys = std::vector<KeyEvent>;

// Shift is derived from the character, and for ASCII capitals only: 'Q' is expected with shift,
// '+' and 'é' without.
KeyEvent ch(char32_t c, std::string text) {
    KeyEvent key{KeyCode::Char, c, std::move(text), false, false, false};
    key.shift = c >= U'A' && c <= U'Z';
    return key;
}
// For ASCII only: a byte from 0x80 up is no UTF-8 text by itself, and where char is signed it
// would become a huge code point.
KeyEvent ch(char c) {
    return ch(static_cast<char32_t>(c), std::string(1, c));
}
// Character and text stay those of the plain letter: byte 0x03 is expected as 'c' with text "c"
// and ctrl set. A capital would also carry shift.
KeyEvent ctrl(char c) {
    KeyEvent key = ch(c);
    key.ctrl = true;
    return key;
}
// Works on a copy, so shared constants such as UP keep alt unset.
KeyEvent alt(KeyEvent key) {
    key.alt = true;
    return key;
}
// No modifier is set, and the tables use these keys for modified sequences too: ESC [ 6 ; 5 ~ is
// expected as plain PageDown, ESC [ 1 ; 5 A as plain UP.
KeyEvent key(KeyCode code) {
    return {code, 0, "", false, false, false};
}
KeyEvent back_tab() {
    return {KeyCode::BackTab, 0, "", false, false, true};
}

const KeyEvent OTHER = key(KeyCode::Other);
const KeyEvent UP = key(KeyCode::Up);
const KeyEvent DOWN = key(KeyCode::Down);
const KeyEvent ESC_KEY = key(KeyCode::Esc);

// Feeds `bytes` whole, then flushes (the input paused).
Keys decode(const std::string& bytes) {
    KeyDecoder decoder;
    Keys keys = decoder.feed(bytes);
    // What feed() held back as incomplete comes out here, after the keys already complete. ESC [ 1
    // 5 ; 5 gives its Other key only at this point.
    for (KeyEvent& key : decoder.flush()) {
        keys.push_back(std::move(key));
    }
    return keys;
}

// The same bytes one at a time: a terminal's write may reach us in pieces.
Keys decode_byte_by_byte(const std::string& bytes) {
    KeyDecoder decoder;
    Keys keys;
    for (const char byte : bytes) {
        // The explicit length lets a NUL byte through. The view points at the loop's own variable,
        // so it is good for this one call only.
        for (KeyEvent& key : decoder.feed(std::string_view(&byte, 1))) {
            keys.push_back(std::move(key));
        }
    }
    // One flush, after the last byte. Inside the loop it would end each sequence at its first
    // byte, and ESC [ A would fall apart into Esc and two letters.
    for (KeyEvent& key : decoder.flush()) {
        keys.push_back(std::move(key));
    }
    return keys;
}

struct Case {
    const char* name;
    // A std::string, since a NUL would end a plain literal early; control space therefore builds
    // its one byte with a count.
    std::string bytes;
    Keys expected;
};

void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bytes), c.expected);
        EXPECT_EQ(decode_byte_by_byte(c.bytes), c.expected);
    }
}

// Most control bytes map to a letter by adding 0x60: 0x03 gives 0x63, 'c'. 0x08, 0x09, 0x0A and
// 0x0D are taken as Backspace, Tab and Enter instead, so control with h, i, j or m cannot be told
// from those keys. 0x1C becomes control 4.
TEST(KeyDecoderTest, CharactersAndControlKeys) {
    run({
        {"letter", "q", {ch('q')}},
        {"upper case letter is shifted", "Q", {ch('Q')}},
        {"plus", "+", {ch('+')}},
        {"space", " ", {ch(' ')}},
        {"several at once", "ab1", {ch('a'), ch('b'), ch('1')}},
        {"two byte character", "é", {ch(U'é', "é")}},
        {"wide character", "日", {ch(U'日', "日")}},
        {"four byte character", "\xF0\x9F\x98\x80", {ch(U'\U0001F600', "\xF0\x9F\x98\x80")}},
        {"control c", "\x03", {ctrl('c')}},
        {"control a", "\x01", {ctrl('a')}},
        {"control z", "\x1a", {ctrl('z')}},
        {"control space", std::string(1, '\0'), {ctrl(' ')}},
        {"control backslash", "\x1c", {ctrl('4')}},
        {"tab", "\t", {key(KeyCode::Tab)}},
        {"enter", "\r", {key(KeyCode::Enter)}},
        {"line feed", "\n", {key(KeyCode::Enter)}},
        {"delete as backspace", "\x7f", {key(KeyCode::Backspace)}},
        {"control h as backspace", "\x08", {key(KeyCode::Backspace)}},
    });
}

// An Esc byte is either the key or the alt prefix of what follows, which only the next byte or a
// pause settles. In ESC ESC x the first is a key and the second the prefix. ESC O before a control
// byte falls back to alt O, and the control byte is still read as its own key.
TEST(KeyDecoderTest, EscAndAlt) {
    run({
        {"escape alone", "\x1b", {ESC_KEY}},
        {"escape twice", "\x1b\x1b", {ESC_KEY, ESC_KEY}},
        {"alt x", "\x1bx", {alt(ch('x'))}},
        {"alt upper case", "\x1bX", {alt(ch('X'))}},
        {"alt with a character", "\x1b\xC3\xA9", {alt(ch(U'é', "é"))}},
        {"alt backspace", "\x1b\x7f", {alt(key(KeyCode::Backspace))}},
        {"alt enter", "\x1b\r", {alt(key(KeyCode::Enter))}},
        {"escape then alt x", "\x1b\x1bx", {ESC_KEY, alt(ch('x'))}},
        {"alt only for the next key", "\x1bxy", {alt(ch('x')), ch('y')}},
        // Alone, ESC [ and ESC O are what Alt+[ and Alt+O send.
        {"alt left bracket", "\x1b[", {alt(ch('['))}},
        {"alt O", "\x1bO", {alt(ch('O'))}},
        {"alt O then enter", "\x1bO\r", {alt(ch('O')), key(KeyCode::Enter)}},
    });
}

// The first parameter is compared as a whole number: 6 and 6;5 are PageDown, while 17 and 1;5 are
// not page keys. Doubled Esc before a sequence means alt, unlike ESC ESC x. The run of 10000 nines
// fits no integer type, yet must give one Other and leave the x after it intact.
TEST(KeyDecoderTest, EverySequenceIsOneKeyAndNeverText) {
    run({
        {"shift tab", "\x1b[Z", {back_tab()}},
        {"keypad enter", "\x1bOM", {key(KeyCode::Enter)}},
        {"up, normal form", "\x1b[A", {UP}},
        {"up, application form", "\x1bOA", {UP}},
        {"down, normal form", "\x1b[B", {DOWN}},
        {"down, application form", "\x1bOB", {DOWN}},
        {"right", "\x1b[C", {OTHER}},
        {"left, application form", "\x1bOD", {OTHER}},
        {"home, xterm", "\x1b[H", {OTHER}},
        {"end, xterm", "\x1b[F", {OTHER}},
        {"home, tmux and screen", "\x1b[1~", {OTHER}},
        {"end, tmux and screen", "\x1b[4~", {OTHER}},
        {"insert", "\x1b[2~", {OTHER}},
        {"page up", "\x1b[5~", {key(KeyCode::PageUp)}},
        {"page down", "\x1b[6~", {key(KeyCode::PageDown)}},
        {"control page down", "\x1b[6;5~", {key(KeyCode::PageDown)}},
        {"F6 is not page down", "\x1b[17~", {OTHER}},
        {"a second parameter of 5 is not page up", "\x1b[1;5~", {OTHER}},
        {"F1, rxvt and PuTTY", "\x1b[11~", {OTHER}},
        {"F1, xterm", "\x1bOP", {OTHER}},
        {"F1 with modifiers in SS3 form", "\x1bO1;2P", {OTHER}},
        {"F5", "\x1b[15~", {OTHER}},
        {"control F5", "\x1b[15;5~", {OTHER}},
        {"F12", "\x1b[24~", {OTHER}},
        {"control up", "\x1b[1;5A", {UP}},
        {"private parameters before A", "\x1b[?1A", {OTHER}},
        {"Linux console F1", "\x1b[[A", {OTHER}},
        {"private parameters", "\x1b[?1;2c", {OTHER}},
        {"intermediate byte", "\x1b[1 q", {OTHER}},
        {"shift tab with modifiers is another key", "\x1b[1;2Z", {OTHER}},
        {"alt with an arrow", "\x1b\x1b[A", {alt(UP)}},
        {"alt with another cursor key", "\x1b\x1b[D", {alt(OTHER)}},
        {"alt with shift tab", "\x1b\x1b[Z", {alt(back_tab())}},
        {"alt with an SS3 key", "\x1b\x1bOP", {alt(OTHER)}},
        {"8-bit CSI",
         "\x9b"
         "1~",
         {OTHER}},
        {"8-bit CSI up",
         "\x9b"
         "A",
         {UP}},
        {"8-bit SS3",
         "\x8f"
         "P",
         {OTHER}},
        {"8-bit CSI written as UTF-8",
         "\xC2\x9B"
         "15~",
         {OTHER}},
        {"sequence between letters", "a\x1b[1~b", {ch('a'), OTHER, ch('b')}},
        {"sequences back to back", "\x1b[1~\x1b[4~\x1bOP", {OTHER, OTHER, OTHER}},
        {"long parameter run", "\x1b[" + std::string(10000, '9') + "~x", {OTHER, ch('x')}},
    });
}

// The byte that breaks a sequence is not lost: ESC [ 1 CR gives Other, then Enter. Bad UTF-8 is
// counted by lead byte: 0xC0 can begin no character, so C0 AF makes two keys, whereas ED A0 80 is
// consumed together as one.
TEST(KeyDecoderTest, BrokenInputEndsWhereItBreaks) {
    run({
        {"sequence cut by a control", "\x1b[1\r", {OTHER, key(KeyCode::Enter)}},
        {"sequence cut by escape", "\x1b[1\x1b[A", {OTHER, UP}},
        {"sequence cut by a character", "\x1b[1é", {OTHER, ch(U'é', "é")}},
        {"sequence cut by the pause", "\x1b[15;5", {OTHER}},
        {"SS3 with parameters cut by the pause", "\x1bO1", {OTHER}},
        {"8-bit CSI alone", "\x9b", {OTHER}},
        {"escape then 8-bit CSI", "\x1b\x9b", {alt(OTHER)}},
        {"stray continuation byte", "\x80x", {OTHER, ch('x')}},
        {"invalid lead byte", "\xFF", {OTHER}},
        {"overlong encoding", "\xC0\xAF", {OTHER, OTHER}},
        {"surrogate", "\xED\xA0\x80", {OTHER}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {OTHER}},
        {"character cut by a letter", "\xE6\x97x", {OTHER, ch('x')}},
        {"character cut by the pause", "\xE6\x97", {OTHER}},
        {"C1 control as UTF-8", "\xC2\x85", {OTHER}},
    });
}

// Terminals answer queries (colours, capabilities, their version) with
// control strings; a reply is one key, and nothing of it is typed.
TEST(KeyDecoderTest, EveryControlStringIsOneKeyAndNeverText) {
    // BEL ends an OSC but is content in a DCS. ST counts as ESC \, as byte 0x9C and as C2 9C, yet
    // the 0x9C inside D0 9C must not end the string, so UTF-8 has to be followed there too. An Esc
    // that does not form ST starts the next key. Literals are split after a hex escape where the
    // next character is a hex digit, which the escape would swallow.
    run({
        {"OSC ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07", {OTHER}},
        {"OSC ended by ST", "\x1b]11;rgb:0000/0000/0000\x1b\\", {OTHER}},
        {"OSC with UTF-8 text", "\x1b]2;日本 é\x07", {OTHER}},
        {"OSC whose text has a character ending in 0x9C",
         "\x1b]2;\xD0\x9C\x07"  // U+041C
         "x",
         {OTHER, ch('x')}},
        {"DCS ended by ST", "\x1bP1$r0m\x1b\\", {OTHER}},
        {"BEL does not end a DCS",
         "\x1bPab\x07"
         "cd\x1b\\x",
         {OTHER, ch('x')}},
        {"SOS", "\x1bXtext\x1b\\", {OTHER}},
        {"PM", "\x1b^text\x1b\\", {OTHER}},
        {"APC", "\x1b_Gi=1;OK\x1b\\", {OTHER}},
        {"8-bit OSC ended by 8-bit ST",
         "\x9d"
         "11;rgb:0/0/0\x9c",
         {OTHER}},
        {"8-bit OSC ended by BEL",
         "\x9d"
         "11;rgb:0/0/0\x07",
         {OTHER}},
        {"8-bit DCS",
         "\x90"
         "1$r0m\x9c",
         {OTHER}},
        {"8-bit APC",
         "\x9f"
         "abc\x9c",
         {OTHER}},
        {"OSC and ST written as UTF-8",
         "\xC2\x9D"
         "11;rgb:0/0/0\xC2\x9C",
         {OTHER}},
        {"DCS, SOS, PM and APC written as UTF-8",
         "\xC2\x90"
         "a\xC2\x9C\xC2\x98"
         "b\xC2\x9C\xC2\x9E"
         "c\xC2\x9C\xC2\x9F"
         "d\xC2\x9C",
         {OTHER, OTHER, OTHER, OTHER}},
        {"7-bit string ended by an 8-bit ST", "\x1b]0;t\xC2\x9C", {OTHER}},
        {"control bytes inside a string are part of it", "\x1bPa\r\tb\x1b\\", {OTHER}},
        {"CAN cancels a string", "\x1b]0;ab\x18x", {OTHER, ch('x')}},
        {"SUB cancels a string", "\x1bPab\x1ax", {OTHER, ch('x')}},
        {"strings between keys",
         "a\x1b]0;t\x07"
         "b\x1bPq\x1b\\c",
         {ch('a'), OTHER, ch('b'), OTHER, ch('c')}},
        {"a string cut short by an escape sequence", "\x1b]0;t\x1b[A", {OTHER, UP}},
        {"a string cut short by Esc and a letter", "\x1b]0;t\x1bx", {OTHER, alt(ch('x'))}},
        {"a string cut short by the pause", "\x1b]11;rgb:00", {OTHER}},
        {"a string cut short by the pause after its Esc", "\x1b]11;rgb:00\x1b", {OTHER}},
        {"long string", "\x1b]2;" + std::string(100000, 'x') + "\x07y", {OTHER, ch('y')}},
        // Alone, these are what Alt with the key sends.
        {"alt right bracket", "\x1b]", {alt(ch(']'))}},
        {"alt P", "\x1bP", {alt(ch('P'))}},
        {"alt X", "\x1bX", {alt(ch('X'))}},
        {"alt caret", "\x1b^", {alt(ch('^'))}},
        {"alt underscore", "\x1b_", {alt(ch('_'))}},
        {"alt backslash", "\x1b\\", {alt(ch('\\'))}},
    });
}

// Each C1 control, as a byte or as UTF-8, followed by "x": a lone control
// is one key and the "x" another; one that begins a sequence (SS3, CSI) or a
// string (DCS, SOS, OSC, PM, APC) takes the "x" into it.
TEST(KeyDecoderTest, EveryC1ControlIsOneKey) {
    // After SS3 or CSI the "x" is the final byte; after a string opener it is content, and the
    // flush ends the string. ST, 0x9C, opens nothing, so its "x" stays a key.
    const std::set<int> starters = {0x8F, 0x90, 0x98, 0x9B, 0x9D, 0x9E, 0x9F};
    for (int c1 = 0x80; c1 <= 0x9F; ++c1) {
        SCOPED_TRACE(c1);
        const auto byte = static_cast<char>(c1);
        const Keys expected = starters.contains(c1) ? Keys{OTHER} : Keys{OTHER, ch('x')};
        // U+0080 to U+009F are encoded as C2 followed by the same byte, so 0x9B becomes C2 9B.
        run({
            {"byte", std::string{byte, 'x'}, expected},
            {"UTF-8", std::string{'\xC2', byte, 'x'}, expected},
        });
    }
}

TEST(KeyDecoderTest, PendingUntilTheKeyIsComplete) {
    struct Step {
        const char* name;
        std::string bytes;
        bool pending;
    };
    const Step steps[] = {
        {"escape", "\x1b", true},
        {"CSI", "\x1b[", true},
        {"parameters", "\x1b[15;5", true},
        {"complete sequence", "\x1b[15;5~", false},
        {"control string", "\x1b]11;rgb:00", true},
        {"Esc inside a control string", "\x1b]11;rgb:00\x1b", true},
        {"complete control string", "\x1b]11;rgb:00\x1b\\", false},
        {"half a character", "\xE6", true},
        {"character", "\xE6\x97\xA5", false},
        {"letter", "a", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        KeyDecoder decoder;
        (void)decoder.feed(step.bytes);
        // True while bytes are held that only more input or flush() can turn into keys.
        EXPECT_EQ(decoder.pending(), step.pending);
        (void)decoder.flush();
        EXPECT_FALSE(decoder.pending());
    }
}

// Between the Esc and the rest of a sequence the terminal may pause longer
// than the delay (a slow link): the rest is then read on its own, and the
// decoder is not left inside a sequence.
TEST(KeyDecoderTest, FlushStartsAfresh) {
    KeyDecoder decoder;
    EXPECT_EQ(decoder.feed("\x1b[1"), Keys{});
    EXPECT_EQ(decoder.flush(), Keys{OTHER});
    // Had flush() kept the parameter, "~" would complete ESC [ 1 ~ and give Other. The extra
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(decoder.feed("~a"), (Keys{ch('~'), ch('a')}));
    EXPECT_EQ(decoder.flush(), Keys{});
}

}  // namespace
}  // namespace bookwatch
