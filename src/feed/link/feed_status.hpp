// What one feed client tells the rest of the program about its link: whether
// it is connected, whether it may be, and its activity for the health badge.
// The client creates it and is the only writer of all but `enabled`; the
// terminal loop reads it every frame, and the LULD key writes `enabled`.
#pragma once

#include <atomic>

#include "feed/link/link_activity.hpp"

namespace bookwatch {

struct FeedStatus {
    // True from a successful subscribe until that connection ends.
    std::atomic<bool> connected{false};
    // Whether the client may be connected. Only a client with a switch looks
    // at it; the others leave it set.
    std::atomic<bool> enabled{true};
    LinkActivity activity;
};

}  // namespace bookwatch
