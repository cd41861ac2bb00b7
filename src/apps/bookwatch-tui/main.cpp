#include <csignal>
#include <string>
#include <vector>

#include "apps/bookwatch-tui/app.hpp"
#include "apps/bookwatch-tui/serve_symbol.hpp"

int main(int argc, char** argv) {
    // A reader that goes away (a recording's pipe, the terminal) is a failed
    // write, which each writer handles, and never the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv, argv + argc);
    return bookwatch::run_program(arguments, bookwatch::serve_symbol);
}
