// The pace of a replay: how far into the recording a replay has got at each
// moment, given its speed and the trader's pause, steps and jumps. Pure:
// every call is given the time it is made at.
#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/steady_time.hpp"

namespace bookwatch {

// Speeds are factors of the recorded pace; REPLAY_MAX_SPEED is "as fast as
// the records can be read".
inline constexpr double REPLAY_MIN_SPEED = 0.25;
inline constexpr double REPLAY_TOP_SPEED = 64.0;
inline constexpr double REPLAY_MAX_SPEED = HUGE_VAL;

// The keys' steps: doubled and halved between the least and the top speed,
// and one step more to max.
double faster_speed(double speed);
double slower_speed(double speed);

// "0.25×", "2×", "max".
std::string speed_label(double speed);

// A speed as typed: a decimal from 0.25 to 64, or "max".
std::optional<double> parse_replay_speed(std::string_view text);

class ReplayClock {
public:
    // The replay begins at the recording's start, running.
    explicit ReplayClock(SteadyTime now, double speed = 1.0);

    // When the record at `t` (nanoseconds into the recording) falls due: at
    // once (a time not after now) when the replay has reached it, at max
    // speed and for a step; nothing while paused.
    std::optional<SteadyTime> due_at(std::int64_t t) const;
    // The record at `t` was released; a step is used up.
    void released(std::int64_t t);

    // The recorded time to show: where the replay has got at `now`.
    std::int64_t shown(SteadyTime now) const;

    bool paused() const { return paused_; }
    double speed() const { return speed_; }

    void toggle_pause(SteadyTime now);
    // While paused: the next record falls due.
    void step();
    void set_speed(double speed, SteadyTime now);
    // Moves `ahead` further into the recording: what lies between falls due
    // at once.
    void jump(std::chrono::nanoseconds ahead, SteadyTime now);

private:
    // Where a running replay has got at `now`.
    std::int64_t reached(SteadyTime now) const;
    // Running from here on at the recorded time `t`.
    void anchor(std::int64_t t, SteadyTime now);

    double speed_;
    bool paused_ = false;
    // Running below max: the recorded time anchor_t_ was reached at
    // anchor_wall_. Paused: the recorded time the replay stands at.
    SteadyTime anchor_wall_;
    std::int64_t anchor_t_ = 0;
    // The latest record released.
    std::int64_t position_ = 0;
    int steps_ = 0;
};

// Where a replay stands, for the screen.
struct ReplayProgress {
    enum class State : std::uint8_t { Playing, Ended, Failed };
    State state = State::Playing;
    bool paused = false;
    double speed = 1.0;
    // The recorded moment shown: the recording's wall-clock start plus the
    // time into it.
    std::chrono::system_clock::time_point started{};
    std::int64_t shown = 0;
    // The line at fault, when the replay failed.
    std::size_t failed_line = 0;
    friend bool operator==(const ReplayProgress&, const ReplayProgress&) = default;
};

// What the trader's keys do to a replay.
enum class ReplayCommand : std::uint8_t { TogglePause, Step, Faster, Slower, Jump };

// How far the jump key moves into the recording.
inline constexpr std::chrono::seconds REPLAY_JUMP{10};

void apply_command(ReplayClock& clock, ReplayCommand command, SteadyTime now);

}  // namespace bookwatch
