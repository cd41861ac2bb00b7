// The terminal on a real pseudo-terminal: what reaches it, what it reads,
// and that it is always given back.
#include "screen/terminal/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/io/log.hpp"
#include "base/io/log_file.hpp"
#include "screen/toolkit/widgets.hpp"
#include "support/buffer_test_kit.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/vt_screen.hpp"

namespace bookwatch {
namespace {

using namespace std::chrono_literals;

constexpr const char* TERM_TYPE = "xterm-256color";
// The terminal refuses a locale that is not UTF-8; the tests' own may be any.
const testing::ScopedEnv utf8_locale("LC_ALL", "C.UTF-8");
constexpr std::string_view ENTER_ALTERNATE = "\x1b[?1049h";
constexpr std::string_view LEAVE_ALTERNATE = "\x1b[?1049l";
constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
constexpr std::string_view BEGIN_SYNCHRONIZED = "\x1b[?2026h";
constexpr std::string_view END_SYNCHRONIZED = "\x1b[?2026l";

// A pseudo-terminal whose screen side is read into a string all the time,
// so that writes to the terminal side never block.
//
// Tests that fork start the reader after the fork: a child forked while the
// reader thread holds the allocator's lock would wait for it forever.
class Pty {
public:
    enum class Reading { now, later };
    Pty(int columns, int rows, Reading reading = Reading::now) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        if (reading == Reading::now) {
            start_reading();
        }
    }
    void start_reading() {
        reader_ = std::thread([this] { read_loop(); });
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty() {
        stop_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        ::close(master_);
        ::close(slave_);
    }

    int slave() const { return slave_; }

    // Streams on the terminal side for Terminal::open_on.
    FILE* open_stream(const char* mode) const { return ::fdopen(::dup(slave_), mode); }

    void type(std::string_view bytes) const {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    void set_size(int columns, int rows) const {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ::ioctl(master_, TIOCSWINSZ, &size);
    }

    // Waits until nothing more arrives for a while, then returns all output.
    std::string settled_output() const {
        std::size_t seen = SIZE_MAX;
        while (true) {
            std::this_thread::sleep_for(150ms);
            std::lock_guard lock(mutex_);
            if (output_.size() == seen) {
                return output_;
            }
            seen = output_.size();
        }
    }

    termios modes() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }

private:
    void read_loop() {
        char chunk[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                output_.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string output_;
    std::thread reader_;
};

// Opens a Terminal on the pty and closes its streams after it.
struct OpenTerminal {
    explicit OpenTerminal(const Pty& pty)
        : out(pty.open_stream("w")),
          in(pty.open_stream("r")),
          terminal(Terminal::open_on(out, in, TERM_TYPE)) {}
    ~OpenTerminal() {
        if (terminal) {
            (void)terminal->restore();
        }
        std::fclose(out);
        std::fclose(in);
    }
    FILE* out;
    FILE* in;
    Expected<Terminal> terminal;
};

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
}

Buffer sample_frame(Rect area) {
    Buffer frame = Buffer::empty(area);
    const Rect in = draw_box(frame, area, " Book ", fg(Color::Gray), bold(Color::White));
    draw_paragraph(frame, in,
                   {{{" 10.01", fg(Color::Green)}, {"  300", fg(Color::Green)}},
                    {{" 10.02", fg(Color::Red)}, {"  日本", fg(Color::DarkGray)}}});
    return frame;
}

TEST(TerminalTest, WritesOnlyChangedCellsAndGivesTheModesBack) {
    Pty pty(80, 24);
    const termios before = pty.modes();
    ASSERT_TRUE(before.c_lflag & ECHO);
    {
        OpenTerminal open(pty);
        ASSERT_TRUE(open.terminal) << open.terminal.error().message;
        Terminal& terminal = *open.terminal;
        EXPECT_EQ(terminal.size(), (Rect{0, 0, 80, 24}));
        const termios raw = pty.modes();
        EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG));

        Buffer frame = sample_frame(terminal.size());
        ASSERT_TRUE(terminal.draw(frame));
        const std::string first = pty.settled_output();
        EXPECT_NE(first.find(ENTER_ALTERNATE), std::string::npos);
        EXPECT_NE(first.find(HIDE_CURSOR), std::string::npos);
        EXPECT_NE(first.find("Book "), std::string::npos);
        EXPECT_NE(first.find("日本"), std::string::npos);

        ASSERT_TRUE(terminal.draw(frame));
        EXPECT_EQ(pty.settled_output().size(), first.size()) << "an idle frame writes nothing";

        frame.set_string(40, 12, "X", fg(Color::Cyan), 1);
        ASSERT_TRUE(terminal.draw(frame));
        const std::string changed = pty.settled_output().substr(first.size());
        EXPECT_NE(changed.find('X'), std::string::npos);
        // Cursor move, colour, the glyph: a few bytes, not a screen, within
        // the brackets of synchronized output.
        EXPECT_GT(changed.size(), 1u);
        EXPECT_LT(changed.size(), 40u + BEGIN_SYNCHRONIZED.size() + END_SYNCHRONIZED.size())
            << changed;

        const std::string before_restore = pty.settled_output();
        ASSERT_TRUE(terminal.restore());
        const std::string ending = pty.settled_output().substr(before_restore.size());
        EXPECT_NE(ending.find(LEAVE_ALTERNATE), std::string::npos);
        EXPECT_NE(ending.find(SHOW_CURSOR), std::string::npos);
        EXPECT_TRUE(same_modes(pty.modes(), before));
        EXPECT_TRUE(terminal.restore()) << "a second restore does nothing";
    }
    EXPECT_TRUE(same_modes(pty.modes(), before));
}

TEST(TerminalTest, DestructorRestores) {
    Pty pty(40, 10);
    const termios before = pty.modes();
    {
        OpenTerminal open(pty);
        ASSERT_TRUE(open.terminal);
        Terminal moved = std::move(*open.terminal);
        ASSERT_TRUE(moved.draw(sample_frame(moved.size())));
    }
    EXPECT_TRUE(same_modes(pty.modes(), before));
    EXPECT_NE(pty.settled_output().find(LEAVE_ALTERNATE), std::string::npos);
}

TEST(TerminalTest, DecodesKeys) {
    struct Case {
        const char* name;
        std::string typed;
        KeyEvent expected;
    };
    const auto key = [](KeyCode code, char32_t ch, std::string text, bool ctrl = false,
                        bool alt = false, bool shift = false) {
        return KeyEvent{code, ch, std::move(text), ctrl, alt, shift};
    };
    const Case cases[] = {
        {"letter", "q", key(KeyCode::Char, U'q', "q")},
        {"upper case letter", "Q", key(KeyCode::Char, U'Q', "Q", false, false, true)},
        {"plus", "+", key(KeyCode::Char, U'+', "+")},
        {"control c", "\x03", key(KeyCode::Char, U'c', "c", true)},
        {"tab", "\t", key(KeyCode::Tab, 0, "")},
        {"shift tab", "\x1b[Z", key(KeyCode::BackTab, 0, "", false, false, true)},
        {"enter", "\r", key(KeyCode::Enter, 0, "")},
        {"line feed", "\n", key(KeyCode::Enter, 0, "")},
        {"delete as backspace", "\x7f", key(KeyCode::Backspace, 0, "")},
        {"control h as backspace", "\x08", key(KeyCode::Backspace, 0, "")},
        {"escape alone", "\x1b", key(KeyCode::Esc, 0, "")},
        {"alt x", "\x1bx", key(KeyCode::Char, U'x', "x", false, true)},
        {"two byte character", "é", key(KeyCode::Char, U'é', "é")},
        {"wide character", "日", key(KeyCode::Char, U'日', "日")},
        {"arrow key, application form", "\x1bOA", key(KeyCode::Up, 0, "")},
        {"arrow key, normal form", "\x1b[B", key(KeyCode::Down, 0, "")},
        {"page down", "\x1b[6~", key(KeyCode::PageDown, 0, "")},
        {"left arrow", "\x1b[D", key(KeyCode::Other, 0, "")},
        {"home, tmux and screen", "\x1b[1~", key(KeyCode::Other, 0, "")},
        {"end, tmux and screen", "\x1b[4~", key(KeyCode::Other, 0, "")},
        {"F1, rxvt and PuTTY", "\x1b[11~", key(KeyCode::Other, 0, "")},
        {"control F5", "\x1b[15;5~", key(KeyCode::Other, 0, "")},
        {"F1, xterm", "\x1bOP", key(KeyCode::Other, 0, "")},
        {"keypad enter, application mode", "\x1bOM", key(KeyCode::Enter, 0, "")},
    };
    Pty pty(40, 10);
    OpenTerminal open(pty);
    ASSERT_TRUE(open.terminal);
    Terminal& terminal = *open.terminal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pty.type(c.typed);
        auto event = terminal.poll_event(1000ms);
        ASSERT_TRUE(event);
        ASSERT_TRUE(event->has_value());
        ASSERT_TRUE(std::holds_alternative<KeyEvent>(**event));
        EXPECT_EQ(std::get<KeyEvent>(**event), c.expected);
        auto nothing = terminal.poll_event(30ms);
        ASSERT_TRUE(nothing);
        EXPECT_FALSE(nothing->has_value());
    }
}

