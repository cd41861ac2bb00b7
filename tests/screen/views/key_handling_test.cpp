/*
 * Checks what each key press does in each mode of the screen. handle_key takes the current mode,
 * the key and a context, and returns the next mode with one effect, so the tests need no terminal
 * and compare plain values. Most cases are rows of a table that run() plays one by one, each from
 * its own starting mode. They cover the main screen live and in a replay, the scrolling help, the
 * symbol popup and the settings editor, where text is edited and checked only on Enter.
 */
#include "screen/views/key_handling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "screen/views/key_map.hpp"
#include "screen/views/popups.hpp"

namespace bookwatch {
namespace {

using namespace key_effect;

// Fills in the character and its text together, as the two must agree. The text stays set even
// with Control or Alt held, so the code under test has to look at the flags to keep such keys from
// typing.
KeyEvent ch(char32_t c, std::string text, bool ctrl = false, bool alt = false, bool shift = false) {
    return {KeyCode::Char, c, std::move(text), ctrl, alt, shift};
}
// For ASCII only: other characters take more than one byte in UTF-8 and need the longer form
// above, as in ch(U'é', "é").
KeyEvent ch(char c) {
    return ch(static_cast<char32_t>(c), std::string(1, c));
}
KeyEvent ctrl(char c) {
    return ch(static_cast<char32_t>(c), std::string(1, c), true);
}
// For keys without a character, so the text is empty and no modifier is held.
KeyEvent key(KeyCode code) {
    return {code, 0, "", false, false, false};
}

// The base for the other contexts, which copy it and change a field or two. Depth 5 of 10 leaves
// room to move both ways, so + gives 6 and - gives 4.
const KeyContext CONTEXT{
    .display_depth = 5, .max_depth = 10, .host = "127.0.0.1", .port = 7497, .api_key = "k3y"};

KeyContext at_depth(std::size_t depth, std::size_t max_depth = 10) {
    KeyContext context = CONTEXT;
    context.display_depth = depth;
    context.max_depth = max_depth;
    return context;
}

struct Case {
    const char* name;
    UiMode mode;
    KeyEvent key;
    KeyContext context;
    KeyResult expected;
};

// Compares the mode and the effect together, so a row that expects None also proves that the mode
// and its text are unchanged.
void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(handle_key(c.mode, c.key, c.context), c.expected);
    }
}

// The settings of CONTEXT as the editor shows them when it opens: the port as text and the focus
// on the host. Keep the two in step, or the "o" case fails.
const SettingsEditMode EDITOR{"127.0.0.1", "7497", "k3y", SettingsField::Host};

TEST(KeyHandling, Normal) {
    const NormalMode normal;
    // The depth stays within 1 and max_depth, but a value already outside is not pulled back: at
    // 15 of 10, + does nothing, and at 0, - does nothing. Modifiers are judged key by key: Alt is
    // ignored for c and q, Control turns c from the chart toggle into quit, and Control with Alt
    // does nothing. Letters are case-sensitive, so Q and H are not q and h.
    run({
        {"+ raises the depth", normal, ch('+'), CONTEXT, {normal, SetDisplayDepth{6}}},
        {"= raises the depth", normal, ch('='), CONTEXT, {normal, SetDisplayDepth{6}}},
        {"+ stops at max_depth", normal, ch('+'), at_depth(10), {normal, None{}}},
        {"+ never acts above max_depth", normal, ch('+'), at_depth(15), {normal, None{}}},
        {"- lowers the depth", normal, ch('-'), CONTEXT, {normal, SetDisplayDepth{4}}},
        {"- stops at 1", normal, ch('-'), at_depth(1), {normal, None{}}},
        {"- leaves 0 alone", normal, ch('-'), at_depth(0), {normal, None{}}},
        {"+ from 0 gives 1", normal, ch('+'), at_depth(0), {normal, SetDisplayDepth{1}}},
        {"/ opens the symbol popup", normal, ch('/'), CONTEXT, {SymbolEntryMode{}, None{}}},
        {"s opens the symbol popup", normal, ch('s'), CONTEXT, {SymbolEntryMode{}, None{}}},
        {"? opens help", normal, ch('?'), CONTEXT, {HelpMode{}, None{}}},
        {"h opens help", normal, ch('h'), CONTEXT, {HelpMode{}, None{}}},
        {"l toggles LULD", normal, ch('l'), CONTEXT, {normal, ToggleLuld{}}},
        {"c toggles the chart", normal, ch('c'), CONTEXT, {normal, ToggleChart{}}},
        {"alt-c still toggles the chart",
         normal,
         ch(U'c', "c", false, true),
         CONTEXT,
         {normal, ToggleChart{}}},
        {"control-c quits", normal, ctrl('c'), CONTEXT, {normal, End{Quit{}}}},
        {"control-alt-c does nothing",
         normal,
         ch(U'c', "c", true, true),
         CONTEXT,
         {normal, None{}}},
        {"o opens the editor pre-filled", normal, ch('o'), CONTEXT, {EDITOR, None{}}},
        {"q quits", normal, ch('q'), CONTEXT, {normal, End{Quit{}}}},
        {"alt-q quits", normal, ch(U'q', "q", false, true), CONTEXT, {normal, End{Quit{}}}},
        {"control-q does nothing", normal, ctrl('q'), CONTEXT, {normal, None{}}},
        {"Q does nothing", normal, ch('Q'), CONTEXT, {normal, None{}}},
        {"H does nothing", normal, ch('H'), CONTEXT, {normal, None{}}},
        {"Esc does nothing", normal, key(KeyCode::Esc), CONTEXT, {normal, None{}}},
        {"Enter does nothing", normal, key(KeyCode::Enter), CONTEXT, {normal, None{}}},
    });
}

