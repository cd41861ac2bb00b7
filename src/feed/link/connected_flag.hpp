// A feed connection's share of its `connected` flag.
#pragma once

#include <atomic>

namespace bookwatch {

// True from set() (the subscribe went out) until this goes out of scope,
// which happens on every way out of the connection: its end, the client's
// end, an exception, or the task being destroyed where it waits.
class ConnectedFlag {
public:
    explicit ConnectedFlag(std::atomic<bool>& flag) : flag_(flag) {}
    ConnectedFlag(const ConnectedFlag&) = delete;
    ConnectedFlag& operator=(const ConnectedFlag&) = delete;
    ~ConnectedFlag() { flag_.store(false, std::memory_order_relaxed); }

    void set() { flag_.store(true, std::memory_order_relaxed); }

private:
    std::atomic<bool>& flag_;
};

}  // namespace bookwatch
