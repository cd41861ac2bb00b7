// The terminal loop of one watched symbol.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "shell/state/shared_state.hpp"
#include "ui/screen_notice.hpp"
#include "ui/ui_outcome.hpp"

namespace bookwatch {

// How long the loop waits for a key before it draws again.
inline constexpr std::chrono::milliseconds POLL_TIMEOUT{100};

struct TuiContext {
    std::string host;  // pre-fills the settings editor
    std::uint16_t port = 0;
    std::string api_key;        // empty when there is none
    std::size_t max_depth = 0;  // the highest display depth the keys reach
    SharedState state;
    // Shown from the first frame until it expires (carried over from the
    // loop before, whose save failed).
    std::optional<ScreenNotice> notice{};
};

// Takes the terminal over, redraws at least every POLL_TIMEOUT from the
// shared state, handles the keys, and gives the terminal back before it
// returns how the user ended it, or the terminal error that ended it.
Expected<UiOutcome> run_tui(const TuiContext& context);

// How the settings editor's save ends: SettingsSaved, and for a failed save
// one WARN line "Settings not saved: <what failed>: <reason>" and a notice
// with the reason, shown until NOTICE_DURATION after `now`.
SettingsSaved settings_saved(const Status& saved, std::chrono::steady_clock::time_point now);

}  // namespace bookwatch