// Gives the context a view other than the default, for the cases that turn a setting back or step
// it on from a later value.
KeyContext with_view(ViewOptions view) {
    KeyContext context = CONTEXT;
    context.view = view;
    return context;
}

// The view keys change one setting each and keep the others.
TEST(KeyHandling, ViewKeys) {
    const NormalMode normal;
    const ViewOptions plain;
    // Four settings away from their defaults, so a key that rebuilt the view from scratch instead
    // of changing the current one would fail.
    const ViewOptions busy{.cumulative = true, .grouping = 25, .venue_rows = false, .paused = true};
    // Builds the expected result from the starting view and one change. The view is a copy, so
    // plain and busy stay as they are for the rows after it.
    const auto changed = [](ViewOptions view, auto change) {
        change(view);
        return KeyResult{NormalMode{}, SetView{view}};
    };
    // Grouping goes round: the rows step it from 1 to 5, from 25 to 100 and from 100 back to 1.
    // Unlike c and q on the main screen, a is refused with Alt held, and Control stops the space
    // bar from pausing.
    run({
        {"a: cumulative on", normal, ch('a'), CONTEXT,
         changed(plain, [](ViewOptions& v) { v.cumulative = true; })},
        {"a: cumulative off", normal, ch('a'), with_view(busy),
         changed(busy, [](ViewOptions& v) { v.cumulative = false; })},
        {"g: 1 to 5 ticks", normal, ch('g'), CONTEXT,
         changed(plain, [](ViewOptions& v) { v.grouping = 5; })},
        {"g: 25 to 100 ticks", normal, ch('g'), with_view(busy),
         changed(busy, [](ViewOptions& v) { v.grouping = 100; })},
        {"g: 100 back to 1", normal, ch('g'), with_view({.grouping = 100}),
         changed({.grouping = 100}, [](ViewOptions& v) { v.grouping = 1; })},
        {"v: venue rows off", normal, ch('v'), CONTEXT,
         changed(plain, [](ViewOptions& v) { v.venue_rows = false; })},
        {"v: venue rows on", normal, ch('v'), with_view(busy),
         changed(busy, [](ViewOptions& v) { v.venue_rows = true; })},
        {"space pauses", normal, ch(' '), CONTEXT,
         changed(plain, [](ViewOptions& v) { v.paused = true; })},
        {"space resumes", normal, ch(' '), with_view(busy),
         changed(busy, [](ViewOptions& v) { v.paused = false; })},
        {"t: trade detail on", normal, ch('t'), CONTEXT,
         changed(plain, [](ViewOptions& v) { v.trade_detail = true; })},
        {"t: trade detail off", normal, ch('t'), with_view({.trade_detail = true}),
         changed({.trade_detail = true}, [](ViewOptions& v) { v.trade_detail = false; })},
        {"control-space does nothing", normal, ctrl(' '), CONTEXT, {normal, None{}}},
        {"alt-a does nothing", normal, ch(U'a', "a", false, true), CONTEXT, {normal, None{}}},
        {"A does nothing", normal, ch('A'), CONTEXT, {normal, None{}}},
        {"G does nothing", normal, ch('G'), CONTEXT, {normal, None{}}},
    });
}

