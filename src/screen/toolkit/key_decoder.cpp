#include "screen/toolkit/key_decoder.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "base/utf8.hpp"

namespace bookwatch {
namespace {

constexpr unsigned char BEL = 0x07;
constexpr unsigned char CAN = 0x18;
constexpr unsigned char SUB = 0x1A;
constexpr unsigned char ESC = 0x1B;
constexpr unsigned char DEL = 0x7F;
// C1 controls that start sequences and strings when a terminal sends 8-bit
// controls, and the one that ends a string.
constexpr unsigned char SS3_8BIT = 0x8F;
constexpr unsigned char DCS_8BIT = 0x90;
constexpr unsigned char SOS_8BIT = 0x98;
constexpr unsigned char CSI_8BIT = 0x9B;
constexpr unsigned char ST_8BIT = 0x9C;
constexpr unsigned char OSC_8BIT = 0x9D;
constexpr unsigned char PM_8BIT = 0x9E;
constexpr unsigned char APC_8BIT = 0x9F;
constexpr unsigned char C2 = 0xC2;  // leads U+0080-U+00BF in UTF-8

KeyEvent plain(KeyCode code) {
    KeyEvent key;
    key.code = code;
    return key;
}

KeyEvent character(char32_t ch) {
    KeyEvent key;
    key.code = KeyCode::Char;
    key.ch = ch;
    append_utf8(key.text, ch);
    key.shift = ch >= U'A' && ch <= U'Z';
    return key;
}

KeyEvent control(char32_t letter) {
    KeyEvent key = character(letter);
    key.ctrl = true;
    return key;
}

// A C0 control byte or DEL, ESC excepted.
KeyEvent control_key(unsigned char byte) {
    switch (byte) {
        case '\t':
            return plain(KeyCode::Tab);
        case '\n':
        case '\r':
            return plain(KeyCode::Enter);
        case '\b':
        case DEL:
            return plain(KeyCode::Backspace);
        case 0:
            return control(U' ');
        default:
            break;
    }
    if (byte <= 26) {
        return control(U'a' + (byte - 1));
    }
    return control(U'4' + (byte - 28));  // 28-31: Control with 4 to 7
}

// Bytes that follow a UTF-8 lead byte; 0 for a byte that leads nothing.
int continuation_bytes(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 3;
    }
    return 0;
}

bool is_parameter(unsigned char byte) {
    return byte >= 0x30 && byte <= 0x3F;
}
bool is_intermediate(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x2F;
}
bool is_final(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7E;
}
// The byte after ESC that starts a DCS, SOS, PM or APC string.
bool starts_st_string(unsigned char byte) {
    return byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}

}  // namespace

std::vector<KeyEvent> KeyDecoder::feed(std::string_view bytes) {
    std::vector<KeyEvent> keys;
    for (const char byte : bytes) {
        step(static_cast<unsigned char>(byte), keys);
    }
    return keys;
}

std::vector<KeyEvent> KeyDecoder::flush() {
    std::vector<KeyEvent> keys;
    switch (state_) {
        case State::Ground:
            break;
        case State::Escape:
            emit(plain(KeyCode::Esc), keys);
            break;
        case State::EscapeEscape:
            emit(plain(KeyCode::Esc), keys);
            emit(plain(KeyCode::Esc), keys);
            break;
        case State::Csi:
        case State::Ss3:
        case State::String:
            end_unterminated(keys);
            break;
        case State::StringEscape:  // most likely the first half of an ST whose second is late
        case State::Utf8:
            emit(plain(KeyCode::Other), keys);
            break;
    }
    state_ = State::Ground;
    alt_ = false;
    return keys;
}

void KeyDecoder::emit(KeyEvent key, std::vector<KeyEvent>& keys) {
    key.alt = key.alt || alt_;
    alt_ = false;
    state_ = State::Ground;
    keys.push_back(std::move(key));
}

void KeyDecoder::start_sequence(State state, char introducer) {
    state_ = state;
    introducer_ = introducer;
    body_ = 0;
    numeric_ = true;
    first_parameter_ = true;
    key_number_ = 0;
}