// A loop whose frame outlasted its wait asks with no time left: what came
// meanwhile is still taken, a key before a change of the data.
TEST(TerminalTest, WhatIsWaitingIsTakenWithNoTimeLeft) {
    struct Case {
        const char* name;
        std::string typed;
        bool data_changed;
        std::vector<std::optional<InputEvent>> expected;
    };
    const InputEvent q = KeyEvent{KeyCode::Char, U'q', "q", false, false, false};
    const Case cases[] = {
        {"a key", "q", false, {q, std::nullopt}},
        {"a key and a data change", "q", true, {q, DataChanged{}}},
        {"a data change", "", true, {DataChanged{}}},
        {"nothing", "", false, {std::nullopt}},
    };
    Pty pty(40, 10);
    OpenTerminal open(pty);
    ASSERT_TRUE(open.terminal);
    Terminal& terminal = *open.terminal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<int, 2> data{};
        ASSERT_EQ(::pipe(data.data()), 0);
        if (c.data_changed) {
            ASSERT_EQ(::write(data[1], "x", 1), 1);
        }
        if (!c.typed.empty()) {
            pty.type(c.typed);
            pollfd arrived{pty.slave(), POLLIN, 0};
            ASSERT_EQ(::poll(&arrived, 1, 5000), 1);
        }
        for (const auto& expected : c.expected) {
            auto event = terminal.poll_event(0ms, data[0]);
            ASSERT_TRUE(event);
            EXPECT_EQ(*event, expected);
        }
        ::close(data[0]);
        ::close(data[1]);
    }
}