// In the popups the view keys are text, and help closes on them.
TEST(KeyHandling, ViewKeysInPopups) {
    // The symbol popup upper-cases the letter while the host keeps it as typed. The space after X
    // stays in the text for now; trimming waits for Enter.
    run({
        {"a typed into the symbol",
         SymbolEntryMode{"X"},
         ch('a'),
         CONTEXT,
         {SymbolEntryMode{"XA"}, None{}}},
        {"space typed into the symbol",
         SymbolEntryMode{"X"},
         ch(' '),
         CONTEXT,
         {SymbolEntryMode{"X "}, None{}}},
        {"g typed into the host",
         EDITOR,
         ch('g'),
         CONTEXT,
         {SettingsEditMode{"127.0.0.1g", "7497", "k3y", SettingsField::Host}, None{}}},
        {"v closes help", HelpMode{}, ch('v'), CONTEXT, {NormalMode{}, None{}}},
        {"space closes help", HelpMode{}, ch(' '), CONTEXT, {NormalMode{}, None{}}},
    });
}

// In a replay the pace has keys of its own; the symbol, settings and LULD
// keys do nothing, and the other keys work as live.
TEST(KeyHandling, ReplayKeys) {
    const NormalMode normal;
    KeyContext replay = CONTEXT;
    replay.replay = true;
    // The replay keys leave the mode alone and differ only in the command they send.
    const auto command = [&normal](ReplayCommand command) {
        return KeyResult{normal, Replay{command}};
    };
    // Space sends a replay command here and leaves the view's own paused flag untouched. The rows
    // with CONTEXT show that ., > and ] mean nothing live, and the last row that an open popup
    // comes before the replay keys: > is typed as text.
    run({
        {"space pauses the replay", normal, ch(' '), replay, command(ReplayCommand::TogglePause)},
        {". steps", normal, ch('.'), replay, command(ReplayCommand::Step)},
        {"> speeds up", normal, ch('>'), replay, command(ReplayCommand::Faster)},
        {"< slows down", normal, ch('<'), replay, command(ReplayCommand::Slower)},
        {"] jumps", normal, ch(']'), replay, command(ReplayCommand::Jump)},
        {"/ does nothing", normal, ch('/'), replay, {normal, None{}}},
        {"s does nothing", normal, ch('s'), replay, {normal, None{}}},
        {"o does nothing", normal, ch('o'), replay, {normal, None{}}},
        {"l does nothing", normal, ch('l'), replay, {normal, None{}}},
        {"alt-> does nothing", normal, ch(U'>', ">", false, true), replay, {normal, None{}}},
        {"control-space does nothing", normal, ctrl(' '), replay, {normal, None{}}},
        {"a still sets the view",
         normal,
         ch('a'),
         replay,
         {normal, SetView{ViewOptions{.cumulative = true}}}},
        {"+ still raises the depth", normal, ch('+'), replay, {normal, SetDisplayDepth{6}}},
        {"q still quits", normal, ch('q'), replay, {normal, End{Quit{}}}},
        {"? still opens help", normal, ch('?'), replay, {HelpMode{}, None{}}},
        {"live, . does nothing", normal, ch('.'), CONTEXT, {normal, None{}}},
        {"live, > does nothing", normal, ch('>'), CONTEXT, {normal, None{}}},
        {"live, ] does nothing", normal, ch(']'), CONTEXT, {normal, None{}}},
        {"> typed into the symbol",
         SymbolEntryMode{"X"},
         ch('>'),
         replay,
         {SymbolEntryMode{"X>"}, None{}}},
    });
}

