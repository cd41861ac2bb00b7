/*
 * Maps steady time to a position in the recording through an anchor, a recorded time paired with
 * the wall time at which it was reached. While running, the position is the anchor plus elapsed
 * time multiplied by the speed; while paused, it is the anchor itself. Pausing, resuming, jumping
 * and changing speed while running all move the anchor, so that the new rule goes on from the
 * current position. The caller asks due_at when a record may go out, then reports it with
 * released.
 */
#include "session/replay_clock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "base/steady_time.hpp"

namespace bookwatch {

namespace {

bool is_max(double speed) {
    return speed > REPLAY_TOP_SPEED;
}

}  // namespace

double faster_speed(double speed) {
    // From the top speed the next step is max, and max itself stays max.
    if (speed >= REPLAY_TOP_SPEED) {
        return REPLAY_MAX_SPEED;
    }
    // The next power of two above, from any speed typed.
    double next = REPLAY_MIN_SPEED;
    while (next <= speed) {
        next *= 2;
    }
    return next;
}

double slower_speed(double speed) {
    if (is_max(speed)) {
        return REPLAY_TOP_SPEED;
    }
    double next = REPLAY_TOP_SPEED;
    // Halves down from the top until below the given speed, so a typed 3 lands on the same steps
    // as the keys. The second test stops it at the slowest speed.
    while (next >= speed && next > REPLAY_MIN_SPEED) {
        next /= 2;
    }
    return next;
}

std::string speed_label(double speed) {
    if (is_max(speed)) {
        return "max";
    }
    return fmt::format("{:g}×", speed);
}

std::optional<double> parse_replay_speed(std::string_view text) {
    if (text == "max") {
        return REPLAY_MAX_SPEED;
    }
    // Plain digits and a point: no sign, exponent, "inf" or "nan".
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) {
        return std::nullopt;
    }
    double value = 0.0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value, std::chars_format::fixed);
    // The end check refuses text such as "1.5.2", where from_chars stops at the second point.
    if (error != std::errc{} || end != last ||
        !(value >= REPLAY_MIN_SPEED && value <= REPLAY_TOP_SPEED)) {
        return std::nullopt;
    }
    return value;
}

ReplayClock::ReplayClock(SteadyTime now, double speed) : speed_(speed), anchor_wall_(now) {}

// With an anchor at 10 s, 2 s of wall time at speed 4 reaches 18 s.
std::int64_t ReplayClock::reached(SteadyTime now) const {
    const double elapsed = std::chrono::duration<double, std::nano>(now - anchor_wall_).count();
    // Bounded, so that no sum of it with a recorded time overflows.
    const double ahead = std::clamp(elapsed * speed_, -static_cast<double>(std::int64_t{1} << 60),
                                    static_cast<double>(std::int64_t{1} << 60));
    return anchor_t_ + static_cast<std::int64_t>(ahead);
}

void ReplayClock::anchor(std::int64_t t, SteadyTime now) {
    anchor_t_ = t;
    anchor_wall_ = now;
}

// A default SteadyTime, the clock's epoch, stands for due at once; nullopt means that nothing is
// due until the clock is changed.
std::optional<SteadyTime> ReplayClock::due_at(std::int64_t t) const {
    if (paused_) {
        if (steps_ > 0 || t <= anchor_t_) {
            return SteadyTime{};
        }
        return std::nullopt;
    }
    if (is_max(speed_)) {
        return SteadyTime{};
    }
    // A record 6 s past the anchor at speed 2 is due 3 s after the anchor's wall time. One before
    // the anchor gets a time already past.
    const double wait = static_cast<double>(t - anchor_t_) / speed_;
    return anchor_wall_ + std::chrono::duration_cast<SteadyTime::duration>(
                              std::chrono::duration<double, std::nano>(wait));
}

void ReplayClock::released(std::int64_t t) {
    position_ = std::max(position_, t);
    // A step is spent by a record beyond the anchor, since earlier ones are due without one.
    // Paused at 5 s, a step that releases a record at 7 s moves the anchor there, so others
    // stamped exactly 7 s follow without another step.
    if (paused_ && steps_ > 0 && t > anchor_t_) {
        --steps_;
        anchor_t_ = t;
    }
}

std::int64_t ReplayClock::shown(SteadyTime now) const {
    if (paused_) {
        return anchor_t_;
    }
    if (is_max(speed_)) {
        // At max speed wall time says nothing about the position, so the latest released record
        // does.
        return position_;
    }
    return std::max(reached(now), std::int64_t{0});
}

void ReplayClock::toggle_pause(SteadyTime now) {
    if (paused_) {
        paused_ = false;
        steps_ = 0;
        // The recorded time stays and the wall time restarts, so the length of the pause does not
        // count as playing time.
        anchor(anchor_t_, now);
        return;
    }
    // Read before paused_ is set, because shown would then return the old anchor.
    const std::int64_t at = shown(now);
    paused_ = true;
    anchor(at, now);
}

void ReplayClock::step() {
    if (paused_) {
        ++steps_;
    }
}

void ReplayClock::set_speed(double speed, SteadyTime now) {
    if (!paused_) {
        // Must come before speed_ changes. After 10 s at speed 2 the position is 20 s; without the
        // new anchor, a change to 4 would count those 10 s again at the new speed and leap to 40
        // s.
        anchor(shown(now), now);
    }
    speed_ = speed;
}

void ReplayClock::jump(std::chrono::nanoseconds ahead, SteadyTime now) {
    if (!paused_ && is_max(speed_)) {
        return;  // nothing to jump over
    }
    const std::int64_t from = paused_ ? anchor_t_ : shown(now);
    // Records between the old position and the new one are not skipped: they fall at or before the
    // anchor, so due_at makes them due at once, paused or not.
    anchor(from + static_cast<std::int64_t>(ahead.count()), now);
}

void apply_command(ReplayClock& clock, ReplayCommand command, SteadyTime now) {
    switch (command) {
        case ReplayCommand::TogglePause:
            clock.toggle_pause(now);
            return;
        case ReplayCommand::Step:
            clock.step();
            return;
        case ReplayCommand::Faster:
            clock.set_speed(faster_speed(clock.speed()), now);
            return;
        case ReplayCommand::Slower:
            clock.set_speed(slower_speed(clock.speed()), now);
            return;
        case ReplayCommand::Jump:
            clock.jump(REPLAY_JUMP, now);
            return;
    }
}

}  // namespace bookwatch
