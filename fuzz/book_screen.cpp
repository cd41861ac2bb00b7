// Feed messages through the book to the screen, at sizes from none to large.
// The input is lines:
//   $SYMBOL        first line only: the watched symbol
//   %FLAGS [DEPTH] toggles: c chart, l LULD on, u LULD connected, k relay
//                  connected; then the display depth
//   L<message>     an LULD message
//   *N             the last relay message N more times (to fill the tape)
//   !TEXT          the notice shown from the next frame on (none when empty)
//   #t MS          the frame clock, for the health badge (milliseconds)
//   #d MS          a data message at MS; #u MS: the link up at MS;
//   #f MS WORDS    the last failure, the next attempt at MS
//   @W H [MODE]    draw a frame W×H (W mod 301, H mod 121) with the popup of
//                  MODE: h help, y<text> symbol entry,
//                  s<host>|<port>|<key>|<focus> settings editor
//   anything else  a relay message
// A frame is drawn at the end too, unless the last line drew one. Every
// frame is drawn as the terminal loop draws it, into a buffer kept between
// frames; its cells must be well-formed, and the cells that diff() lists
// must turn the previous frame into it.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "book/shared/shared_state.hpp"
#include "feed/wire/luld_wire.hpp"
#include "feed/wire/relay_wire.hpp"
#include "fuzz_check.hpp"
#include "screen/terminal/read_frame.hpp"
#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/rect.hpp"
#include "screen/views/main_screen.hpp"
#include "screen/views/render_frame.hpp"
#include "screen/views/ui_mode.hpp"
#include "screen_checks.hpp"

namespace {

using namespace bookwatch;
using fuzz::check;

constexpr int MAX_WIDTH = 300;
constexpr int MAX_HEIGHT = 120;
// Large frames are slow to check; more than a few per input find nothing new.
constexpr int MAX_DRAWS = 6;
constexpr std::uint64_t MAX_REPEATS = 1000;

// A number at the start of `text`, and the text after it (its separating
// space dropped); nullopt when there is no number.
template <class T>
std::optional<T> take_number(std::string_view& text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{}) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.starts_with(' ')) {
        text.remove_prefix(1);
    }
    return value;
}

std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t bar = text.find('|');
        fields.push_back(text.substr(0, bar));
        if (bar == std::string_view::npos) {
            return fields;
        }
        text.remove_prefix(bar + 1);
    }
}

UiMode mode_from(std::string_view text) {
    if (text.empty()) {
        return NormalMode{};
    }
    const char kind = text.front();
    text.remove_prefix(1);
    if (kind == 'h') {
        return HelpMode{};
    }
    if (kind == 'y') {
        return SymbolEntryMode{std::string(text)};
    }
    if (kind == 's') {
        const std::vector<std::string_view> fields = split_fields(text);
        const auto field = [&](std::size_t i) {
            return i < fields.size() ? std::string(fields[i]) : std::string();
        };
        const std::string focus = field(3);
        SettingsEditMode settings{field(0), field(1), field(2), SettingsField::Host};
        if (focus == "1") {
            settings.focus = SettingsField::Port;
        } else if (focus == "2") {
            settings.focus = SettingsField::ApiKey;
        }
        return settings;
    }
    return NormalMode{};
}

// The terminal loop's side: the buffer kept between frames and the
// statistics' memory.
struct Screen {
    Rect area{0, 0, 80, 24};
    UiMode mode = NormalMode{};
    std::string notice;
    Buffer frame{Rect{0, 0, 80, 24}};
    FrameMemory memory;
    SteadyTime now{};
    int draws = 0;
};

void check_diff(const Buffer& previous, const Buffer& next) {
    check(diff(next, next).empty(), "an unchanged frame writes nothing");
    if (previous.area() != next.area()) {
        return;
    }
    const Rect area = next.area();
    const auto index = [&](int x, int y) {
        return static_cast<std::size_t>((y - area.y) * area.width + (x - area.x));
    };
    std::vector<bool> listed(next.cells().size(), false);
    for (const CellUpdate& update : diff(previous, next)) {
        check(area.contains(update.x, update.y) && update.cell == &next.at(update.x, update.y),
              "a listed cell is the next frame's cell at its position");
        check(!update.cell->skip, "a covered cell is never written");
        listed[index(update.x, update.y)] = true;
    }
    for (int y = area.y; y < area.bottom(); ++y) {
        for (int x = area.x; x < area.right(); ++x) {
            if (!next.at(x, y).skip && !listed[index(x, y)]) {
                check(previous.at(x, y) == next.at(x, y), "every cell that changed is written");
            }
        }
    }
}

void draw(Screen& screen, const SharedState& state) {
    if (screen.draws >= MAX_DRAWS) {
        return;
    }
    ++screen.draws;
    const Buffer previous = screen.frame;
    if (screen.frame.area() != screen.area) {
        screen.frame.resize(screen.area);
    }
    screen.memory.tape_room = tape_rows_room(screen.area);
    render_frame(screen.frame, screen.area, read_frame(state, screen.memory, screen.now),
                 screen.mode, screen.notice);
    check(screen.frame.area() == screen.area, "a frame fills the terminal's area");
    fuzz::check_cells(screen.frame);
    check_diff(previous, screen.frame);
}