// The context holds the port as a number, and it becomes text only when the editor opens.
TEST(KeyHandling, EditorShowsThePortWithoutLeadingZeros) {
    KeyContext context = CONTEXT;
    context.port = 80;
    const KeyResult result = handle_key(NormalMode{}, ch('o'), context);
    // std::get throws if the editor did not open, so a wrong mode fails the test here too.
    EXPECT_EQ(std::get<SettingsEditMode>(result.mode).port_text, "80");
}

// q and Control-C are in the list because they quit from the main screen; with help open they must
// only close it.
TEST(KeyHandling, HelpClosesOnAnyKey) {
    for (const KeyEvent& k :
         {ch('q'), ctrl('c'), key(KeyCode::Esc), key(KeyCode::Other), ch('x')}) {
        EXPECT_EQ(handle_key(HelpMode{}, k, CONTEXT), (KeyResult{NormalMode{}, None{}}));
    }
}

// At 80 × 24 the help's last two lines lie below its box: Up, Down, Page Up
// and Page Down move it within them and every other key closes it. Where all
// of it shows, they close it too.
TEST(KeyHandling, HelpScrollsWhereItDoesNotFit) {
    KeyContext small = CONTEXT;
    small.screen = {0, 0, 80, 24};
    // Large enough for the whole help, so there is nothing to scroll and the same keys close it.
    KeyContext large = CONTEXT;
    large.screen = {0, 0, 200, 60};
    KeyContext replay = small;
    replay.replay = true;
    // A page down goes one box of rows on, to the end at the most.
    const auto page_down_from_top = [](KeyScope scope) {
        const HelpLayout layout =
            help_layout(Rect{0, 0, 80, 24}, help_key_count(scope, key_bindings()));
        return std::min(layout.rows, layout.last_top());
    };
    // The end is worked out from the key bindings with the same layout function, not written as a
    // number, so adding a key to the help does not break the rows below. Live and replay help list
    // their own sets of keys and so can end at different lines.
    const auto last_top = [](KeyScope scope) {
        return help_layout(Rect{0, 0, 80, 24}, help_key_count(scope, key_bindings())).last_top();
    };
    const std::size_t end = last_top(KeyScope::Live);
    ASSERT_GE(end, 2U);
    const auto at = [](std::size_t top) { return HelpMode{top}; };
    // The position stays between 0 and the end: a scrolling key that cannot move any further
    // leaves the help open where it is and does not close it.
    run({
        {"down", at(0), key(KeyCode::Down), small, {at(1), None{}}},
        {"down again", at(1), key(KeyCode::Down), small, {at(2), None{}}},
        {"down at the end", at(end), key(KeyCode::Down), small, {at(end), None{}}},
        {"up", at(end), key(KeyCode::Up), small, {at(end - 1), None{}}},
        {"up at the top", at(0), key(KeyCode::Up), small, {at(0), None{}}},
        {"page down",
         at(0),
         key(KeyCode::PageDown),
         small,
         {at(page_down_from_top(KeyScope::Live)), None{}}},
        {"page down stops at the end",
         at(end - 1),
         key(KeyCode::PageDown),
         small,
         {at(end), None{}}},
        {"page up stops at the top", at(1), key(KeyCode::PageUp), small, {at(0), None{}}},
        {"a replay's help by its own page",
         at(0),
         key(KeyCode::PageDown),
         replay,
         {at(page_down_from_top(KeyScope::Replay)), None{}}},
        {"q closes it and does not quit", at(1), ch('q'), small, {NormalMode{}, None{}}},
        {"esc closes it", at(1), key(KeyCode::Esc), small, {NormalMode{}, None{}}},
        {"another key closes it", at(0), key(KeyCode::Other), small, {NormalMode{}, None{}}},
        {"all of it shows: down closes it",
         at(0),
         key(KeyCode::Down),
         large,
         {NormalMode{}, None{}}},
        {"all of it shows: page up closes it",
         at(0),
         key(KeyCode::PageUp),
         large,
         {NormalMode{}, None{}}},
    });
}

