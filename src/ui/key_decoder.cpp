#include "ui/key_decoder.hpp"

#include <limits>
#include <string>
#include <utility>

#include "common/utf8.hpp"

namespace bookwatch {
namespace {

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char DEL = 0x7F;
// C1 controls that start sequences when a terminal sends 8-bit controls.
constexpr unsigned char CSI_8BIT = 0x9B;
constexpr unsigned char SS3_8BIT = 0x8F;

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
            end_unterminated(keys);
            break;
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

void KeyDecoder::start_sequence(State state, bool seven_bit) {
    state_ = state;
    seven_bit_ = seven_bit;
    body_ = 0;
}

// A sequence that ended without its final byte. ESC [ or ESC O with nothing
// after it is what Alt+[ and Alt+O send; anything longer was a sequence.
void KeyDecoder::end_unterminated(std::vector<KeyEvent>& keys) {
    if (seven_bit_ && body_ == 0 && !alt_) {
        KeyEvent key = character(state_ == State::Csi ? U'[' : U'O');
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
                start_sequence(State::Csi, true);
            } else if (byte == 'O') {
                start_sequence(State::Ss3, true);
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
                start_sequence(byte == '[' ? State::Csi : State::Ss3, true);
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
    if (byte == CSI_8BIT || byte == SS3_8BIT) {
        start_sequence(byte == CSI_8BIT ? State::Csi : State::Ss3, false);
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
    // The C1 sequence starters written as UTF-8.
    if (decoded.cp == CSI_8BIT || decoded.cp == SS3_8BIT) {
        start_sequence(decoded.cp == CSI_8BIT ? State::Csi : State::Ss3, false);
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
    const bool linux_function_key = csi && seven_bit_ && body_ == 0 && byte == '[';
    if (is_parameter(byte) || (csi && is_intermediate(byte)) || linux_function_key) {
        if (body_ < std::numeric_limits<std::uint32_t>::max()) {
            ++body_;
        }
        return;
    }
    if (is_final(byte)) {
        if (csi && body_ == 0 && byte == 'Z') {
            KeyEvent key = plain(KeyCode::BackTab);
            key.shift = true;
            emit(std::move(key), keys);
        } else if (!csi && body_ == 0 && byte == 'M') {
            emit(plain(KeyCode::Enter), keys);
        } else {
            emit(plain(KeyCode::Other), keys);
        }
        return;
    }
    // A control, DEL or non-ASCII byte cannot be part of a sequence: the
    // sequence ends here and the byte is read on its own (an Esc starts anew).
    end_unterminated(keys);
    ground(byte, keys);
}

}  // namespace bookwatch
