// Keys from the bytes a terminal sends: characters (UTF-8), control keys,
// Alt+key (Esc before the key) and escape sequences. Pure: no I/O, no clock;
// the terminal feeds it what it reads and says when the input paused.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/key_event.hpp"

namespace bookwatch {

// How long the terminal waits after an Esc (or a key cut short) before it
// calls `flush`: a terminal sends a whole sequence at once, a person pressing
// Esc and then another key is slower than this.
inline constexpr std::chrono::milliseconds ESCAPE_DELAY{25};

// Every CSI sequence (ESC [ or the 8-bit 0x9B, parameter bytes 0x30-0x3F,
// intermediate bytes 0x20-0x2F, a final byte 0x40-0x7E; also the Linux
// console's ESC [ [ A) and every SS3 sequence (ESC O or 0x8F, optional
// parameter bytes, a final byte) is exactly one key: ESC [ Z is Back-Tab, ESC O M (keypad Enter) is
// Enter, every other one, arrows, Home, End and function keys among them, is KeyCode::Other. So no
// part of a sequence ever arrives as typed text.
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
    // A lone Esc is the Esc key; ESC [ or ESC O alone is Alt+[ or Alt+O; a
    // sequence or character cut short is one KeyCode::Other.
    std::vector<KeyEvent> flush();

private:
    enum class State : std::uint8_t { Ground, Escape, EscapeEscape, Csi, Ss3, Utf8 };

    void step(unsigned char byte, std::vector<KeyEvent>& keys);
    void ground(unsigned char byte, std::vector<KeyEvent>& keys);
    void sequence(unsigned char byte, std::vector<KeyEvent>& keys);
    void utf8(unsigned char byte, std::vector<KeyEvent>& keys);
    void start_sequence(State state, bool seven_bit);
    void end_unterminated(std::vector<KeyEvent>& keys);
    void emit(KeyEvent key, std::vector<KeyEvent>& keys);

    State state_ = State::Ground;
    bool alt_ = false;        // an Esc came before the key being read
    bool seven_bit_ = false;  // the sequence began with ESC [ or ESC O
    std::uint32_t body_ = 0;  // parameter and intermediate bytes of the sequence
    char utf8_[4] = {};
    int utf8_have_ = 0;
    int utf8_need_ = 0;
};

}  // namespace bookwatch
