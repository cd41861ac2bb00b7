/*
 * Copies the command line into strings and hands it, with serve_symbol, to run_program.
 */
#include <string>
#include <vector>

#include "bin/bookwatch-tui/app.hpp"
#include "bin/bookwatch-tui/serve_symbol.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    return bookwatch::run_program(arguments, bookwatch::serve_symbol);
}