TEST(TerminalTest, ResizeRepaintsAtTheNewSize) {
    Pty pty(40, 10);
    OpenTerminal open(pty);
    ASSERT_TRUE(open.terminal);
    Terminal& terminal = *open.terminal;
    ASSERT_TRUE(terminal.draw(sample_frame(terminal.size())));
    const std::size_t drawn = pty.settled_output().size();

    // The pty is not this process's controlling terminal, so the kernel
    // does not send the signal itself.
    pty.set_size(60, 12);
    ::raise(SIGWINCH);
    auto event = terminal.poll_event(1000ms);
    ASSERT_TRUE(event);
    ASSERT_TRUE(event->has_value());
    EXPECT_TRUE(std::holds_alternative<ResizeEvent>(**event));
    EXPECT_EQ(terminal.size(), (Rect{0, 0, 60, 12}));

    ASSERT_TRUE(terminal.draw(sample_frame(terminal.size())));
    const std::string repaint = pty.settled_output().substr(drawn);
    EXPECT_NE(repaint.find("Book "), std::string::npos);
    EXPECT_NE(repaint.find("10.02"), std::string::npos);
}

// Stopped by SIGSTOP, the program cannot give the terminal back, and the
// shell takes it as it is: cooked modes, its lines over the screen. On
// SIGCONT it takes the terminal again and the next frame is drawn whole.
TEST(TerminalTest, AContinueTakesTheTerminalAgainAndRepaintsEverything) {
    Pty pty(40, 10);
    const termios cooked = pty.modes();
    OpenTerminal open(pty);
    ASSERT_TRUE(open.terminal);
    Terminal& terminal = *open.terminal;
    const Buffer frame = sample_frame(terminal.size());
    ASSERT_TRUE(terminal.draw(frame));
    const std::size_t drawn = pty.settled_output().size();

    ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &cooked), 0);
    ::raise(SIGCONT);
    auto event = terminal.poll_event(1000ms);
    ASSERT_TRUE(event);
    ASSERT_TRUE(event->has_value());
    EXPECT_TRUE(std::holds_alternative<ResizeEvent>(**event));

    ASSERT_TRUE(terminal.draw(frame));
    const std::string again = pty.settled_output().substr(drawn);
    EXPECT_NE(again.find(ENTER_ALTERNATE), std::string::npos);
    EXPECT_NE(again.find(HIDE_CURSOR), std::string::npos);
    EXPECT_NE(again.find("Book "), std::string::npos) << "the same frame, drawn again";
    EXPECT_NE(again.find("10.02"), std::string::npos);
    EXPECT_FALSE(pty.modes().c_lflag & (ECHO | ICANON | ISIG)) << "raw mode again";
}

