#include "screen/terminal/terminal.hpp"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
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

#include "base/posix_io.hpp"
#include "base/steady_time.hpp"
#include "screen/terminal/emergency_restore.hpp"
#include "screen/toolkit/key_decoder.hpp"
#include "screen/toolkit/screen_writer.hpp"

// term.h names every terminfo capability as a macro (lines, columns, bell,
// ...), so it comes after every other header and stays out of the headers.
#include <term.h>
#undef clear_screen
#undef columns
#undef lines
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

// Used when neither the terminal nor the environment tells the size.
constexpr Rect FALLBACK_SCREEN{0, 0, 80, 24};

// The emergency restore keeps one terminal's modes.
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

// A parameterised terminfo string filled in with `a` (and `b`); empty when
// the terminal has none.
std::string capability(const char* name, int a, int b = 0) {
    const char* value = tigetstr(name);
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) {
        return {};
    }
    const char* filled = tiparm(value, a, b);
    return filled != nullptr ? without_padding(filled) : std::string{};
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

// NO_COLOR set and not empty asks for no colour, as many terminal tools
// take it: the screen keeps its bold.
bool colour_wanted() {
    const char* no_color = std::getenv("NO_COLOR");
    return no_color == nullptr || *no_color == '\0';
}

// Colours 0-15 on the terminal's own background. With only 8 colours the
// light ones become their dark twin in bold (how such terminals show bright
// text), white bold gray, and dark gray plain gray, which stays readable
// where bold black would not. Without colour support, or without colour
// wanted, only bold is left.
void set_up_colours(TerminalCapabilities& caps) {
    const int colours = tigetnum("colors");
    if (!colour_wanted() || colours < 8) {
        return;
    }
    const bool ansi = !capability("setaf", 0).empty();
    for (int colour = 0; colour < 16; ++colour) {
        const int shown = colour < colours ? colour : (colour == 8 ? 7 : colour - 8);
        const auto index = static_cast<std::size_t>(colour);
        caps.foreground[index] = capability(ansi ? "setaf" : "setf", shown);
        caps.extra_bold[index] = colour >= colours && colour != 8;
    }
    // SGR 39, where the terminal says it knows it (AX), leaves the
    // background alone; the original pair resets both to the terminal's own.
    caps.default_foreground = tigetflag("AX") > 0 ? std::string("\x1b[39m") : capability("op");
}

// "\x1b[" parameters "m": one SGR sequence.
bool is_sgr(std::string_view sequence) {
    return sequence.size() >= 3 && sequence.starts_with("\x1b[") && sequence.ends_with('m') &&
           sequence.substr(2, sequence.size() - 3).find_first_not_of("0123456789;") ==
               std::string_view::npos;
}

// Whether the terminal's style strings are SGR sequences, whose parameters
// can share one. Its reset may carry more ("\x1b(B\x1b[m", "\x1b[m\x0f"):
// the character set, which nothing here switches, so after the first reset
// SGR 0 alone does.
bool combines_styles(const TerminalCapabilities& caps) {
    const std::string& reset = caps.reset_style;
    const bool sgr_reset =
        reset.find("\x1b[m") != std::string::npos || reset.find("\x1b[0m") != std::string::npos;
    const auto colour_ok = [](const std::string& s) { return s.empty() || is_sgr(s); };
    return sgr_reset && caps.bold == "\x1b[1m" &&
           std::all_of(caps.foreground.begin(), caps.foreground.end(), colour_ok) &&
           colour_ok(caps.default_foreground);
}

// What draw() and restore() write, from the terminfo entry of the terminal.
struct TerminalStrings {
    TerminalCapabilities writer;
    std::string take_over;  // enter the alternate screen, hide the cursor
    std::string give_back;  // attributes off, keypad off, leave the alternate screen
    std::string show_cursor;
    bool cursor_hidden = false;
    Rect size = FALLBACK_SCREEN;  // the entry's own, for a terminal that cannot tell
};