// What the consumers do with each record.
void apply(const SharedState& state, RelayMessage message) {
    if (auto* update = std::get_if<DepthUpdate>(&message)) {
        state.book->lock()->apply_update(std::move(*update));
    } else if (auto* snapshot = std::get_if<Snapshot>(&message)) {
        for (DepthUpdate& entry : *snapshot) {
            state.book->lock()->apply_update(std::move(entry));
        }
    } else if (auto* trade = std::get_if<Trade>(&message)) {
        state.price_history->lock()->push_back(trade->price);
        state.trade_tape->lock()->push_back(std::move(*trade));
    } else if (const auto* volume = std::get_if<RtVolume>(&message)) {
        state.total_volume->store(volume->total_volume);
        state.vwap->store(volume->vwap);
    } else if (auto* contract = std::get_if<ContractInfo>(&message)) {
        state.contract->store(std::move(*contract));
    }
}

void toggle(std::atomic<bool>& flag) {
    flag.store(!flag.load());
}

void set_flags(const SharedState& state, FeedStatus& l2, std::string_view text) {
    while (!text.empty() && !(text.front() >= '0' && text.front() <= '9')) {
        switch (text.front()) {
            case 'c':
                toggle(*state.chart_enabled);
                break;
            case 'l':
                toggle(state.luld_status->enabled);
                break;
            case 'u':
                toggle(state.luld_status->connected);
                break;
            case 'k':
                toggle(l2.connected);
                break;
            default:
                break;
        }
        text.remove_prefix(1);
    }
    if (const auto depth = take_number<std::size_t>(text)) {
        state.display_depth->store(*depth);
    }
}

void link_event(Screen& screen, LinkActivity& link, std::string_view text) {
    if (text.size() < 2) {
        return;
    }
    const char kind = text[0];
    text.remove_prefix(2);
    const auto ms = take_number<std::uint32_t>(text);
    if (!ms) {
        return;
    }
    const SteadyTime at = SteadyTime(std::chrono::milliseconds(*ms));
    switch (kind) {
        case 't':
            // The loop's clock never goes back.
            screen.now = std::max(screen.now, at);
            break;
        case 'd':
            link.note_data(at);
            break;
        case 'u':
            link.note_connected(at);
            break;
        case 'f':
            link.note_failure(std::string(text), at);
            break;
        default:
            break;
    }
}

void set_screen(Screen& screen, std::string_view text) {
    const auto width = take_number<unsigned>(text);
    const auto height = take_number<unsigned>(text);
    if (!width || !height) {
        return;
    }
    screen.area = Rect{0, 0, static_cast<int>(*width % (MAX_WIDTH + 1)),
                       static_cast<int>(*height % (MAX_HEIGHT + 1))};
    screen.mode = mode_from(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string_view> lines = fuzz::split_lines(fuzz::as_text(data, size));
    std::string symbol = "ABAT";
    if (!lines.empty() && lines.front().starts_with('$')) {
        symbol = std::string(lines.front().substr(1));
        lines.erase(lines.begin());
    }
    const auto l2 = std::make_shared<FeedStatus>();
    const SharedState state =
        make_shared_state({.symbol = symbol, .display_depth = 15, .l2_status = l2});

    RelayDecoder relay;
    LuldDecoder luld;
    Screen screen;
    std::string_view last_message;
    bool drawn = false;  // the last line drew a frame
    for (std::string_view line : lines) {
        drawn = false;
        if (line.starts_with('%')) {
            set_flags(state, *l2, line.substr(1));
        } else if (line.starts_with('L')) {
            const LuldMessage message = luld.decode(line.substr(1));
            if (const auto* bands = std::get_if<LuldBands>(&message)) {
                state.limit_up->store(bands->limit_up);
                state.limit_down->store(bands->limit_down);
            }
        } else if (line.starts_with('*')) {
            line.remove_prefix(1);
            const std::uint64_t repeats =
                std::min(take_number<std::uint64_t>(line).value_or(0), MAX_REPEATS);
            for (std::uint64_t i = 0; i < repeats; ++i) {
                apply(state, relay.decode(last_message));
            }
        } else if (line.starts_with('#')) {
            link_event(screen, l2->activity, line.substr(1));
        } else if (line.starts_with('!')) {
            screen.notice = std::string(line.substr(1));
        } else if (line.starts_with('@')) {
            set_screen(screen, line.substr(1));
            draw(screen, state);
            drawn = true;
        } else {
            apply(state, relay.decode(line));
            last_message = line;
        }
    }
    if (!drawn) {
        screen.draws = std::min(screen.draws, MAX_DRAWS - 1);
        draw(screen, state);
    }
    return 0;
}