// Ctrl-Z stops the terminal's foreground job (see run_tui_tmux_test); it is
// never a key, even on a terminal that controls no job.
TEST(TerminalTest, CtrlZIsNeverAKey) {
    Pty pty(40, 10);
    OpenTerminal open(pty);
    ASSERT_TRUE(open.terminal);
    pty.type("\x1aq");
    auto event = open.terminal->poll_event(1000ms);
    ASSERT_TRUE(event);
    ASSERT_TRUE(event->has_value());
    ASSERT_TRUE(std::holds_alternative<KeyEvent>(**event));
    EXPECT_EQ(std::get<KeyEvent>(**event).ch, U'q');
}

TEST(TerminalTest, OneTerminalAtATime) {
    Pty pty(40, 10);
    OpenTerminal first(pty);
    ASSERT_TRUE(first.terminal);
    OpenTerminal second(pty);
    EXPECT_FALSE(second.terminal);
}

TEST(TerminalTest, UnknownTerminalTypeIsAnError) {
    Pty pty(40, 10);
    const termios before = pty.modes();
    FILE* out = pty.open_stream("w");
    FILE* in = pty.open_stream("r");
    {
        auto terminal = Terminal::open_on(out, in, "no-such-terminal-type");
        ASSERT_FALSE(terminal);
        EXPECT_NE(terminal.error().message.find("no-such-terminal-type"), std::string::npos);
    }
    std::fclose(out);
    std::fclose(in);
    EXPECT_TRUE(same_modes(pty.modes(), before));
    // The failed attempt leaves the terminal free for the next one.
    OpenTerminal open(pty);
    EXPECT_TRUE(open.terminal);
}

TEST(TerminalTest, IdleFrameWritesNothingToAFile) {
    FILE* out = std::tmpfile();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FILE* in = ::fdopen(fds[0], "r");
    {
        auto terminal = Terminal::open_on(out, in, TERM_TYPE);
        ASSERT_TRUE(terminal) << terminal.error().message;
        const Buffer frame = sample_frame(terminal->size());
        ASSERT_TRUE(terminal->draw(frame));
        const off_t after_first = ::lseek(fileno(out), 0, SEEK_CUR);
        EXPECT_GT(after_first, 0);
        ASSERT_TRUE(terminal->draw(frame));
        EXPECT_EQ(::lseek(fileno(out), 0, SEEK_CUR), after_first);
        EXPECT_TRUE(terminal->restore());
    }
    std::fclose(out);
    std::fclose(in);
    ::close(fds[1]);
}

// The terminal side of a datagram socket pair: each write() arrives as one
// packet, so the packets tell how many writes a frame took and what each held.
class PacketTerminal {
public:
    PacketTerminal() {
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0 ||
            ::pipe(keys_) != 0) {
            ADD_FAILURE() << "no socket pair or pipe";
            return;
        }
        reader_ = sockets[1];
        // Room for a whole frame in one packet.
        const int room = 1 << 20;
        ::setsockopt(sockets[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        ::setsockopt(reader_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        out = ::fdopen(sockets[0], "w");
        in = ::fdopen(keys_[0], "r");
    }
    PacketTerminal(const PacketTerminal&) = delete;
    PacketTerminal& operator=(const PacketTerminal&) = delete;
    ~PacketTerminal() {
        std::fclose(out);
        std::fclose(in);
        ::close(keys_[1]);
        ::close(reader_);
    }

    // The packets written since the last call.
    std::vector<std::string> packets() const {
        std::vector<std::string> received;
        std::vector<char> packet(1 << 20);
        for (;;) {
            const ssize_t size = ::recv(reader_, packet.data(), packet.size(), MSG_DONTWAIT);
            if (size < 0) {
                return received;
            }
            received.emplace_back(packet.data(), static_cast<std::size_t>(size));
        }
    }

    FILE* out = nullptr;
    FILE* in = nullptr;

private:
    int reader_ = -1;
    int keys_[2] = {-1, -1};
};

// A frame whose every cell differs from its neighbours in colour and
// weight: many times more bytes than a screenful of plain text.
Buffer colourful_frame(Rect area, int shift) {
    Buffer frame = Buffer::empty(area);
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            Cell& cell = frame.at(x, y);
            cell.symbol = std::string(1, static_cast<char>('a' + (x + y + shift) % 26));
            cell.style.fg = static_cast<Color>(1 + (x * 7 + y + shift) % 15);
            cell.style.bold = (x + shift) % 3 == 0;
        }
    }
    return frame;
}

