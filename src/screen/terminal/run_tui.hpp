// The terminal loop of one watched symbol.
#pragma once

#include <chrono>
#include <optional>

#include "base/result.hpp"
#include "base/steady_time.hpp"
#include "book/shared/shared_state.hpp"
#include "config/io/session_config.hpp"
#include "screen/views/screen_notice.hpp"
#include "screen/views/ui_outcome.hpp"

namespace bookwatch {

// How long the loop waits for a key before it draws again.
inline constexpr std::chrono::milliseconds POLL_TIMEOUT{100};

// The least time between two frames drawn for changed data: at most about 60
// frames a second, however fast the data comes.
inline constexpr std::chrono::milliseconds FRAME_INTERVAL{16};

// What the loop waits for after a frame: up to `limit`, then it draws; data
// changes wake it only while `watch_data` holds.
struct FrameWait {
    std::chrono::steady_clock::duration limit{};
    bool watch_data = false;
    friend bool operator==(const FrameWait&, const FrameWait&) = default;
};

// The wait after the frame drawn at `last_frame`; `last_data_frame` is the
// last one that drew a change of the data (a frame of the clock alone does
// not count). While no change is pending, the loop waits for one, or a key,
// up to POLL_TIMEOUT after the last frame; once one is, it waits only for the
// rest of `frame_interval` after the last data frame (keys still end the
// wait), so a change after a quiet spell is drawn at once. A frame whose copy
// held the locks for `frame_cost` is followed by a pause at least as long:
// the consumers wait for the book while a frame copies it, and so get it at
// least half the time however long frames take.
FrameWait next_frame_wait(SteadyTime now, SteadyTime last_frame, SteadyTime last_data_frame,
                          bool data_pending, std::chrono::milliseconds frame_interval,
                          std::chrono::steady_clock::duration frame_cost);

struct TuiContext {
    // The iteration's settings: its host, port and API key pre-fill the
    // settings editor, and its max_depth bounds the display depth.
    const SessionConfig& config;
    SharedState state;
    // Shown from the first frame until it expires (carried over from the
    // loop before, whose save failed).
    std::optional<ScreenNotice> notice{};
    std::chrono::milliseconds frame_interval = FRAME_INTERVAL;
};

// Takes the terminal over, draws from the shared state as soon as it changed
// (but not within `frame_interval` of the frame before), at the latest
// POLL_TIMEOUT after the last frame, and at once after a key or a resize;
// handles the keys, and gives the terminal back before it returns how the
// user ended it, or the terminal error that ended it.
Expected<UiOutcome> run_tui(const TuiContext& context);

// How the settings editor's save ends: SettingsSaved, and for a failed save
// one WARN line "Settings not saved: <what failed>: <reason>" and a notice
// with the reason, shown until NOTICE_DURATION after `now`.
SettingsSaved settings_saved(const Status& saved, SteadyTime now);

}  // namespace bookwatch