void KeyDecoder::note_parameter(unsigned char byte) {
    if (byte >= '0' && byte <= '9' && first_parameter_) {
        key_number_ = std::min<std::uint32_t>(key_number_ * 10 + (byte - '0'), 1000);
    } else if (byte == ';') {
        first_parameter_ = false;
    } else if (byte < '0' || byte > '9') {
        numeric_ = false;
    }
}

// The key a complete sequence stands for.
KeyEvent KeyDecoder::sequence_key(unsigned char final_byte) const {
    const bool csi = state_ == State::Csi;
    if (csi && body_ == 0 && final_byte == 'Z') {
        KeyEvent key = plain(KeyCode::BackTab);
        key.shift = true;
        return key;
    }
    if (!csi && body_ == 0 && final_byte == 'M') {
        return plain(KeyCode::Enter);
    }
    if (numeric_ && (final_byte == 'A' || final_byte == 'B')) {
        return plain(final_byte == 'A' ? KeyCode::Up : KeyCode::Down);
    }
    if (csi && numeric_ && final_byte == '~' && (key_number_ == 5 || key_number_ == 6)) {
        return plain(key_number_ == 5 ? KeyCode::PageUp : KeyCode::PageDown);
    }
    return plain(KeyCode::Other);
}

void KeyDecoder::start_string(bool osc, char introducer) {
    start_sequence(State::String, introducer);
    osc_ = osc;
    string_continuations_ = 0;
    string_after_c2_ = false;
}

// The C1 controls that begin a sequence or a string; false for the others.
bool KeyDecoder::start_8bit(char32_t control) {
    switch (control) {
        case CSI_8BIT:
            start_sequence(State::Csi, 0);
            return true;
        case SS3_8BIT:
            start_sequence(State::Ss3, 0);
            return true;
        case OSC_8BIT:
            start_string(true, 0);
            return true;
        case DCS_8BIT:
        case SOS_8BIT:
        case PM_8BIT:
        case APC_8BIT:
            start_string(false, 0);
            return true;
        default:
            return false;
    }
}

// A sequence or string that ended without its final byte. ESC [ or ESC O
// (and the other introducers) with nothing after it is what Alt with that key
// sends; anything longer was a sequence.
void KeyDecoder::end_unterminated(std::vector<KeyEvent>& keys) {
    if (introducer_ != 0 && body_ == 0 && !alt_) {
        KeyEvent key = character(static_cast<unsigned char>(introducer_));
        key.alt = true;
        emit(std::move(key), keys);
        return;
    }
    emit(plain(KeyCode::Other), keys);
}

void KeyDecoder::step(unsigned char byte, std::vector<KeyEvent>& keys) {
    switch (state_) {
        case State::Ground:
            ground(byte, keys);
            return;
        case State::Escape:
            if (byte == ESC) {
                state_ = State::EscapeEscape;
            } else if (byte == '[') {
                start_sequence(State::Csi, '[');
            } else if (byte == 'O') {
                start_sequence(State::Ss3, 'O');
            } else if (byte == ']' || starts_st_string(byte)) {
                start_string(byte == ']', static_cast<char>(byte));
            } else {
                // Alt held with a key: the terminal sends Esc, then the key.
                state_ = State::Ground;
                alt_ = true;
                ground(byte, keys);
            }
            return;
        case State::EscapeEscape:
            // Esc before a sequence: Alt with a cursor or function key.
            if (byte == '[' || byte == 'O') {
                alt_ = true;
                start_sequence(byte == '[' ? State::Csi : State::Ss3, static_cast<char>(byte));
                return;
            }
            emit(plain(KeyCode::Esc), keys);
            state_ = State::Escape;
            step(byte, keys);
            return;
        case State::Csi:
        case State::Ss3:
            sequence(byte, keys);
            return;
        case State::String:
            control_string(byte, keys);
            return;
        case State::StringEscape:
            string_escape(byte, keys);
            return;
        case State::Utf8:
            utf8(byte, keys);
            return;
    }
}

