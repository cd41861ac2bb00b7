// What one feed message may cost in memory, and giving it back afterwards.
//
// Parsing a message costs far more than the message: the JSON parser's copy of it,
// its tape (8 bytes per input byte at worst, a message of bare numbers) and its
// index of structural characters (4 bytes per input byte), on top of the
// message's own read buffer, so the largest message bounds the viewer's peak
// (README, Performance, for what bench/message_memory.sh measures).
#pragma once

#include <cstddef>
#include <string>

namespace bookwatch {

// The largest message a feed connection accepts; a larger one is a read error
// that ends the connection. A relay's book snapshot of a few hundred rows is
// tens of kB (some 70 bytes a row), so this leaves room for about 30 000 rows.
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t{2} * 1024 * 1024;

// Buffers that grew for a message larger than this are given back once the
// message is handled, so that one large message does not stay resident for the
// rest of the connection. Everyday messages, snapshots included, stay below it
// and reuse their buffers.
inline constexpr std::size_t KEPT_MESSAGE_BYTES = std::size_t{256} * 1024;

// Returns freed heap memory to the system. glibc keeps large freed blocks for
// reuse (its threshold for handing them back grows with the blocks freed), so
// without this the resident size stays at the largest message's.
void return_freed_memory();

// After a message larger than KEPT_MESSAGE_BYTES: frees its text and the
// decoder's buffers, then hands the freed memory back.
template <class Decoder>
void release_message_memory(std::string& text, Decoder& decoder) {
    if (text.size() <= KEPT_MESSAGE_BYTES) {
        return;
    }
    std::string().swap(text);
    decoder.release_large_buffers();
    return_freed_memory();
}

}  // namespace bookwatch
