#include "screen/terminal/run_tui.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/io/log.hpp"
#include "base/steady_time.hpp"
#include "config/io/settings_file.hpp"
#include "screen/terminal/read_frame.hpp"
#include "screen/terminal/terminal.hpp"
#include "screen/views/key_handling.hpp"
#include "screen/views/main_screen.hpp"
#include "screen/views/render_frame.hpp"

namespace bookwatch {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Carries out a key's effect; an effect that ends the loop gives its outcome.
std::optional<UiOutcome> apply_effect(KeyEffect effect, const SharedState& state,
                                      ViewOptions& view) {
    using namespace key_effect;
    if (auto* set_view = std::get_if<SetView>(&effect)) {
        view = set_view->view;
    } else if (auto* replay = std::get_if<Replay>(&effect)) {
        if (state.replay) {
            state.replay->command(replay->command);
        }
    } else if (auto* depth = std::get_if<SetDisplayDepth>(&effect)) {
        state.display_depth->store(depth->depth, relaxed);
    } else if (std::holds_alternative<ToggleLuld>(effect)) {
        std::atomic<bool>& enabled = state.luld_status->enabled;
        enabled.store(!enabled.load(relaxed), relaxed);
    } else if (std::holds_alternative<ToggleChart>(effect)) {
        state.chart_enabled->store(!state.chart_enabled->load(relaxed), relaxed);
    } else if (auto* save = std::get_if<SaveSettings>(&effect)) {
        // The orchestrator reloads whatever the file holds either way; a
        // failure is told, or the edit would vanish without a word.
        return settings_saved(save_settings(save->settings), std::chrono::steady_clock::now());
    } else if (auto* end = std::get_if<End>(&effect)) {
        return std::move(end->outcome);
    }
    return std::nullopt;
}

// What the keys read that holds for the whole loop: the settings in force,
// seen in place. The depth and the view are the loop's, set at each key.
KeyContext loop_key_context(const TuiContext& context) {
    const SessionConfig& config = context.config;
    return KeyContext{.max_depth = config.max_depth,
                      .host = config.host,
                      .port = config.port,
                      .api_key = config.api_key ? std::string_view(*config.api_key) : "",
                      .replay = context.state.replay != nullptr};
}

Expected<UiOutcome> run_loop(Terminal& terminal, const TuiContext& context, UiMode& mode) {
    const SharedState& state = context.state;
    ChangeSignal* const changed = state.changed.get();
    const int data_fd = changed != nullptr ? changed->fd() : -1;
    FrameMemory memory;
    KeyContext keys = loop_key_context(context);
    // The frame read each turn, into the same storage.
    FrameData live;
    // What a paused screen shows.
    std::optional<FrameData> kept;
    Buffer frame(terminal.size());
    ScreenMemory screen;
    std::optional<ScreenNotice> notice = context.notice;
    SteadyTime last_frame{};
    SteadyTime last_data_frame{};
    std::chrono::steady_clock::duration frame_cost{};
    bool data_pending = false;
    bool draw_now = true;
    std::optional<Rect> rooms_area;
    for (;;) {
        // The recording moved on to another symbol: so does the screen.
        if (state.replay) {
            if (auto symbol = state.replay->take_symbol_switch()) {
                return UiOutcome{SwitchSymbol{std::move(*symbol)}};
            }
        }
        if (draw_now) {
            // The main screen draws every cell of the area, so the buffer is
            // only replaced when the terminal's size changed.
            const Rect area = terminal.size();
            if (frame.area() != area) {
                frame.resize(area);
            }
            // Both depend on the size alone.
            if (area != rooms_area) {
                memory.venue_room = venue_rows_room(area);
                memory.tape_room = tape_rows_room(area);
                rooms_area = area;
            }
            const SteadyTime now = std::chrono::steady_clock::now();
            if (notice && now >= notice->until) {
                notice.reset();
            }
            const std::string_view notice_text = notice ? std::string_view(notice->text) : "";
            // Taken before the state is read: a change from here on wakes the
            // loop again, and one before it is drawn in this frame.
            const bool data_changed = (changed != nullptr && changed->clear()) || data_pending;
            read_frame(state, memory, now, live);
            // How long the frame held the locks: the copy's time.
            frame_cost = std::chrono::steady_clock::now() - now;
            // Paused, the screen keeps the frame of the moment the pause
            // began, while the statistics go on sampling the live book and
            // the top border's badges tell the state of now.
            if (!memory.view.paused) {
                kept.reset();
            } else if (!kept) {
                kept = live;
            }
            render_frame(frame, area, kept ? *kept : live, live, mode, notice_text, screen);
            if (Status drawn = terminal.draw(frame); !drawn) {
                return drawn.error();
            }
            last_frame = now;
            if (data_changed) {
                last_data_frame = now;
            }
            data_pending = false;
            if (state.frame_clock) {
                // When a change that comes now would be drawn.
                state.frame_clock->note_frame(
                    now + next_frame_wait(now, last_frame, last_data_frame, true,
                                          context.frame_interval, frame_cost)
                              .limit);
            }
        }

        const FrameWait wait =
            next_frame_wait(std::chrono::steady_clock::now(), last_frame, last_data_frame,
                            data_pending, context.frame_interval, frame_cost);
        auto event = terminal.poll_event(wait.limit, wait.watch_data ? data_fd : -1);
        if (!event) {
            return event.error();
        }
        draw_now = true;  // the time is up, a key came, or the size changed
        if (!*event) {
            continue;
        }
        if (std::holds_alternative<DataChanged>(**event)) {
            data_pending = true;
            draw_now = false;  // the next wait is what is left of the interval
            continue;
        }
        if (std::holds_alternative<QuitRequest>(**event)) {
            return UiOutcome{Quit{}};
        }
        const auto* key = std::get_if<KeyEvent>(&**event);
        if (key == nullptr) {
            continue;  // a resize: the next frame takes the new size
        }
        keys.display_depth = state.display_depth->load(relaxed);
        keys.view = memory.view;
        keys.screen = frame.area();
        KeyResult result = handle_key(std::move(mode), *key, keys);
        mode = std::move(result.mode);
        if (auto outcome = apply_effect(std::move(result.effect), state, memory.view)) {
            return std::move(*outcome);
        }
    }
}

}  // namespace

