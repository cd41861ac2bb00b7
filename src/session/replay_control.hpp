// A replay as the terminal loop sees it: the trader's keys go to it, each
// frame shows where it stands, and a symbol switch in the recording ends the
// loop for the next symbol. The replay itself lives in src/session/io.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/steady_time.hpp"
#include "session/replay_clock.hpp"

namespace bookwatch {

class ReplayControl {
public:
    virtual ~ReplayControl() = default;
    virtual void command(ReplayCommand command) = 0;
    virtual ReplayProgress progress(SteadyTime now) const = 0;
    // The symbol the recording switched to, once; the loop ends with it.
    virtual std::optional<std::string> take_symbol_switch() = 0;
};

}  // namespace bookwatch
