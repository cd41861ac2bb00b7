/*
 * Gives feed tests the captured log without time stamps, and a polling wait.
 */
#include "support/feed_test_kit.hpp"

#include <thread>

namespace bookwatch::testing {

std::vector<std::string> messages(const log::CapturedLines& captured) {
    std::vector<std::string> out;
    for (const auto& line : captured.lines()) {
        // Without a space, npos + 1 wraps to 0 and the line stays whole.
        out.push_back(line.substr(line.find(' ') + 1));
    }
    return out;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // Checked after the condition, which therefore runs at least once.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace bookwatch::testing