// Each frame reaches the terminal in one write, bracketed for synchronized
// output: the first, a few scattered changes (the cursor moves between them),
// and frames far larger than a screenful of plain text, the repaint after a
// resize included.
TEST(TerminalTest, EachFrameGoesOutInOneSynchronizedWrite) {
    testing::ScopedEnv columns("COLUMNS", "200");
    testing::ScopedEnv lines("LINES", "60");
    PacketTerminal packets;
    {
        auto terminal = Terminal::open_on(packets.out, packets.in, TERM_TYPE);
        ASSERT_TRUE(terminal) << terminal.error().message;
        ASSERT_EQ(terminal->size(), (Rect{0, 0, 200, 60}));
        packets.packets();  // the terminal's set-up

        Buffer frame = sample_frame(terminal->size());
        Buffer scattered = frame;
        for (int y = 0; y < 60; ++y) {
            for (const int x : {3, 100, 196}) {
                scattered.at(x, y).symbol = "#";
            }
        }
        struct Case {
            const char* name;
            Buffer frame;
            std::size_t at_least_bytes;
        };
        const Case cases[] = {
            {"the first frame", frame, 100},
            {"scattered changes", scattered, 180},
            {"every cell changed", colourful_frame(terminal->size(), 0), 62 * 206 * 2},
            {"every cell changed again", colourful_frame(terminal->size(), 1), 62 * 206 * 2},
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            ASSERT_TRUE(terminal->draw(test.frame));
            const std::vector<std::string> written = packets.packets();
            ASSERT_EQ(written.size(), 1u);
            EXPECT_GE(written[0].size(), test.at_least_bytes);
            EXPECT_TRUE(written[0].starts_with(BEGIN_SYNCHRONIZED));
            EXPECT_TRUE(written[0].ends_with(END_SYNCHRONIZED));
        }

        // An unchanged frame writes nothing at all.
        ASSERT_TRUE(terminal->draw(colourful_frame(terminal->size(), 1)));
        EXPECT_TRUE(packets.packets().empty());
        EXPECT_TRUE(terminal->restore());
    }
}

// What the terminal writes, read by a terminal in memory, shows the cells of
// each frame drawn: the first, a change with a wide glyph and the
// bottom-right cell, every cell changed, and the first again.
TEST(TerminalTest, TheBytesWrittenReadBackIntoTheFramesCells) {
    testing::ScopedEnv columns("COLUMNS", "60");
    testing::ScopedEnv lines("LINES", "12");
    PacketTerminal packets;
    auto terminal = Terminal::open_on(packets.out, packets.in, TERM_TYPE);
    ASSERT_TRUE(terminal) << terminal.error().message;
    const Rect area = terminal->size();
    testing::VtScreen screen(area.width, area.height);
    Buffer changed = sample_frame(area);
    changed.set_string(3, 2, "語 ok", bold(Color::Yellow), 6);
    changed.set_string(area.width - 1, area.height - 1, "#", fg(Color::Cyan), 1);
    const Buffer frames[] = {sample_frame(area), changed, colourful_frame(area, 0),
                             sample_frame(area)};
    for (const Buffer& frame : frames) {
        ASSERT_TRUE(terminal->draw(frame));
        for (const std::string& packet : packets.packets()) {
            screen.feed(packet);
        }
        EXPECT_EQ(as_seen(screen.cells()), as_seen(frame));
        EXPECT_EQ(screen.unknown(), "");
    }
    EXPECT_TRUE(terminal->restore());
}

