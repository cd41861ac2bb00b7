#include "bin/bookwatch-tui/serve_symbol.hpp"

namespace bookwatch {

Expected<UiOutcome> serve_symbol(TaskScope&, const IterationRequest&) {
    // The feed clients, the consumers and the terminal loop start here once
    // they exist; until then a run ends right after start-up.
    return Error{"the terminal interface is not available in this build yet"};
}

}  // namespace bookwatch
