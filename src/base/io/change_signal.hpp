// Tells the terminal loop that the shared state changed, without the writers
// ever waiting for it: an eventfd that the loop polls together with its
// input.
//
// Coalesced: however many changes come between two frames, at most one wake
// is pending, so a busy feed costs the writers one atomic exchange per change
// and the loop one wake per frame.
//
// The loop calls clear() before it reads the state for a frame: a change
// made after that wakes it again, and one made before it is in the frame.
#pragma once

#include <atomic>

#include "base/unique_fd.hpp"

namespace bookwatch {

class ChangeSignal {
public:
    // Without a descriptor (the process has none left), fd() is -1 and
    // notify() does nothing: the loop then draws on its clock alone.
    ChangeSignal();

    ChangeSignal(const ChangeSignal&) = delete;
    ChangeSignal& operator=(const ChangeSignal&) = delete;

    // Readable while a change is pending; -1 when there is no descriptor.
    int fd() const { return fd_.get(); }

    // A writer changed the state. Safe from any thread, never blocks.
    void notify();

    // The reader takes the pending change, if any: whether there was one.
    bool clear();

private:
    UniqueFd fd_;
    std::atomic<bool> pending_{false};
};

}  // namespace bookwatch
