#include "shell/terminal/terminal.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "common/posix_io.hpp"
#include "common/unique_fd.hpp"
#include "shell/terminal/emergency_restore.hpp"
#include "ui/key_decoder.hpp"
#include "ui/text_width.hpp"

// curses.h defines macros with everyday names (clear, erase, timeout, ...),
// so it comes after every other header and stays out of the headers.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>
// term.h names every terminfo capability as a macro; these clash.
#undef lines
#undef columns
#undef tab

namespace bookwatch {
namespace {

// Bytes taken from standard input at a time.
constexpr std::size_t READ_CHUNK = 4096;

// Synchronized output (DEC private mode 2026): a terminal that knows it shows
// what comes between the two at once, never half drawn; one that does not
// ignores the unknown mode, as it does every private mode it lacks.
constexpr std::string_view BEGIN_SYNCHRONIZED = "\x1b[?2026h";
constexpr std::string_view END_SYNCHRONIZED = "\x1b[?2026l";

// Curses keeps one screen for the process, and the emergency restore one
// terminal's modes.
std::atomic<bool> g_terminal_open{false};

// A terminfo string for writing with write(2); empty when the terminal
// has none.
std::string capability(const char* name) {
    const char* value = tigetstr(name);
    // (char*)-1 is how terminfo says "not a string capability".
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) {
        return {};
    }
    return without_padding(value);
}

// The variable that names the locale of characters, as setlocale() looks
// for one: "LC_ALL=...", "LC_CTYPE=..." or "LANG=..."; none when all are
// unset or empty.
std::optional<std::string> locale_setting() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return std::string(name) + "=" + value;
        }
    }
    return std::nullopt;
}

bool names_utf8(std::string_view setting) {
    std::string lower(setting);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// The screen is drawn in UTF-8, which a terminal set up for another
// character set shows as garbage; the locale is what tells. A UTF-8 locale
// that is named but not installed (en_US.UTF-8 where only C.UTF-8 is) still
// says the terminal speaks UTF-8, and C.UTF-8 serves it.
Status use_utf8_locale() {
    std::setlocale(LC_ALL, "");
    const bool installed = std::setlocale(LC_CTYPE, "") != nullptr;
    if (installed && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) {
        return Ok{};
    }
    const std::optional<std::string> setting = locale_setting();
    if (!installed && setting && names_utf8(*setting) &&
        std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
        return Ok{};
    }
    std::string message = "bookwatch-tui needs a UTF-8 locale, for example LANG=C.UTF-8; ";
    if (!setting) {
        return Error{message + "none is set"};
    }
    return Error{message + *setting + (installed ? " is not one" : " is not installed")};
}

// Drawing moves the cursor to each changed cell; a terminal that cannot be
// told where (TERM=dumb) would scroll every frame up the screen.
Status require_cursor_addressing(const char* term_type, int out_fd) {
    const std::string wanted = "bookwatch-tui needs a terminal that can position the cursor; ";
    const char* name = term_type != nullptr ? term_type : std::getenv("TERM");
    if (name == nullptr || *name == '\0') {
        return Error{wanted + "TERM is not set"};
    }
    // newterm() leaks when it fails; setupterm() tells the same failure
    // without leaking.
    int setup_error = 0;
    if (setupterm(name, out_fd, &setup_error) == ERR) {
        return Error{std::string("Unknown terminal type \"") + name + "\""};
    }
    const bool addressable = !capability("cup").empty();
    del_curterm(cur_term);
    if (!addressable) {
        return Error{wanted + "TERM=" + name + " cannot"};
    }
    return Ok{};
}

// Colour pair and extra bold of each of the 16 named colours.
struct ColorMap {
    std::array<short, 16> pair{};
    std::array<bool, 16> bold{};
};

// NO_COLOR set and not empty asks for no colour, as many terminal tools
// take it: the screen keeps its bold.
bool colour_wanted() {
    const char* no_color = std::getenv("NO_COLOR");
    return no_color == nullptr || *no_color == '\0';
}

// Pairs 1-16 hold colours 0-15 on the terminal's own background. With only 8
// colours the light ones become their dark twin in bold (how such terminals
// show bright text), white bold gray, and dark gray plain gray, which stays
// readable where bold black would not. Without colour support only bold is
// left; none of this fails. Without colour wanted, nothing is set up.
ColorMap set_up_colors() {
    ColorMap map;
    if (!colour_wanted() || !has_colors() || start_color() == ERR || use_default_colors() == ERR) {
        return map;
    }
    for (int color = 0; color < 16; ++color) {
        int shown = color;
        bool extra_bold = false;
        if (color >= COLORS) {
            shown = color == 8 ? 7 : color - 8;
            extra_bold = color != 8;
        }
        const int pair = color + 1;
        if (shown >= COLORS || pair >= COLOR_PAIRS) {
            continue;
        }
        if (init_pair(static_cast<short>(pair), static_cast<short>(shown), -1) == OK) {
            map.pair[static_cast<std::size_t>(color)] = static_cast<short>(pair);
            map.bold[static_cast<std::size_t>(color)] = extra_bold;
        }
    }
    return map;
}

}  // namespace

