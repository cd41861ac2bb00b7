// The sizes the relay gives the marker row, one per marker: four digits,
// each marker's differing from the one before in every digit (so the screen
// has to redraw the whole number, never just a digit or two), and every
// value naming its marker's number unambiguously for MARKER_LIMIT markers,
// so a screen that skips markers still says which one it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bookwatch::e2e {

inline constexpr std::uint32_t MARKER_LIMIT = 729;
inline constexpr std::size_t MARKER_DIGITS = 4;
// The largest value marker_size can return: the book's largest level must
// stay above it, or each marker would rescale every size bar on the screen.
inline constexpr std::int64_t MARKER_SIZE_MAX = 2999;

// The size of marker `index` (below MARKER_LIMIT), between 1111 and 2999.
std::int64_t marker_size(std::uint32_t index);

// The index whose size reads `text`, or nothing.
std::optional<std::uint32_t> marker_index(std::string_view text);

}  // namespace bookwatch::e2e