FrameWait next_frame_wait(SteadyTime now, SteadyTime last_frame, SteadyTime last_data_frame,
                          bool data_pending, std::chrono::milliseconds frame_interval,
                          std::chrono::steady_clock::duration frame_cost) {
    const SteadyTime paused = last_frame + 2 * frame_cost;
    const SteadyTime due = data_pending ? std::max(last_data_frame + frame_interval, paused)
                                        : std::max(last_frame + POLL_TIMEOUT, paused);
    // Exact: a frame due in 0.3 ms is not put off to the next millisecond.
    const auto left = due - now;
    return FrameWait{std::max(left, std::chrono::steady_clock::duration::zero()), !data_pending};
}

SettingsSaved settings_saved(const Status& saved, SteadyTime now) {
    if (saved) {
        return SettingsSaved{};
    }
    const Error& error = saved.error();
    std::string detail = error.message;
    for (const std::string& cause : error.causes) {
        detail += ": " + cause;
    }
    log::warn(log::Target::App, "Settings not saved: {}", detail);
    // The screen has room for the reason, not the path: the log has both.
    const std::string& reason = error.causes.empty() ? error.message : error.causes.back();
    return SettingsSaved{
        ScreenNotice{" Settings not saved: " + reason + " ", now + NOTICE_DURATION}};
}

Expected<UiOutcome> run_tui(const TuiContext& context) {
    auto terminal = Terminal::open();
    if (!terminal) {
        return terminal.error();
    }
    UiMode mode = NormalMode{};
    Expected<UiOutcome> result = run_loop(*terminal, context, mode);
    mode = NormalMode{};  // the texts typed into a popup go first
    if (Status restored = terminal->restore(); !restored) {
        return restored.error();
    }
    return result;
}

}  // namespace bookwatch
