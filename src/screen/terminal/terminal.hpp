// The terminal: raw mode, the alternate screen, drawing frames by writing
// only changed cells, and reading keys. The only part of the toolkit that
// does I/O.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "screen/toolkit/buffer.hpp"
#include "screen/toolkit/key_event.hpp"
#include "screen/toolkit/rect.hpp"

namespace bookwatch {

// The size changed, or the program came back from a stop: the next frame is
// drawn whole.
struct ResizeEvent {
    friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

// SIGINT or SIGTERM arrived: the user or the system asks the program to end.
// A second one, before the loop has ended, ends the process at once.
struct QuitRequest {
    friend bool operator==(const QuitRequest&, const QuitRequest&) = default;
};

// The descriptor given to poll_event() became readable: the data behind the
// screen changed.
struct DataChanged {
    friend bool operator==(const DataChanged&, const DataChanged&) = default;
};

using InputEvent = std::variant<KeyEvent, ResizeEvent, QuitRequest, DataChanged>;

class Terminal {
public:
    // Takes over the controlling terminal on standard output and input: raw
    // mode, the alternate screen, colours, the cursor hidden while drawing.
    // Fails, before anything is written, when standard input or output is not
    // a terminal, $TERM is unset, unknown or cannot position the cursor
    // (dumb), or the locale is not UTF-8.
    static Expected<Terminal> open();
    // The same on the given streams and terminal type (nullptr: $TERM). When
    // `out` is not a terminal (a file or pipe, for measuring output) there
    // are no modes to switch and the size comes from $LINES and $COLUMNS.
    static Expected<Terminal> open_on(FILE* out, FILE* in, const char* term_type);

    Terminal(Terminal&& other) noexcept;
    Terminal& operator=(Terminal&& other) noexcept;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    // Restores the terminal unless restore() has already run.
    ~Terminal();

    // The whole screen at its current size.
    Rect size() const;

    // Shows `frame`, writing only the cells that differ from the last frame
    // shown. After a size change the next frame repaints everything.
    Status draw(const Buffer& frame);

    // Waits up to `limit` for a key, a size change, a quit request or, when
    // `data_fd` is not -1, that descriptor becoming readable (which it leaves
    // to its owner to drain); nullopt when none came. Input comes before
    // data, and input already waiting is taken even when `limit` is zero.
    // Keys are decoded from the bytes of standard input (see KeyDecoder); an
    // Esc is told from the start of a sequence by waiting ESCAPE_DELAY for
    // more. Ctrl-Z and SIGTSTP give the terminal back and stop the process;
    // once continued (after any stop, SIGSTOP's too) the terminal is taken
    // again and a ResizeEvent has the next frame drawn whole.
    Expected<std::optional<InputEvent>> poll_event(std::chrono::steady_clock::duration limit,
                                                   int data_fd = -1);

    // Switches raw mode off, leaves the alternate screen and shows the cursor
    // again, in this order. A failure to show the cursor is only reported on
    // standard error ("Failed to show the cursor: ..."). Runs once.
    Status restore();

    struct Impl;

private:
    explicit Terminal(std::unique_ptr<Impl> impl);
    static Expected<Terminal> open_with(FILE* out, FILE* in, const char* term_type,
                                        bool modes_required);
    std::unique_ptr<Impl> impl_;
};

}  // namespace bookwatch