void KeyDecoder::ground(unsigned char byte, std::vector<KeyEvent>& keys) {
    if (byte == ESC) {
        state_ = State::Escape;
        return;
    }
    if (byte < 0x20 || byte == DEL) {
        emit(control_key(byte), keys);
        return;
    }
    if (byte < 0x80) {
        emit(character(byte), keys);
        return;
    }
    if (start_8bit(byte)) {
        return;
    }
    const int need = continuation_bytes(byte);
    if (need == 0) {
        emit(plain(KeyCode::Other), keys);  // a byte that cannot start UTF-8
        return;
    }
    state_ = State::Utf8;
    utf8_[0] = static_cast<char>(byte);
    utf8_have_ = 1;
    utf8_need_ = need + 1;
}

void KeyDecoder::utf8(unsigned char byte, std::vector<KeyEvent>& keys) {
    if ((byte & 0xC0) != 0x80) {
        // The character was cut short; the byte starts something new.
        emit(plain(KeyCode::Other), keys);
        ground(byte, keys);
        return;
    }
    utf8_[utf8_have_++] = static_cast<char>(byte);
    if (utf8_have_ < utf8_need_) {
        return;
    }
    const std::string_view bytes(utf8_, static_cast<std::size_t>(utf8_have_));
    const Utf8Char decoded = decode_utf8(bytes);
    if (!decoded.valid || decoded.length != utf8_have_) {
        emit(plain(KeyCode::Other), keys);  // overlong, surrogate or beyond U+10FFFF
        return;
    }
    // The C1 controls written as UTF-8.
    if (start_8bit(decoded.cp)) {
        return;
    }
    if (decoded.cp >= 0x80 && decoded.cp <= 0x9F) {
        emit(plain(KeyCode::Other), keys);  // other C1 controls
        return;
    }
    emit(character(decoded.cp), keys);
}

void KeyDecoder::sequence(unsigned char byte, std::vector<KeyEvent>& keys) {
    const bool csi = state_ == State::Csi;
    // SS3 takes parameters (ESC O 1;2 P) but no intermediates. The Linux
    // console sends F1 to F5 as ESC [ [ A to ESC [ [ E.
    const bool linux_function_key = csi && introducer_ != 0 && body_ == 0 && byte == '[';
    if (is_parameter(byte) || (csi && is_intermediate(byte)) || linux_function_key) {
        if (body_ < std::numeric_limits<std::uint32_t>::max()) {
            ++body_;
        }
        note_parameter(byte);
        return;
    }
    if (is_final(byte)) {
        emit(sequence_key(byte), keys);
        return;
    }
    // A control, DEL or non-ASCII byte cannot be part of a sequence: the
    // sequence ends here and the byte is read on its own (an Esc starts anew).
    end_unterminated(keys);
    ground(byte, keys);
}

// A string's text is followed, not kept: only what ends it matters. Its
// UTF-8 is followed too, so that a character whose last byte is 0x9C does
// not end it.
void KeyDecoder::control_string(unsigned char byte, std::vector<KeyEvent>& keys) {
    if (string_continuations_ > 0) {
        if ((byte & 0xC0) == 0x80) {
            --string_continuations_;
            if (string_after_c2_ && byte == ST_8BIT) {
                emit(plain(KeyCode::Other), keys);  // ST written as UTF-8
                return;
            }
            string_after_c2_ = false;
            return;
        }
        string_continuations_ = 0;  // a character cut short: the byte is read afresh
        string_after_c2_ = false;
    }
    if (body_ < std::numeric_limits<std::uint32_t>::max()) {
        ++body_;
    }
    if (byte == ESC) {
        state_ = State::StringEscape;
    } else if (byte == ST_8BIT || byte == CAN || byte == SUB || (osc_ && byte == BEL)) {
        emit(plain(KeyCode::Other), keys);
    } else {
        string_continuations_ = continuation_bytes(byte);
        string_after_c2_ = byte == C2;
    }
}

// ESC \ is ST. Any other Esc cuts the string short and begins a key of its
// own, as it does inside a sequence.
void KeyDecoder::string_escape(unsigned char byte, std::vector<KeyEvent>& keys) {
    emit(plain(KeyCode::Other), keys);
    if (byte != '\\') {
        state_ = State::Escape;
        step(byte, keys);
    }
}

}  // namespace bookwatch
