/*
 * Passes the command line and serve_symbol to run_program, whose result becomes the exit status.
 */
#include <string>
#include <vector>

#include "apps/bookwatch-tui/app.hpp"
#include "apps/bookwatch-tui/serve_symbol.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    return bookwatch::run_program(arguments, bookwatch::serve_symbol);
}