// Curses' own output stream: a copy of the terminal's descriptor, which a
// frame's drawing points at the capture file for a moment.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using CursesOut = std::unique_ptr<FILE, FileCloser>;

struct Terminal::Impl {
    SCREEN* screen = nullptr;
    int out_fd = -1;
    int in_fd = -1;
    // Curses writes a frame in pieces of at most its buffer's size, about a
    // screenful of characters without colours. While it draws one, its
    // descriptor (`curses_out`, a copy of `out_fd`) leads into `capture`, a
    // file in memory; the frame then goes to the terminal in one write,
    // bracketed for synchronized output. Without a capture file curses writes
    // to the terminal itself.
    CursesOut curses_out;
    UniqueFd capture;
    std::string frame_bytes;  // kept between frames for its capacity
    bool is_tty = false;
    ColorMap colors;
    std::optional<Buffer> shown;  // the last frame drawn
    bool repaint = true;
    bool cursor_hidden = false;
    bool restored = false;
    KeyDecoder decoder;
    std::deque<KeyEvent> keys;  // decoded, not yet handed out
    std::chrono::steady_clock::time_point last_input{};

    void put_cell(int x, int y, const Cell& cell) const;
    // Points curses' descriptor at the capture file, when there is one.
    bool start_capture() const;
    // Points it back at the terminal and writes what was captured in one
    // write; false when the terminal refused it.
    bool write_captured();
    void take_new_size();
    // Gives the terminal back, stops, and on being continued has the next
    // frame take the terminal again.
    void suspend();
    // After a stop: the shell may have changed the modes and the screen, and
    // the size may be new. The terminal is given back (if it was not), and
    // the next frame takes it again and draws everything.
    void come_back();
    // Reads what standard input holds and decodes it; an error when the
    // terminal is gone.
    Status read_input();
};

