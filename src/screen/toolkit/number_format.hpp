// How prices, volumes and signed statistics are written on every screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bookwatch {

// 2 decimals from 1.0 up, 4 decimals below (zero and negative values
// included), so that sub-dollar prices keep their significant digits.
std::string price_text(double price);

// price_text when it fits in `columns`; otherwise the price in a compact
// form that does: fewer decimals ("612345.7", "1234568"), then the exponent
// form with as many digits as fit ("1.0e+308").
std::string price_text(double price, int columns);

// A size as a plain integer when it fits in `columns`; otherwise in the
// exponent form with as many digits as fit ("9.22e+18").
std::string size_text(std::int64_t size, int columns);

// "2.5M" from 1 000 000 up, "2K" from 1000 up, "999" below.
std::string volume_text(double volume);

// "+" for 0 and above, "" for a negative value, which brings its own "-".
std::string_view sign_prefix(double value);

}  // namespace bookwatch
