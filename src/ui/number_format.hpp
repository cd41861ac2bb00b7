// How prices, volumes and signed statistics are written on every screen.
#pragma once

#include <string>
#include <string_view>

namespace bookwatch {

// 2 decimals from 1.0 up, 4 decimals below (zero and negative values
// included), so that sub-dollar prices keep their significant digits.
std::string price_text(double price);

// "2.5M" from 1 000 000 up, "2K" from 1000 up, "999" below.
std::string volume_text(double volume);

// "+" for 0 and above, "" for a negative value, which brings its own "-".
std::string_view sign_prefix(double value);

}  // namespace bookwatch
