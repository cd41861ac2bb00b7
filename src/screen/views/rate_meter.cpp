#include "screen/views/rate_meter.hpp"

#include "base/steady_time.hpp"

namespace bookwatch {

double RateMeter::sample(std::uint64_t total, SteadyTime now) {
    if (!samples_.empty() && total < samples_.back().total) {
        samples_.clear();
    }
    samples_.push_back({now, total});
    // Keep one sample at or before a second ago as the anchor.
    const SteadyTime second_ago = now - std::chrono::seconds(1);
    while (samples_.size() >= 2 && samples_[1].at <= second_ago) {
        samples_.pop_front();
    }
    const Sample& anchor = samples_.front();
    const std::chrono::duration<double> span = now - anchor.at;
    if (span.count() <= 0.0) {
        return 0.0;
    }
    return static_cast<double>(total - anchor.total) / span.count();
}

}  // namespace bookwatch
