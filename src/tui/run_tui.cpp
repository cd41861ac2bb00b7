#include "tui/run_tui.hpp"

#include <atomic>
#include <optional>
#include <utility>
#include <variant>

#include "config/saved_settings.hpp"
#include "tui/key_handling.hpp"
#include "tui/main_screen.hpp"
#include "tui/popups.hpp"
#include "tui/terminal.hpp"

namespace bookwatch {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Carries out a key's effect; an effect that ends the loop gives its outcome.
std::optional<UiOutcome> apply_effect(KeyEffect effect, const SharedState& state) {
    using namespace key_effect;
    if (auto* depth = std::get_if<SetDisplayDepth>(&effect)) {
        state.display_depth->store(depth->depth, relaxed);
    } else if (std::holds_alternative<ToggleLuld>(effect)) {
        state.luld_enabled->store(!state.luld_enabled->load(relaxed), relaxed);
    } else if (std::holds_alternative<ToggleChart>(effect)) {
        state.chart_enabled->store(!state.chart_enabled->load(relaxed), relaxed);
    } else if (auto* save_settings = std::get_if<SaveSettings>(&effect)) {
        // The orchestrator reloads whatever the file holds, so a failed save
        // needs no message of its own.
        (void)save(save_settings->settings);
        return SettingsSaved{};
    } else if (auto* end = std::get_if<End>(&effect)) {
        return std::move(end->outcome);
    }
    return std::nullopt;
}

Expected<UiOutcome> run_loop(Terminal& terminal, const TuiContext& context, UiMode& mode) {
    const SharedState& state = context.state;
    StatsMemory memory;
    Buffer frame(terminal.size());
    for (;;) {
        // The main screen draws every cell of the area, so the buffer is only
        // replaced when the terminal's size changed.
        const Rect area = terminal.size();
        if (frame.area() != area) {
            frame.resize(area);
        }
        // The locks are held while the frame is built, not while it is written.
        with_frame_data(state, memory,
                        [&](const FrameData& data) { render_frame(frame, area, data, mode); });
        if (Status drawn = terminal.draw(frame); !drawn) {
            return drawn.error();
        }

        auto event = terminal.poll_event(POLL_TIMEOUT);
        if (!event) {
            return event.error();
        }
        if (!*event) {
            continue;
        }
        if (std::holds_alternative<QuitRequest>(**event)) {
            return UiOutcome{Quit{}};
        }
        const auto* key = std::get_if<KeyEvent>(&**event);
        if (key == nullptr) {
            continue;  // a resize: the next frame takes the new size
        }
        const KeyContext key_context{state.display_depth->load(relaxed), context.max_depth,
                                     context.host, context.port, context.api_key};
        KeyResult result = handle_key(std::move(mode), *key, key_context);
        mode = std::move(result.mode);
        if (auto outcome = apply_effect(std::move(result.effect), state)) {
            return std::move(*outcome);
        }
    }
}

}  // namespace

void render_frame(Buffer& buffer, Rect area, const FrameData& frame, const UiMode& mode) {
    draw_main_screen(buffer, area, frame);
    draw_popup(buffer, area, mode);
}

Expected<UiOutcome> run_tui(TuiContext context) {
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
