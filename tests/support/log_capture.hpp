// Capturing the log's lines in memory: what the program logs becomes a list
// of lines to compare.
//
//     auto captured = log::capture_for_testing();
//     ... code under test ...
//     EXPECT_THAT(captured->lines(), Contains(EndsWith(" INFO bookwatch::luld: LULD WS ...")));
//     log::uninstall_for_testing();
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/io/log_filter.hpp"

namespace bookwatch::log {

// Lets everything through.
Filter everything_filter();

// The lines of `capture_for_testing`, collected from any thread.
class CapturedLines {
public:
    // Every line so far, without its final line feed.
    std::vector<std::string> lines() const;
    void clear();
    void add(std::string_view line);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Replaces whatever logger is installed (also one from `install`) by one that
// collects the lines `filter` lets through. Replaced loggers stay valid until
// the process ends, so threads still logging through them are safe; they
// simply stop receiving lines.
std::shared_ptr<CapturedLines> capture_for_testing(const Filter& filter = everything_filter());

// Removes the installed logger, so that logging does nothing and `install`
// may run again.
void uninstall_for_testing();

}  // namespace bookwatch::log