// The writer's cursor moves and erasing are the ECMA-48 sequences; a
// terminal whose own differ gets none of the optional ones, and a terminal
// that cannot be told where the cursor goes (TERM=dumb) is refused: every
// frame would scroll up the screen.
Expected<TerminalStrings> read_terminal_strings(const char* name) {
    const std::string wanted = "bookwatch-tui needs a terminal that can position the cursor; ";
    if (capability("cup", 9, 19) != "\x1b[10;20H" || capability("clear").empty()) {
        return Error{wanted + "TERM=" + name + " cannot"};
    }
    TerminalStrings strings;
    TerminalCapabilities& caps = strings.writer;
    caps.clear_screen = capability("clear");
    caps.reset_style = capability("sgr0");
    caps.bold = capability("bold");
    caps.has_column_move = capability("hpa", 19) == "\x1b[20G";
    caps.has_row_move = capability("vpa", 19) == "\x1b[20d";
    caps.has_forward_move = capability("cuf", 5) == "\x1b[5C";
    caps.has_backward_move = capability("cub", 5) == "\x1b[5D";
    caps.has_down_move = capability("cud", 5) == "\x1b[5B";
    caps.has_newline = capability("cr") == "\r" && capability("cud1") == "\n";
    caps.has_erase = capability("ech", 5) == "\x1b[5X";
    caps.has_erase_line = capability("el") == "\x1b[K";
    caps.has_repeat = capability("rep", 'x', 5) == "x\x1b[4b";
    caps.has_scroll_region = capability("csr", 9, 19) == "\x1b[10;20r" &&
                             capability("indn", 5) == "\x1b[5S" &&
                             capability("rin", 5) == "\x1b[5T";
    set_up_colours(caps);
    caps.has_combined_styles = combines_styles(caps);
    const std::string hide = capability("civis");
    strings.cursor_hidden = !hide.empty();
    strings.take_over = capability("smcup") + hide;
    strings.give_back = caps.reset_style + capability("rmkx") + capability("rmcup");
    strings.show_cursor = capability("cnorm");
    const int rows = tigetnum("lines");
    const int columns = tigetnum("cols");
    if (rows > 0 && columns > 0) {
        strings.size = Rect{0, 0, columns, rows};
    }
    return strings;
}

Expected<TerminalStrings> look_up_terminal(const char* term_type, int out_fd) {
    const char* name = term_type != nullptr ? term_type : std::getenv("TERM");
    if (name == nullptr || *name == '\0') {
        return Error{
            "bookwatch-tui needs a terminal that can position the cursor; TERM is not set"};
    }
    int setup_error = 0;
    if (setupterm(name, out_fd, &setup_error) != 0) {
        return Error{std::string("Unknown terminal type \"") + name + "\""};
    }
    Expected<TerminalStrings> strings = read_terminal_strings(name);
    // Everything is read: the entry is not kept.
    del_curterm(cur_term);
    return strings;
}

bool writes_all(int fd, std::string_view bytes) {
    return write_all(fd, bytes).error == 0;
}

int environment_number(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : 0;
}

// Raw mode as the viewer uses it: keys as bytes, unechoed, Ctrl-C and
// Ctrl-Z among them, carriage return kept, eight bits.
termios raw_modes(termios modes) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | BRKINT | PARMRK | ICRNL | ISTRIP);
    modes.c_cflag = (modes.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return modes;
}

}  // namespace

struct Terminal::Impl {
    int out_fd = -1;
    int in_fd = -1;
    bool is_tty = false;
    TerminalStrings strings;
    std::optional<termios> saved_modes;  // of `out_fd`, from before the take-over
    Rect screen;
    // The modes are raw and the alternate screen is on: false after a stop
    // until the next frame takes the terminal again.
    bool taken = false;
    std::string frame_bytes;      // kept between frames for its capacity
    std::optional<Buffer> shown;  // the last frame drawn
    WriterState writer;
    bool restored = false;
    KeyDecoder decoder;
    std::deque<KeyEvent> keys;  // decoded, not yet handed out
    SteadyTime last_input{};

