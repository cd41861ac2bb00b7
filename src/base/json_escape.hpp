// Text written into a JSON string: what JSON needs escaped, and nothing else.
#pragma once

#include <string>
#include <string_view>

namespace bookwatch {

// Appends `text` escaped for the inside of a JSON string (no quotes): the
// quote, the backslash, \b \f \n \r \t, and the other control characters as
// \u00XX; everything else, UTF-8 included, as it is.
void append_json_escaped(std::string& out, std::string_view text);

}  // namespace bookwatch