// The scrolling keys do nothing on the main screen and in the text popups.
TEST(KeyHandling, ScrollingKeysActOnlyInTheHelp) {
    // The same size at which the help does scroll, so the mode and not the screen is what makes
    // these keys do nothing.
    KeyContext small = CONTEXT;
    small.screen = {0, 0, 80, 24};
    // Starts with text in it, so losing or changing that text would show.
    const SymbolEntryMode typing{"AB"};
    for (const KeyCode code : {KeyCode::Up, KeyCode::Down, KeyCode::PageUp, KeyCode::PageDown}) {
        EXPECT_EQ(handle_key(NormalMode{}, key(code), small), (KeyResult{NormalMode{}, None{}}));
        EXPECT_EQ(handle_key(typing, key(code), small), (KeyResult{typing, None{}}));
        EXPECT_EQ(handle_key(EDITOR, key(code), small), (KeyResult{EDITOR, None{}}));
    }
}

TEST(KeyHandling, SymbolEntry) {
    const auto typing = [](std::string text) { return SymbolEntryMode{std::move(text)}; };
    // The limit is ten bytes, looked at before a character is added: ten bytes refuse a k, but
    // nine accept the three-byte € and end at twelve. Typing upper-cases c but leaves é alone; the
    // full Unicode upper-casing waits for Enter, where ß becomes SS and the text grows by a
    // letter. Enter also trims, and if nothing is left it closes the popup without a switch.
    // Backspace takes off a whole character, so the two bytes of é go together and no broken UTF-8
    // stays behind.
    run({
        {"a letter is upper-cased", typing("AB"), ch('c'), CONTEXT, {typing("ABC"), None{}}},
        {"control-c types nothing", typing("A"), ctrl('c'), CONTEXT, {typing("A"), None{}}},
        {"digits, dots and spaces as typed",
         typing("ABC"),
         ch('.'),
         CONTEXT,
         {typing("ABC."), None{}}},
        {"non-ASCII letters as typed", typing("A"), ch(U'é', "é"), CONTEXT, {typing("Aé"), None{}}},
        {"an eleventh byte is refused",
         typing("ABCDEFGHIJ"),
         ch('k'),
         CONTEXT,
         {typing("ABCDEFGHIJ"), None{}}},
        {"the limit is tested before appending",
         typing("ABCDEFGHI"),
         ch(U'€', "€"),
         CONTEXT,
         {typing("ABCDEFGHI€"), None{}}},
        {"backspace removes a whole character",
         typing("Aé"),
         key(KeyCode::Backspace),
         CONTEXT,
         {typing("A"), None{}}},
        {"backspace on empty", typing(""), key(KeyCode::Backspace), CONTEXT, {typing(""), None{}}},
        {"enter switches, trimmed and upper-cased",
         typing("  brk.b "),
         key(KeyCode::Enter),
         CONTEXT,
         {NormalMode{}, End{SwitchSymbol{"BRK.B"}}}},
        {"full Unicode upper-casing",
         typing("straße"),
         key(KeyCode::Enter),
         CONTEXT,
         {NormalMode{}, End{SwitchSymbol{"STRASSE"}}}},
        {"enter with spaces only closes",
         typing("   "),
         key(KeyCode::Enter),
         CONTEXT,
         {NormalMode{}, None{}}},
        {"esc drops the text", typing("AB"), key(KeyCode::Esc), CONTEXT, {NormalMode{}, None{}}},
        {"tab does nothing", typing("AB"), key(KeyCode::Tab), CONTEXT, {typing("AB"), None{}}},
    });
}

TEST(KeyHandling, TypingABCDot1GivesABC1) {
    UiMode mode = SymbolEntryMode{};
    for (char c : std::string("abc.1")) {
        // The returned mode is the only place the text lives, so each result has to be fed into
        // the next call. The dot passes through the upper-casing unchanged.
        mode = handle_key(std::move(mode), ch(c), CONTEXT).mode;
    }
    EXPECT_EQ(std::get<SymbolEntryMode>(mode).symbol_text, "ABC.1");
}

