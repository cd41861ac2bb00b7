/*
 * Lays out an error as text, in a form that depends on how many causes it has.
 */
#include "base/result.hpp"

namespace bookwatch {

std::string describe_error(const Error& error) {
    std::string text = "Error: " + error.message + "\n";
    if (error.causes.empty()) {
        return text;
    }
    text += "\nCaused by:\n";
    // A lone cause needs no number; several are numbered from 0.
    if (error.causes.size() == 1) {
        text += "    " + error.causes.front() + "\n";
        return text;
    }
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
        text += "    " + std::to_string(i) + ": " + error.causes[i] + "\n";
    }
    return text;
}

}  // namespace bookwatch