void Terminal::Impl::take_new_size() {
    repaint = true;
    winsize size{};
    if (::ioctl(out_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resizeterm(size.ws_row, size.ws_col);
    }
}

void Terminal::Impl::suspend() {
    endwin();
    stop_until_continued();
    come_back();
}

void Terminal::Impl::come_back() {
    if (!isendwin()) {
        endwin();
    }
    take_new_size();
}

bool Terminal::Impl::start_capture() const {
    return capture.get() >= 0 && ::dup3(capture.get(), fileno(curses_out.get()), O_CLOEXEC) >= 0;
}

bool Terminal::Impl::write_captured() {
    const int curses_fd = fileno(curses_out.get());
    if (::dup3(out_fd, curses_fd, O_CLOEXEC) < 0) {
        return false;
    }
    const off_t length = ::lseek(capture.get(), 0, SEEK_CUR);
    if (length <= 0) {
        return length == 0;  // nothing changed on the screen
    }
    frame_bytes.assign(BEGIN_SYNCHRONIZED);
    frame_bytes.resize(BEGIN_SYNCHRONIZED.size() + static_cast<std::size_t>(length));
    const ssize_t read = ::pread(capture.get(), frame_bytes.data() + BEGIN_SYNCHRONIZED.size(),
                                 static_cast<std::size_t>(length), 0);
    // The next frame writes from the start again; what lies past its end is
    // never read.
    ::lseek(capture.get(), 0, SEEK_SET);
    if (read != length) {
        return false;
    }
    frame_bytes.append(END_SYNCHRONIZED);
    return write_all(out_fd, frame_bytes).error == 0;
}

Status Terminal::Impl::read_input() {
    std::array<char, READ_CHUNK> bytes{};
    const ssize_t count = ::read(in_fd, bytes.data(), bytes.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
        return Ok{};
    }
    if (count <= 0) {
        return Error{"Failed to read a key: the terminal is gone"};
    }
    last_input = std::chrono::steady_clock::now();
    for (KeyEvent& key :
         decoder.feed(std::string_view(bytes.data(), static_cast<std::size_t>(count)))) {
        // Raw mode hands the suspend key to the program, which does what the
        // terminal would have done with it: stop the terminal's foreground
        // job (none when it is not the controlling terminal).
        if (key.code == KeyCode::Char && key.ch == U'z' && key.ctrl && !key.alt) {
            if (const pid_t job = ::tcgetpgrp(in_fd); job > 0) {
                ::kill(-job, SIGTSTP);
            }
            continue;
        }
        keys.push_back(std::move(key));
    }
    return Ok{};
}

void Terminal::Impl::put_cell(int x, int y, const Cell& cell) const {
    // One spacing character and up to CCHARW_MAX - 1 combining marks.
    std::array<wchar_t, CCHARW_MAX + 1> text{};
    std::size_t count = 0;
    std::string_view rest = cell.symbol;
    while (!rest.empty() && count < CCHARW_MAX) {
        const Utf8Char c = decode_utf8(rest);
        text[count++] = c.valid ? static_cast<wchar_t>(c.cp) : L'\uFFFD';
        rest.remove_prefix(static_cast<std::size_t>(c.length));
    }
    if (count == 0) {
        text[count++] = L' ';
    }
    attr_t attrs = cell.style.bold ? A_BOLD : A_NORMAL;
    short pair = 0;
    if (cell.style.fg != Color::Default) {
        const auto index = static_cast<std::size_t>(cell.style.fg);
        pair = colors.pair[index];
        if (colors.bold[index]) {
            attrs |= A_BOLD;
        }
    }
    cchar_t glyph{};
    if (setcchar(&glyph, text.data(), attrs, pair, nullptr) == ERR) {
        const wchar_t replacement[] = {L'\uFFFD', L'\0'};
        setcchar(&glyph, replacement, attrs, pair, nullptr);
    }
    // The bottom-right cell reports ERR (the cursor cannot move past it)
    // although it is written.
    mvwadd_wch(stdscr, y, x, &glyph);
}

Terminal::Terminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Terminal::Terminal(Terminal&& other) noexcept = default;

Terminal& Terminal::operator=(Terminal&& other) noexcept {
    if (this != &other) {
        if (impl_ && !impl_->restored) {
            (void)restore();
        }
        impl_ = std::move(other.impl_);
    }
    return *this;
}

Terminal::~Terminal() {
    if (impl_ && !impl_->restored) {
        (void)restore();
    }
}

Expected<Terminal> Terminal::open() {
    return open_with(stdout, stdin, nullptr, true);
}

Expected<Terminal> Terminal::open_on(FILE* out, FILE* in, const char* term_type) {
    return open_with(out, in, term_type, ::isatty(fileno(out)) == 1);
}

Expected<Terminal> Terminal::open_with(FILE* out, FILE* in, const char* term_type,
                                       bool modes_required) {
    if (modes_required && ::isatty(fileno(out)) != 1) {
        return Error{"Standard output is not a terminal"};
    }
    // Keys come from standard input: a file or pipe there would end in a
    // loop that no key can stop.
    if (modes_required && ::isatty(fileno(in)) != 1) {
        return Error{"Standard input is not a terminal"};
    }
    // Told before anything reaches the terminal.
    if (Status locale = use_utf8_locale(); !locale) {
        return locale.error();
    }
    clear_quit_request();
    if (g_terminal_open.exchange(true)) {
        return Error{"The terminal is already in use"};
    }
    if (Status usable = require_cursor_addressing(term_type, fileno(out)); !usable) {
        g_terminal_open.store(false);
        return usable.error();
    }
    auto impl = std::make_unique<Impl>();
    impl->out_fd = fileno(out);
    impl->in_fd = fileno(in);
    impl->is_tty = modes_required;

    termios out_modes{};
    termios in_modes{};
    const bool out_saved = ::tcgetattr(impl->out_fd, &out_modes) == 0;
    const bool in_saved = ::tcgetattr(impl->in_fd, &in_modes) == 0;
    if (!prepare_emergency_restore()) {
        g_terminal_open.store(false);
        return Error{"Failed to set up the terminal: " + errno_text(errno)};
    }

    // Curses gets a stream of its own on a copy of the descriptor, which
    // draw() can lead elsewhere without touching `out`.
    const int curses_fd = ::fcntl(impl->out_fd, F_DUPFD_CLOEXEC, 0);
    impl->curses_out.reset(curses_fd >= 0 ? ::fdopen(curses_fd, "w") : nullptr);
    if (!impl->curses_out) {
        if (curses_fd >= 0) {
            ::close(curses_fd);
        }
        g_terminal_open.store(false);
        return Error{std::string("Failed to set up the terminal: ") +
                     std::generic_category().message(errno)};
    }
    impl->capture = UniqueFd(::memfd_create("bookwatch-frame", MFD_CLOEXEC));
    impl->screen = newterm(term_type, impl->curses_out.get(), in);
    if (impl->screen == nullptr) {
        g_terminal_open.store(false);
        const char* name = term_type != nullptr ? term_type : std::getenv("TERM");
        return Error{std::string("Failed to set up the terminal of type \"") +
                     (name != nullptr ? name : "") + "\""};
    }
    arm_emergency_restore(RestorePlan{
        .out_fd = impl->out_fd,
        .in_fd = impl->in_fd,
        .out_modes = out_saved ? std::optional(out_modes) : std::nullopt,
        .in_modes = in_saved ? std::optional(in_modes) : std::nullopt,
        .leave_screen = capability("sgr0") + capability("rmkx") + capability("rmcup"),
        .show_cursor = capability("cnorm"),
    });

    // On a file or pipe there are no modes to switch.
    if (raw() == ERR && impl->is_tty) {
        Terminal failed(std::move(impl));
        (void)failed.restore();
        return Error{"Failed to switch the terminal to raw mode"};
    }
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    meta(stdscr, TRUE);
    // No keypad(): keys are read as bytes and decoded by KeyDecoder, not by
    // curses, and the keypad stays in its normal mode, so that its digits
    // and Enter arrive as typed.
    // Every frame is written out whole, even while keys are waiting.
    typeahead(-1);
    impl->colors = set_up_colors();
    // Until a screen has been through one endwin() and refresh(), ncurses
    // 6.4 flushes its output at every cursor movement: a frame would reach
    // the terminal in dozens of small writes, which a slow terminal or an
    // ssh link shows half drawn. After it, each update goes out in one.
    endwin();
    refresh();
    // Hidden once, here: curs_set() writes at once, apart from any frame.
    impl->cursor_hidden = curs_set(0) != ERR;
    return Terminal(std::move(impl));
}

Rect Terminal::size() const {
    if (!impl_ || impl_->restored) {
        return Rect{};
    }
    return Rect{0, 0, getmaxx(stdscr), getmaxy(stdscr)};
}

Status Terminal::draw(const Buffer& frame) {
    if (!impl_ || impl_->restored) {
        return Error{"Failed to draw: the terminal is closed"};
    }
    const Rect screen = size();
    const bool full = impl_->repaint || !impl_->shown || impl_->shown->area() != frame.area();
    if (full) {
        werase(stdscr);
        clearok(curscr, TRUE);
    }
    const auto updates = full ? diff(Buffer::empty(Rect{}), frame) : diff(*impl_->shown, frame);
    for (const CellUpdate& update : updates) {
        if (screen.contains(update.x, update.y)) {
            impl_->put_cell(update.x, update.y, *update.cell);
        }
    }
    // Back from a stop, curses takes the terminal's modes again in this
    // update, which it cannot do on the capture file.
    const bool captured = !isendwin() && impl_->start_capture();
    const bool updated = wnoutrefresh(stdscr) != ERR && doupdate() != ERR;
    if (captured && !impl_->write_captured()) {
        return Error{"Failed to draw the frame on the terminal"};
    }
    if (!updated) {
        return Error{"Failed to draw the frame on the terminal"};
    }
    impl_->shown = frame;
    impl_->repaint = false;
    return Ok{};
}

Expected<std::optional<InputEvent>> Terminal::poll_event(std::chrono::steady_clock::duration limit,
                                                         int data_fd) {
    using Clock = std::chrono::steady_clock;
    if (!impl_ || impl_->restored) {
        return Error{"Failed to read a key: the terminal is closed"};
    }
    const Clock::time_point deadline = Clock::now() + std::max(limit, Clock::duration::zero());
    // The input is looked at once however late the call comes: a loop whose
    // frames outlast its waits still reads every key.
    bool looked = false;
    for (;;) {
        if (take_quit_request()) {
            return std::optional<InputEvent>{QuitRequest{}};
        }
        if (take_stop_request()) {
            impl_->suspend();
            return std::optional<InputEvent>{ResizeEvent{}};
        }
        if (take_continued()) {
            impl_->come_back();
            return std::optional<InputEvent>{ResizeEvent{}};
        }
        if (take_size_change()) {
            impl_->take_new_size();
            return std::optional<InputEvent>{ResizeEvent{}};
        }
        if (!impl_->keys.empty()) {
            KeyEvent key = std::move(impl_->keys.front());
            impl_->keys.pop_front();
            return std::optional<InputEvent>{std::move(key)};
        }
        const Clock::time_point now = Clock::now();
        Clock::time_point wake_at = deadline;
        if (impl_->decoder.pending()) {
            // An Esc or a sequence cut short: ended by a pause in the input.
            const Clock::time_point flush_at = impl_->last_input + ESCAPE_DELAY;
            if (now >= flush_at) {
                for (KeyEvent& key : impl_->decoder.flush()) {
                    impl_->keys.push_back(std::move(key));
                }
                continue;
            }
            wake_at = std::min(wake_at, flush_at);
        }
        if (now >= deadline && looked) {
            return std::optional<InputEvent>{};
        }
        // ppoll() skips an entry whose descriptor is negative; unlike poll()
        // it waits to the microsecond rather than to the next millisecond.
        std::array<pollfd, 3> waits{
            {{impl_->in_fd, POLLIN, 0}, {wake_fd(), POLLIN, 0}, {data_fd, POLLIN, 0}}};
        const auto timeout = std::chrono::ceil<std::chrono::microseconds>(
            std::max(wake_at - now, Clock::duration::zero()));
        const timespec wait{static_cast<time_t>(timeout.count() / 1'000'000),
                            static_cast<long>(timeout.count() % 1'000'000 * 1000)};
        const int ready = ::ppoll(waits.data(), waits.size(), &wait, nullptr);
        looked = true;
        if (ready < 0 && errno != EINTR) {
            return Error{"Failed to wait for a key: " + errno_text(errno)};
        }
        if (ready <= 0) {
            continue;  // a signal or the time: the top of the loop tells which
        }
        if ((waits[1].revents & POLLIN) != 0) {
            drain_wake_pipe();
        }
        if ((waits[0].revents & POLLIN) != 0) {
            if (Status read = impl_->read_input(); !read) {
                return read.error();
            }
        } else if ((waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return Error{"Failed to read a key: the terminal is gone"};
        } else if ((waits[2].revents & POLLIN) != 0) {
            return std::optional<InputEvent>{DataChanged{}};
        }
    }
}

Status Terminal::restore() {
    if (!impl_ || impl_->restored) {
        return Ok{};
    }
    impl_->restored = true;
    std::optional<Error> failure;
    if (reset_shell_mode() == ERR && impl_->is_tty) {
        failure = Error{"Failed to switch raw mode off"};
    }
    // A terminal whose modes cannot be set back is left alone from here on.
    if (!failure && endwin() == ERR && impl_->is_tty) {
        failure = Error{"Failed to leave the alternate screen"};
    }
    if (impl_->cursor_hidden && curs_set(1) == ERR) {
        const std::string line = "Failed to show the cursor: the terminal cannot show it\n";
        write_all(STDERR_FILENO, line);
    }
    delscreen(impl_->screen);
    impl_->screen = nullptr;
    impl_->curses_out.reset();
    disarm_emergency_restore();
    g_terminal_open.store(false);
    if (failure) {
        return *failure;
    }
    return Ok{};
}

}  // namespace bookwatch
