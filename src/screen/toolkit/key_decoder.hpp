// Keys from the bytes a terminal sends: characters (UTF-8), control keys,
// Alt+key (Esc before the key) and escape sequences. Pure: no I/O, no clock;
// the terminal feeds it what it reads and says when the input paused.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "screen/toolkit/key_event.hpp"

namespace bookwatch {

// How long the terminal waits after an Esc (or a key cut short) before it
// calls `flush`: a terminal sends a whole sequence at once, a person pressing
// Esc and then another key is slower than this.
inline constexpr std::chrono::milliseconds ESCAPE_DELAY{25};

// Every CSI sequence (ESC [ or the 8-bit 0x9B, parameter bytes 0x30-0x3F,
// intermediate bytes 0x20-0x2F, a final byte 0x40-0x7E; also the Linux
// console's ESC [ [ A) and every SS3 sequence (ESC O or 0x8F, optional
// parameter bytes, a final byte) is exactly one key: ESC [ Z is Back-Tab, ESC O M (keypad Enter) is
// Enter; A and B after ESC [ or ESC O, with or without numeric parameters (the modifiers, which are
// not read), are Up and Down, and ESC [ 5 ~ and ESC [ 6 ~ (likewise) Page Up and Page Down; every
// other one, left and right, Home, End and function keys among them, is KeyCode::Other. So no part
// of a sequence ever arrives as typed text.
//
// A control string, as terminals send in reply to a query, is one
// KeyCode::Other as well: OSC (ESC ] or 0x9D) up to BEL or ST, and DCS, SOS,
// PM and APC (ESC P, ESC X, ESC ^, ESC _ or 0x90, 0x98, 0x9E, 0x9F) up to ST
// (ESC \ or 0x9C); CAN or SUB cancel one. Any other C1 control is one
// KeyCode::Other. The 8-bit controls count in either form: a single byte, or
// U+0080-U+009F written as UTF-8 (C2 80 to C2 9F).
//
// Memory stays constant whatever is fed: a sequence is followed, not stored.
// `feed` never blocks and accepts any bytes, split anywhere.
class KeyDecoder {
public:
    // The keys that `bytes`, following every byte fed before, complete.
    std::vector<KeyEvent> feed(std::string_view bytes);

    // True while the bytes so far end inside a key: after an Esc, inside a
    // sequence, inside a UTF-8 character.
    bool pending() const { return state_ != State::Ground; }

    // The input paused (ESCAPE_DELAY without a byte): ends what is pending.
    // A lone Esc is the Esc key; ESC and one of [ O ] P X ^ _ alone is Alt
    // with that key; a sequence, string or character cut short is one
    // KeyCode::Other.
    std::vector<KeyEvent> flush();

private:
    enum class State : std::uint8_t {
        Ground,
        Escape,
        EscapeEscape,
        Csi,
        Ss3,
        String,        // inside a control string
        StringEscape,  // an Esc inside a control string: ST, or the string is cut short
        Utf8
    };

    void step(unsigned char byte, std::vector<KeyEvent>& keys);
    void ground(unsigned char byte, std::vector<KeyEvent>& keys);
    void sequence(unsigned char byte, std::vector<KeyEvent>& keys);
    void utf8(unsigned char byte, std::vector<KeyEvent>& keys);
    void control_string(unsigned char byte, std::vector<KeyEvent>& keys);
    void string_escape(unsigned char byte, std::vector<KeyEvent>& keys);
    bool start_8bit(char32_t control);
    void start_sequence(State state, char introducer);
    void note_parameter(unsigned char byte);
    KeyEvent sequence_key(unsigned char final_byte) const;
    void start_string(bool osc, char introducer);
    void end_unterminated(std::vector<KeyEvent>& keys);
    void emit(KeyEvent key, std::vector<KeyEvent>& keys);

    State state_ = State::Ground;
    bool alt_ = false;        // an Esc came before the key being read
    char introducer_ = 0;     // the byte after ESC that began the sequence; 0 for an 8-bit one
    std::uint32_t body_ = 0;  // bytes of the sequence after its introducer
    // The sequence's parameters so far are digits and ";" only, and the
    // value of the first (kept small: only 5 and 6 are looked at).
    bool numeric_ = true;
    bool first_parameter_ = true;
    std::uint32_t key_number_ = 0;
    bool osc_ = false;  // the string is an OSC, which BEL ends too
    // The string's own UTF-8: continuation bytes still to come, and whether
    // they follow C2 (C2 9C is ST; a lone 0x9C is ST only between characters).
    int string_continuations_ = 0;
    bool string_after_c2_ = false;
    char utf8_[4] = {};
    int utf8_have_ = 0;
    int utf8_need_ = 0;
};

}  // namespace bookwatch