// Output of one frame to a file, for a terminal type without a pty.
std::string output_of(const Buffer& frame, const char* term_type) {
    FILE* out = std::tmpfile();
    int fds[2];
    if (out == nullptr || ::pipe(fds) != 0) {
        ADD_FAILURE() << "no temporary file or pipe";
        return {};
    }
    FILE* in = ::fdopen(fds[0], "r");
    {
        auto terminal = Terminal::open_on(out, in, term_type);
        EXPECT_TRUE(terminal);
        if (terminal) {
            EXPECT_TRUE(terminal->draw(frame));
            EXPECT_TRUE(terminal->restore());
        }
    }
    std::string text;
    std::rewind(out);
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) {
        text += static_cast<char>(c);
    }
    std::fclose(out);
    std::fclose(in);
    ::close(fds[1]);
    return text;
}

TEST(TerminalTest, ColoursFallBackOnEightColourTerminals) {
    Buffer frame = Buffer::empty(Rect{0, 0, 10, 2});
    frame.set_string(0, 0, "dark", fg(Color::DarkGray), 10);
    frame.set_string(0, 1, "light", fg(Color::LightRed), 10);

    const std::string many = output_of(frame, TERM_TYPE);
    EXPECT_NE(many.find("\x1b[90mdark"), std::string::npos);
    EXPECT_NE(many.find("\x1b[91mlight"), std::string::npos);

    // Dark gray becomes gray, light red bold red.
    const std::string eight = output_of(frame, "xterm");
    EXPECT_NE(eight.find("\x1b[37mdark"), std::string::npos) << ::testing::PrintToString(eight);
    const auto dark = eight.find("dark");
    const auto light = eight.find("\x1b[31mlight");
    ASSERT_NE(light, std::string::npos) << ::testing::PrintToString(eight);
    // Bold set between the two ("\x1b[1m", or "\x1b[0;1m" with the reset).
    const std::string between = eight.substr(dark, light - dark);
    EXPECT_TRUE(between.find("\x1b[1m") != std::string::npos ||
                between.find("\x1b[0;1m") != std::string::npos)
        << ::testing::PrintToString(eight);
}

// NO_COLOR set and not empty: no colour at all, bold kept; empty, it asks
// for nothing.
TEST(TerminalTest, NoColorDrawsWithoutColourButKeepsBold) {
    Buffer frame = Buffer::empty(Rect{0, 0, 10, 2});
    frame.set_string(0, 0, "red", bold(Color::Red), 10);
    frame.set_string(0, 1, "gray", fg(Color::DarkGray), 10);
    struct Case {
        const char* name;
        std::optional<std::string> no_color;
        bool coloured;
    };
    const Case cases[] = {
        {"unset", std::nullopt, true},
        {"empty", "", true},
        {"set", "1", false},
        {"set to anything", "no", false},
    };
    const std::regex colour(R"(\x1b\[[0-9;]*(3[0-9]|9[0-7])m)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScopedEnv no_color("NO_COLOR", c.no_color);
        const std::string output = output_of(frame, TERM_TYPE);
        ASSERT_NE(output.find("red"), std::string::npos);
        EXPECT_EQ(std::regex_search(output, colour), c.coloured)
            << ::testing::PrintToString(output);
        const std::string before_red = output.substr(0, output.find("red"));
        EXPECT_TRUE(before_red.find("\x1b[1m") != std::string::npos ||
                    before_red.find(";1m") != std::string::npos)
            << ::testing::PrintToString(output);
    }
}

// Runs `then` in a child process that has taken `pty` over and drawn a
// frame; returns the child's wait status. The pty's reader starts only after
// the fork.
int in_child_on_pty(Pty& pty, const std::function<int(Terminal&)>& then) {
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return -1;
    }
    if (child == 0) {
        FILE* out = pty.open_stream("w");
        FILE* in = pty.open_stream("r");
        auto terminal = Terminal::open_on(out, in, TERM_TYPE);
        if (!terminal || !terminal->draw(sample_frame(terminal->size()))) {
            ::_exit(3);
        }
        ::_exit(then(*terminal));
    }
    pty.start_reading();
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "waitpid failed";
    }
    return status;
}