TEST(KeyHandling, SettingsEditing) {
    // The focus comes first and the texts have defaults, so a row names only what it is about.
    const auto with = [](SettingsField focus, std::string host = "h", std::string port = "1",
                         std::string key = "k") {
        return SettingsEditMode{std::move(host), std::move(port), std::move(key), focus};
    };
    using enum SettingsField;
    // Tab goes host, port, key and round to the host again; Back-Tab goes the other way. Moving
    // the focus changes no text. Esc leaves without an effect, so nothing typed is saved.
    run({
        {"typing goes to the focused field",
         with(Port),
         ch('2'),
         CONTEXT,
         {with(Port, "h", "12"), None{}}},
        {"letters are not upper-cased", with(Host), ch('c'), CONTEXT, {with(Host, "hc"), None{}}},
        {"backspace edits the focused field",
         with(ApiKey),
         key(KeyCode::Backspace),
         CONTEXT,
         {with(ApiKey, "h", "1", ""), None{}}},
        {"tab: host to port", with(Host), key(KeyCode::Tab), CONTEXT, {with(Port), None{}}},
        {"tab: port to key", with(Port), key(KeyCode::Tab), CONTEXT, {with(ApiKey), None{}}},
        {"tab: key to host", with(ApiKey), key(KeyCode::Tab), CONTEXT, {with(Host), None{}}},
        {"back-tab: host to key",
         with(Host),
         key(KeyCode::BackTab),
         CONTEXT,
         {with(ApiKey), None{}}},
        {"back-tab: key to port",
         with(ApiKey),
         key(KeyCode::BackTab),
         CONTEXT,
         {with(Port), None{}}},
        {"back-tab: port to host",
         with(Port),
         key(KeyCode::BackTab),
         CONTEXT,
         {with(Host), None{}}},
        {"esc drops everything", with(Port), key(KeyCode::Esc), CONTEXT, {NormalMode{}, None{}}},
        {"other keys do nothing", with(Port), key(KeyCode::Other), CONTEXT, {with(Port), None{}}},
    });
}

