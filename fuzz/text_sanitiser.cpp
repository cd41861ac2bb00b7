// Text from the network on its way into a cell. Sanitised, it is
// well-formed UTF-8 with no control, bidi control or zero-width character,
// as wide as before, unchanged by a second pass, and text that needed no
// change is left alone. Written into a narrow buffer, it keeps the cells
// well-formed and takes no more columns than allowed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/style.hpp"
#include "screen/toolkit/text_width.hpp"
#include "screen_checks.hpp"
#include "support/buffer_test_kit.hpp"

namespace {

using namespace bookwatch;
using fuzz::check;

bool is_unsafe(char32_t cp) {
    return fuzz::is_control(cp) || fuzz::is_bidi_control(cp) || fuzz::is_zero_width(cp) ||
           fuzz::is_line_separator(cp);
}

constexpr int BUFFER_WIDTH = 12;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::string safe = sanitize_for_screen(text);

    const std::string unsafe = fuzz::first_unsafe(safe, is_unsafe);
    check(unsafe.empty(),
          "sanitised text is well-formed UTF-8 without control, bidi control or zero-width "
          "characters",
          unsafe + "  (input " + std::string(text) + ")");
    check(display_width(safe) == display_width(text), "sanitising keeps the width", text);
    check(sanitize_for_screen(safe) == safe, "sanitising twice changes nothing more", text);
    if (fuzz::first_unsafe(text, is_unsafe).empty()) {
        check(safe == text, "text that is already safe stays as it is", text);
    }

    for (const int max_width : {0, 1, 2, 5, BUFFER_WIDTH}) {
        for (const int x : {-2, 0, 3}) {
            Buffer buffer(Rect{0, 0, BUFFER_WIDTH, 1});
            const int end = buffer.set_string(x, 0, text, Style{}, max_width);
            check(end >= x && end <= x + max_width && end <= BUFFER_WIDTH,
                  "a text takes at most the columns allowed", text);
            fuzz::check_cells(buffer);
            for (int column = 0; column < BUFFER_WIDTH; ++column) {
                if (column < x || column >= end) {
                    check(buffer.at(column, 0) == Cell{},
                          "a text writes nothing outside the columns it takes", text);
                }
            }
        }
    }
    return 0;
}
