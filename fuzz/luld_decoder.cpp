// One LULD text message, as the peer chooses it. Decoding gives the same
// record from a fresh parser as from one reused after a message of another
// size, and the bands come out finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "feed/wire/luld_wire.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bookwatch;
    using fuzz::check;
    const std::string_view text = fuzz::as_text(data, size);

    const LuldMessage fresh = fuzz::decode_checking_reuse<LuldDecoder>(text);

    if (const auto* bands = std::get_if<LuldBands>(&fresh)) {
        check(std::isfinite(bands->limit_up) && std::isfinite(bands->limit_down),
              "the bands are finite", text);
    }
    return 0;
}
