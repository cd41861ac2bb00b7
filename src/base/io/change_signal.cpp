#include "base/io/change_signal.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace bookwatch {

ChangeSignal::ChangeSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void ChangeSignal::notify() {
    // Only the writer that finds nothing pending writes: the others' changes
    // are in the frame that this one's wake brings.
    if (fd_.get() < 0 || pending_.exchange(true)) {
        return;
    }
    const std::uint64_t one = 1;
    // The counter cannot overflow with one write per clear(), and a failed
    // write leaves the loop its clock.
    static_cast<void>(::write(fd_.get(), &one, sizeof one));
}

bool ChangeSignal::clear() {
    if (fd_.get() < 0) {
        return false;
    }
    // The descriptor is drained before the flag drops: in the other order a
    // writer could write between the two, its wake would be read away here,
    // and every later change would find the flag up and wake nobody.
    std::uint64_t count = 0;
    static_cast<void>(::read(fd_.get(), &count, sizeof count));
    return pending_.exchange(false);
}

}  // namespace bookwatch