// A key held with Control or Alt types nothing into a text (in the masked
// API key it would hide there unseen); Control-U and Control-W edit it as on
// a shell's line, in either popup.
TEST(KeyHandling, ControlAndAltKeysNeverTypeAndEditAsOnAShellLine) {
    // Adds Alt to whatever the event already holds, so alt(ctrl('u')) has both flags set.
    const auto alt = [](KeyEvent key) {
        key.alt = true;
        return key;
    };
    struct EditCase {
        const char* name;
        KeyEvent key;
        std::string text;
        std::string expected;
    };
    // Control-W first drops spaces at the end, then the word before them, and keeps the space
    // ahead of that word: "OLD KEY" and "OLD KEY  " both end as "OLD ". With Alt held as well,
    // neither editing key acts. The texts stay below the symbol's limit of ten bytes, so a
    // character that is not typed was refused for its modifier and not for lack of room.
    const EditCase cases[] = {
        {"control-a", ctrl('a'), "OLD KEY", "OLD KEY"},
        {"control-b", ctrl('b'), "OLD KEY", "OLD KEY"},
        {"control-e", ctrl('e'), "OLD KEY", "OLD KEY"},
        {"control-k", ctrl('k'), "OLD KEY", "OLD KEY"},
        {"control-l", ctrl('l'), "OLD KEY", "OLD KEY"},
        {"control-space", ctrl(' '), "OLD KEY", "OLD KEY"},
        {"alt-x", alt(ch('x')), "OLD KEY", "OLD KEY"},
        {"alt-X", alt(ch(U'X', "X", false, false, true)), "OLD KEY", "OLD KEY"},
        {"alt with a non-ASCII letter", alt(ch(U'é', "é")), "OLD KEY", "OLD KEY"},
        {"control-u clears", ctrl('u'), "OLD KEY", ""},
        {"control-w deletes the last word", ctrl('w'), "OLD KEY", "OLD "},
        {"control-w deletes the space before it too", ctrl('w'), "OLD KEY  ", "OLD "},
        {"control-w on the last word", ctrl('w'), "OLDKEY", ""},
        {"control-u on nothing", ctrl('u'), "", ""},
        {"control-alt-u does nothing", alt(ctrl('u')), "OLD KEY", "OLD KEY"},
        {"control-alt-w does nothing", alt(ctrl('w')), "OLD KEY", "OLD KEY"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(handle_key(SymbolEntryMode{c.text}, c.key, CONTEXT),
                  (KeyResult{SymbolEntryMode{c.expected}, None{}}));
        // Runs the case again with each field in focus. The two other fields hold short texts that
        // must come through unchanged, so an edit that hits the wrong field fails.
        for (const SettingsField focus :
             {SettingsField::Host, SettingsField::Port, SettingsField::ApiKey}) {
            SettingsEditMode editor{"h", "1", "k", focus};
            SettingsEditMode edited = editor;
            // The return type has to be a reference. With plain auto the lambda would return a
            // copy, and the two assignments below would compile but never reach the editors.
            const auto text = [focus](SettingsEditMode& mode) -> std::string& {
                return focus == SettingsField::Host   ? mode.host_text
                       : focus == SettingsField::Port ? mode.port_text
                                                      : mode.api_key_text;
            };
            text(editor) = c.text;
            text(edited) = c.expected;
            EXPECT_EQ(handle_key(editor, c.key, CONTEXT), (KeyResult{edited, None{}}));
        }
    }
}

TEST(KeyHandling, SettingsTextLimit) {
    // Plain ASCII, so the count of characters and the count of bytes are the same here.
    const std::string full(SETTINGS_TEXT_LIMIT, 'x');
    const SettingsEditMode at_limit{full, "1", "", SettingsField::Host};
    EXPECT_EQ(handle_key(at_limit, ch('y'), CONTEXT).mode, UiMode{at_limit});
    // One character short of the limit: the y still fits and brings the text to exactly the limit.
    const SettingsEditMode below{full.substr(1), "1", "", SettingsField::Host};
    EXPECT_EQ(std::get<SettingsEditMode>(handle_key(below, ch('y'), CONTEXT).mode).host_text.size(),
              SETTINGS_TEXT_LIMIT);
}

TEST(KeyHandling, EnterSavesOnlyWithAValidPort) {
    struct PortCase {
        const char* port_text;
        // An optional, so that "not a port" stays apart from port 0, which is accepted.
        std::optional<std::uint16_t> port;
    };
    // One leading + and leading zeros are allowed, spaces and a minus sign are not. The value has
    // to fit 16 bits: 65535 passes and 65536 must be refused, not wrapped round to 0. The twenty
    // nines are too large even for 64 bits, so an overflow while reading the digits has to count
    // as invalid too.
    const PortCase cases[] = {
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-1", std::nullopt},
        {" 80", std::nullopt},
        {"80 ", std::nullopt},
        {"65536", std::nullopt},
        {"80a", std::nullopt},
        {"++80", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"+80", 80},
        {"080", 80},
        {"0", 0},
        {"65535", 65535},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.port_text);
        const SettingsEditMode editor{"host", c.port_text, "key", SettingsField::Port};
        const KeyResult result = handle_key(editor, key(KeyCode::Enter), CONTEXT);
        // Asks whether there is a port, not whether it is nonzero, so "0" takes the saving branch.
        if (c.port) {
            EXPECT_EQ(result, (KeyResult{NormalMode{}, SaveSettings{{"host", *c.port, "key"}}}));
        } else {
            // The editor stays open with its texts and focus, so the port can be corrected without
            // typing the rest again.
            EXPECT_EQ(result, (KeyResult{editor, None{}}));
        }
    }
}

// The host and the key are trimmed, and a text with nothing left is saved as absent, not as an
// empty string. This holds for spaces only, as in the first host, and for a field left empty, as
// in the second key.
TEST(KeyHandling, SavedTextsAreTrimmedToAbsent) {
    const SettingsEditMode editor{"  ", "4002", " k ", SettingsField::Host};
    EXPECT_EQ(handle_key(editor, key(KeyCode::Enter), CONTEXT),
              (KeyResult{NormalMode{}, SaveSettings{{std::nullopt, 4002, "k"}}}));
    const SettingsEditMode empty_key{" gw.local ", "1", "", SettingsField::Host};
    EXPECT_EQ(handle_key(empty_key, key(KeyCode::Enter), CONTEXT),
              (KeyResult{NormalMode{}, SaveSettings{{"gw.local", 1, std::nullopt}}}));
}

}  // namespace
}  // namespace bookwatch
