// Bytes from the terminal, with an escape sequence (ESC [ ... final, or
// ESC O ... final) or a control string (OSC, DCS, SOS, PM or APC, in 7-bit
// or UTF-8 form, up to its end) between arbitrary bytes. The sequence
// is one key and never typed text, whatever came before it; how the bytes
// are split into reads changes no key; and a character key is a character,
// never a control.
//
// The input: the bytes before the sequence, which kind it is, its bytes
// (each mapped into its range) and its end, the read sizes, and the bytes
// after it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "fuzz_check.hpp"
#include "screen/toolkit/key_decoder.hpp"
#include "screen/toolkit/key_event.hpp"

namespace {

using namespace bookwatch;
using fuzz::check;

constexpr std::size_t MAX_READ = 16;

std::string sequence_from(FuzzedDataProvider& input) {
    const bool csi = input.ConsumeBool();
    std::string sequence = csi ? "\x1b[" : "\x1bO";
    for (const char c : input.ConsumeRandomLengthString(64)) {
        sequence += static_cast<char>(0x30 + static_cast<unsigned char>(c) % 0x10);
    }
    if (csi) {
        for (const char c : input.ConsumeRandomLengthString(8)) {
            sequence += static_cast<char>(0x20 + static_cast<unsigned char>(c) % 0x10);
        }
    }
    const char final_byte = static_cast<char>(input.ConsumeIntegralInRange<int>(0x40, 0x7E));
    // ESC [ [ begins the Linux console's function keys (ESC [ [ A is F1).
    if (csi && sequence.size() == 2 && final_byte == '[') {
        sequence += '[';
    }
    sequence += final_byte;
    return sequence;
}

// A control string with printable text, as terminals answer queries.
std::string control_string_from(FuzzedDataProvider& input) {
    // A lone 8-bit introducer could continue a character that the bytes
    // before it left unfinished; the tests have those forms.
    // The first two begin an OSC, which BEL ends too.
    static constexpr const char* INTRODUCERS[] = {"\x1b]",    "\xc2\x9d", "\x1bP",    "\x1bX",
                                                  "\x1b^",    "\x1b_",    "\xc2\x90", "\xc2\x98",
                                                  "\xc2\x9e", "\xc2\x9f"};
    const std::size_t kind =
        input.ConsumeIntegralInRange<std::size_t>(0, std::size(INTRODUCERS) - 1);
    const bool osc = kind < 2;
    std::string text = INTRODUCERS[kind];
    for (const char c : input.ConsumeRandomLengthString(256)) {
        text += static_cast<char>(0x20 + static_cast<unsigned char>(c) % 0x5F);
    }
    static constexpr const char* ENDS[] = {"\x1b\\", "\x9c", "\xc2\x9c", "\x07"};
    text += ENDS[input.ConsumeIntegralInRange<std::size_t>(0, osc ? 3 : 2)];
    return text;
}

// Feeds `bytes` in reads of the sizes that `sizes` gives in turn.
std::vector<KeyEvent> feed_in_reads(KeyDecoder& decoder, std::string_view bytes,
                                    const std::vector<std::size_t>& sizes) {
    std::vector<KeyEvent> keys;
    for (std::size_t i = 0; !bytes.empty(); ++i) {
        const std::size_t size = sizes.empty() ? 1 : sizes[i % sizes.size()];
        for (KeyEvent& key : decoder.feed(bytes.substr(0, size))) {
            keys.push_back(std::move(key));
        }
        bytes.remove_prefix(std::min(size, bytes.size()));
    }
    return keys;
}

void append(std::vector<KeyEvent>& keys, std::vector<KeyEvent> more) {
    for (KeyEvent& key : more) {
        keys.push_back(std::move(key));
    }
}

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

void check_characters(const std::vector<KeyEvent>& keys, std::string_view input) {
    for (const KeyEvent& key : keys) {
        if (key.code != KeyCode::Char) {
            continue;
        }
        check(!is_control(key.ch), "a character key is never a control character", input);
        std::string text;
        append_utf8(text, key.ch);
        check(key.text == text, "a character key's text is its character", input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string before = input.ConsumeRandomLengthString(64);
    const std::string sequence =
        input.ConsumeBool() ? control_string_from(input) : sequence_from(input);
    std::vector<std::size_t> sizes;
    for (const char c : input.ConsumeRandomLengthString(8)) {
        sizes.push_back(1 + static_cast<unsigned char>(c) % MAX_READ);
    }
    const std::string after = input.ConsumeRemainingBytesAsString();
    const std::string all = before + sequence + after;

    // Straight on, with no pause before the sequence: whatever state the
    // bytes before it left, no part of the sequence comes out as a character.
    // A key that the bytes before left pending may end on the sequence's
    // first byte (ESC [ and then ESC is Alt+[): such a character is one that
    // a pause there would have given too.
    {
        KeyDecoder decoder;
        feed_in_reads(decoder, before, sizes);
        KeyDecoder paused = decoder;
        std::vector<KeyEvent> pending_keys = paused.flush();
        for (const KeyEvent& key : feed_in_reads(decoder, sequence, sizes)) {
            if (key.code != KeyCode::Char) {
                continue;
            }
            const auto pending = std::find(pending_keys.begin(), pending_keys.end(), key);
            check(pending != pending_keys.end(), "no part of a sequence is a character key",
                  before + sequence + "  gave " + key.text);
            pending_keys.erase(pending);
        }
    }

    // After a pause (or when nothing was pending), the sequence is exactly
    // one key, complete with its final byte.
    {
        KeyDecoder decoder;
        feed_in_reads(decoder, before, sizes);
        if (decoder.pending()) {
            decoder.flush();
        }
        check(!decoder.pending(), "a pause ends whatever was pending", before);
        const std::vector<KeyEvent> keys = feed_in_reads(decoder, sequence, sizes);
        check(keys.size() == 1 && keys.front().code != KeyCode::Char,
              "a sequence is exactly one key, and not a character", sequence);
        check(!decoder.pending(), "the final byte ends the sequence", sequence);
    }

    // Reads of any size give the same keys as one read of everything.
    KeyDecoder whole;
    std::vector<KeyEvent> at_once = whole.feed(all);
    append(at_once, whole.flush());
    KeyDecoder split;
    std::vector<KeyEvent> in_reads = feed_in_reads(split, all, sizes);
    append(in_reads, split.flush());
    check(in_reads == at_once, "how the bytes are split into reads changes no key", all);
    check(!whole.pending(), "nothing is pending after a pause", all);
    check_characters(at_once, all);
    return 0;
}