    // Raw mode on; the bytes of the take-over go to the start of `bytes`.
    bool take(std::string& bytes);
    // Modes back, the alternate screen left, the cursor shown: what a stop
    // leaves the shell.
    void give_back();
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

bool Terminal::Impl::take(std::string& bytes) {
    if (saved_modes) {
        const termios raw = raw_modes(*saved_modes);
        if (::tcsetattr(out_fd, TCSADRAIN, &raw) != 0 && is_tty) {
            return false;
        }
    }
    bytes.insert(0, strings.take_over);
    taken = true;
    return true;
}

void Terminal::Impl::give_back() {
    if (saved_modes) {
        ::tcsetattr(out_fd, TCSADRAIN, &*saved_modes);
    }
    write_all(out_fd, strings.give_back + strings.show_cursor);
    taken = false;
}

void Terminal::Impl::take_new_size() {
    shown.reset();
    writer = WriterState{};
    winsize size{};
    if (::ioctl(out_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        screen = Rect{0, 0, size.ws_col, size.ws_row};
        return;
    }
    // A file or pipe, for measuring output: the size the environment gives.
    const int rows = environment_number("LINES");
    const int columns = environment_number("COLUMNS");
    screen = rows > 0 && columns > 0 ? Rect{0, 0, columns, rows} : strings.size;
}

void Terminal::Impl::suspend() {
    give_back();
    stop_until_continued();
    come_back();
}

void Terminal::Impl::come_back() {
    if (taken) {
        give_back();
    }
    take_new_size();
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
    Expected<TerminalStrings> strings = look_up_terminal(term_type, fileno(out));
    if (!strings) {
        g_terminal_open.store(false);
        return strings.error();
    }
    auto impl = std::make_unique<Impl>();
    impl->out_fd = fileno(out);
    impl->in_fd = fileno(in);
    impl->is_tty = modes_required;
    impl->strings = std::move(*strings);

    termios out_modes{};
    termios in_modes{};
    const bool out_saved = ::tcgetattr(impl->out_fd, &out_modes) == 0;
    const bool in_saved = ::tcgetattr(impl->in_fd, &in_modes) == 0;
    if (!prepare_emergency_restore()) {
        g_terminal_open.store(false);
        return Error{"Failed to set up the terminal: " + errno_text(errno)};
    }
    if (out_saved) {
        impl->saved_modes = out_modes;
    }
    arm_emergency_restore(RestorePlan{
        .out_fd = impl->out_fd,
        .in_fd = impl->in_fd,
        .out_modes = out_saved ? std::optional(out_modes) : std::nullopt,
        .in_modes = in_saved ? std::optional(in_modes) : std::nullopt,
        .leave_screen = impl->strings.give_back,
        .show_cursor = impl->strings.show_cursor,
    });
    impl->take_new_size();
    // On a file or pipe there are no modes to switch. The cursor is hidden
    // once, here, and again only after a stop.
    std::string take_over;
    if (!impl->take(take_over)) {
        Terminal failed(std::move(impl));
        (void)failed.restore();
        return Error{"Failed to switch the terminal to raw mode"};
    }
    write_all(impl->out_fd, take_over);
    return Terminal(std::move(impl));
}

Rect Terminal::size() const {
    if (!impl_ || impl_->restored) {
        return Rect{};
    }
    return impl_->screen;
}

Status Terminal::draw(const Buffer& frame) {
    if (!impl_ || impl_->restored) {
        return Error{"Failed to draw: the terminal is closed"};
    }
    Impl& t = *impl_;
    std::string& bytes = t.frame_bytes;
    bytes.assign(BEGIN_SYNCHRONIZED);
    const std::size_t empty_size = bytes.size();
    // The frame shown is kept by the writer, which copies into it only the
    // cells that change.
    if (t.shown) {
        append_frame(bytes, *t.shown, frame, t.screen, t.strings.writer, t.writer);
    } else {
        append_frame(bytes, nullptr, frame, t.screen, t.strings.writer, t.writer);
        t.shown.emplace(frame);
    }
    bool changed = bytes.size() > empty_size;
    bytes.append(END_SYNCHRONIZED);
    // Back from a stop, the frame takes the terminal again before it draws.
    if (!t.taken) {
        if (!t.take(bytes)) {
            t.shown.reset();
            return Error{"Failed to switch the terminal to raw mode"};
        }
        changed = true;
    }
    if (changed && !writes_all(t.out_fd, bytes)) {
        // What the screen shows is not known: the next frame draws it all.
        t.shown.reset();
        return Error{"Failed to draw the frame on the terminal"};
    }
    return Ok{};
}

Expected<std::optional<InputEvent>> Terminal::poll_event(std::chrono::steady_clock::duration limit,
                                                         int data_fd) {
    using Clock = std::chrono::steady_clock;
    if (!impl_ || impl_->restored) {
        return Error{"Failed to read a key: the terminal is closed"};
    }
    const SteadyTime deadline = Clock::now() + std::max(limit, Clock::duration::zero());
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
        const SteadyTime now = Clock::now();
        SteadyTime wake_at = deadline;
        if (impl_->decoder.pending()) {
            // An Esc or a sequence cut short: ended by a pause in the input.
            const SteadyTime flush_at = impl_->last_input + ESCAPE_DELAY;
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
    Impl& t = *impl_;
    t.restored = true;
    std::optional<Error> failure;
    if (t.saved_modes && ::tcsetattr(t.out_fd, TCSADRAIN, &*t.saved_modes) != 0 && t.is_tty) {
        failure = Error{"Failed to switch raw mode off"};
    }
    // A terminal whose modes cannot be set back is left alone from here on.
    if (!failure && t.taken && !writes_all(t.out_fd, t.strings.give_back) && t.is_tty) {
        failure = Error{"Failed to leave the alternate screen"};
    }
    if (t.taken && t.strings.cursor_hidden &&
        (t.strings.show_cursor.empty() || !writes_all(t.out_fd, t.strings.show_cursor))) {
        const std::string line = "Failed to show the cursor: the terminal cannot show it\n";
        write_all(STDERR_FILENO, line);
    }
    t.taken = false;
    disarm_emergency_restore();
    g_terminal_open.store(false);
    if (failure) {
        return *failure;
    }
    return Ok{};
}

}  // namespace bookwatch