// The pty is back in its old modes and off the alternate screen.
void expect_given_back(const Pty& pty, const termios& before) {
    EXPECT_TRUE(same_modes(pty.modes(), before));
    const std::string output = pty.settled_output();
    const auto entered = output.find(ENTER_ALTERNATE);
    ASSERT_NE(entered, std::string::npos);
    EXPECT_NE(output.find(LEAVE_ALTERNATE, entered), std::string::npos);
    EXPECT_GT(output.rfind(SHOW_CURSOR), output.rfind(HIDE_CURSOR));
}

// SIGINT and SIGTERM become a quit request that the loop sees at its next
// wait, so it ends through the ordinary restoring path.
TEST(TerminalTest, QuitSignalsBecomeAQuitRequest) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        Pty pty(30, 8, Pty::Reading::later);
        const termios before = pty.modes();
        const int status = in_child_on_pty(pty, [signal_number](Terminal& terminal) {
            ::raise(signal_number);
            auto event = terminal.poll_event(std::chrono::milliseconds(100));
            const bool asked = event && *event && std::holds_alternative<QuitRequest>(**event);
            // Nothing pending any more: the request is taken once.
            auto next = terminal.poll_event(std::chrono::milliseconds(10));
            const bool once = next && !*next;
            return terminal.restore() && asked && once ? 0 : 4;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        expect_given_back(pty, before);
    }
}

// A child process takes the pty over, draws, and is ended; the pty must be
// back in its old modes and off the alternate screen.
TEST(TerminalTest, FatalSignalsAndFaultsGiveTheTerminalBack) {
    struct Case {
        const char* name;
        std::function<void()> end;
        int signal;
    };
    const Case cases[] = {
        // The first asks the loop to quit; a second one ends the process.
        {"SIGTERM twice", [] { ::raise(SIGTERM), ::raise(SIGTERM); }, SIGTERM},
        {"SIGINT twice", [] { ::raise(SIGINT), ::raise(SIGINT); }, SIGINT},
        {"SIGHUP", [] { ::raise(SIGHUP); }, SIGHUP},
        {"internal fault", [] { std::terminate(); }, SIGABRT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty(30, 8, Pty::Reading::later);
        const termios before = pty.modes();
        const int status = in_child_on_pty(pty, [&c](Terminal&) {
            c.end();
            return 4;
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal);
        expect_given_back(pty, before);
    }
}

[[noreturn]] void throw_runtime_error() {
    throw std::runtime_error("book half applied");
}

[[noreturn]] void throw_int() {
    throw 42;
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The restored screen hides standard error: an internal fault leaves one
// ERROR line in the log file as well, and still gives the terminal back.
TEST(TerminalTest, AnInternalFaultLeavesOneErrorLineInTheLog) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::string line_end;
    };
    const Case cases[] = {
        {"std::terminate called", [] { std::terminate(); },
         " ERROR bookwatch_tui: Internal fault: std::terminate was called"},
        {"exception leaving a noexcept function",
         [] { []() noexcept { throw_runtime_error(); }(); },
         " ERROR bookwatch_tui: Internal fault: book half applied"},
        {"exception of no standard type", [] { []() noexcept { throw_int(); }(); },
         " ERROR bookwatch_tui: Internal fault: an exception of unknown type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char path[] = "/tmp/bookwatch-terminal-test-log-XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ::close(fd);
        Pty pty(30, 8, Pty::Reading::later);
        const termios before = pty.modes();
        const int status = in_child_on_pty(pty, [&c, &path](Terminal&) {
            log::uninstall_for_testing();
            auto file = log::open_log_file(path);
            if (!file) {
                return 5;
            }
            log::install(log::everything_filter(), std::move(*file),
                         log::LINES_PER_TEMPLATE_PER_SECOND);
            log::info(log::Target::App, "before the fault");
            c.fault();
            return 4;
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGABRT);
        expect_given_back(pty, before);
        const std::vector<std::string> lines = lines_of(path);
        ::unlink(path);
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        EXPECT_TRUE(lines[0].ends_with(" INFO bookwatch_tui: before the fault")) << lines[0];
        EXPECT_TRUE(lines[1].ends_with(c.line_end)) << lines[1];
    }
}

}  // namespace
}  // namespace bookwatch
