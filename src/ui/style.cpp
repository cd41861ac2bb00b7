/*
 * Maps each named colour to a string literal, which the caller must not free.
 */
#include "ui/style.hpp"

namespace bookwatch {

const char* color_name(Color c) {
    // With no default label, a compiler that warns about switches can point out an enumerator
    // added to Color but not here.
    switch (c) {
        case Color::Default:
            return "Default";
        case Color::Black:
            return "Black";
        case Color::Red:
            return "Red";
        case Color::Green:
            return "Green";
        case Color::Yellow:
            return "Yellow";
        case Color::Blue:
            return "Blue";
        case Color::Magenta:
            return "Magenta";
        case Color::Cyan:
            return "Cyan";
        case Color::Gray:
            return "Gray";
        case Color::DarkGray:
            return "DarkGray";
        case Color::LightRed:
            return "LightRed";
        case Color::LightGreen:
            return "LightGreen";
        case Color::LightYellow:
            return "LightYellow";
        case Color::LightBlue:
            return "LightBlue";
        case Color::LightMagenta:
            return "LightMagenta";
        case Color::LightCyan:
            return "LightCyan";
        case Color::White:
            return "White";
    }
    // Reached only by a value outside the enumerators, such as a cast from 16, so the caller still
    // gets a printable string.
    return "?";
}

}  // namespace bookwatch
