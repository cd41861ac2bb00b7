#include "viewer_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/steady_time.hpp"
#include "cpu_list.hpp"
#include "screen_grid.hpp"

namespace bookwatch::e2e {
namespace {

using Clock = BenchRelay::Clock;
namespace fs = std::filesystem;

// How long the viewer may take to restore the terminal and exit.
constexpr std::chrono::seconds EXIT_GRACE{5};

// The work folder: HOME, the counter file and the viewer's log.
struct WorkDir {
    // Stays empty when mkdtemp fails; run_viewer tests for that before using the folder.
    fs::path path;
    WorkDir() {
        // mkdtemp overwrites the six X's in place, so it needs a writable string rather than a
        // path's constant buffer.
        std::string name = (fs::temp_directory_path() / "bookwatch-e2e.XXXXXX").string();
        if (::mkdtemp(name.data()) != nullptr) {
            path = name;
        }
    }
    ~WorkDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // A copy's destructor would delete the folder while the original still uses it.
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
};

// The counter file, mapped; zeroed at creation.
struct CounterFile {
    // Null if opening, sizing or mapping failed; run_viewer gives up then.
    ProcessCounters* counters = nullptr;
    explicit CounterFile(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            return;
        }
        // The truncated file has no bytes, and touching a mapped page beyond a file's end raises
        // SIGBUS. Growing it to 4096 supplies zeroes to read before anyone writes.
        if (::ftruncate(fd, 4096) == 0) {
            // MAP_SHARED lets the bench see what another process writes through its own mapping of
            // the file. The mapping outlives the descriptor, which can be closed straight away.
            void* mapping = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (mapping != MAP_FAILED) {
                counters = static_cast<ProcessCounters*>(mapping);
            }
        }
        ::close(fd);
    }
    ~CounterFile() {
        if (counters != nullptr) {
            ::munmap(counters, 4096);
        }
    }
    CounterFile(const CounterFile&) = delete;
    CounterFile& operator=(const CounterFile&) = delete;
};

[[noreturn]] void exec_viewer(const ViewerRunConfig& config, const WorkDir& work,
                              std::uint16_t port) {
    ::close_range(3, ~0U, 0);  // the relay's sockets stay with the bench
    const std::string base = "ws://127.0.0.1:" + std::to_string(port);
    const std::string remote = base + "/api/ws/l2";
    const std::string luld = base + "/api/ws/luld";
    const std::string log = (work.path / "viewer.log").string();
    std::vector<std::string> args{config.viewer,   config.symbol, "--remote",   remote,
                                  "--luld-ws-url", luld,          "--log-file", log};
    args.insert(args.end(), config.options.begin(), config.options.end());
    const char* path = std::getenv("PATH");
    std::vector<std::string> env{
        "HOME=" + (work.path / "home").string(),
        "TERM=xterm-256color",
        "LANG=C.UTF-8",
        std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
        "LD_PRELOAD=" + config.preload,
        std::string(COUNTERS_ENV) + "=" + (work.path / "counters").string(),
    };
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    pin_to(config.cpus);
    ::execve(config.viewer.c_str(), argv.data(), envp.data());
    const std::string message = "cannot run " + config.viewer + ": " + std::strerror(errno) + "\n";
    static_cast<void>(::write(STDERR_FILENO, message.data(), message.size()));
    ::_exit(127);
}

// Where the marker's size stands on the screen: the four cells before its
// price on the row that shows the price.
struct MarkerCell {
    // Column of the size's first digit; price_x is the column where the price starts.
    int x = 0;
    int y = 0;
    int price_x = 0;
};

std::u32string ascii_u32(const std::string& text) {
    return std::u32string(text.begin(), text.end());
}

bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

// Where the last whole number before `at` on `row` begins, if it has a
// marker's count of digits.
std::optional<std::size_t> marker_digits_before(const std::u32string& row, std::size_t at) {
    std::size_t end = at;
    while (end > 0 && !is_digit(row[end - 1])) {
        --end;
    }
    std::size_t begin = end;
    while (begin > 0 && is_digit(row[begin - 1])) {
        --begin;
    }
    if (end - begin != MARKER_DIGITS) {
        return std::nullopt;
    }
    return begin;
}

// The first place that shows `price` after the size of a marker that `wanted`
// takes. A row of the market's may show the same price text (the marker's
// price, half a tick off the market's grid, is shown rounded onto it), and
// its size may read as some other marker's: such a row is passed over, not
// taken for the marker's.
template <class Wanted>
std::optional<MarkerCell> find_marker(const ScreenGrid& grid, const std::string& price,
                                      const Wanted& wanted) {
    const std::u32string text = ascii_u32(price);
    for (int y = 0; y < grid.rows(); ++y) {
        const std::u32string row = grid.row(y);
        for (auto at = row.find(text); at != std::u32string::npos; at = row.find(text, at + 1)) {
            const auto begin = marker_digits_before(row, at);
            if (!begin) {
                continue;
            }
            const MarkerCell cell{static_cast<int>(*begin), y, static_cast<int>(at)};
            const auto index = marker_index(grid.ascii(cell.x, cell.y, MARKER_DIGITS));
            if (index && wanted(*index)) {
                return cell;
            }
        }
    }
    return std::nullopt;
}

// The marker's price as the ladder shows it (2 decimals: the market's
// prices are all above 1.0).
std::string price_text(double price) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", price);
    return text;
}

// Follows the marker row through the pty's output.
struct MarkerWatch {
    explicit MarkerWatch(const BenchRelay& relay) : relay(relay) {}

    const BenchRelay& relay;
    MarkerCell cell;
    std::string cell_price;
    bool located = false;
    std::uint32_t last_seen = 0;
    std::vector<std::optional<SteadyTime>> seen =
        std::vector<std::optional<SteadyTime>>(MARKER_LIMIT);

    // Whether marker `index` is one of `lowest` to `newest` that the screen
    // may show: one already sent (or being recorded as sent right now), so
    // that a value half redrawn when the read ended cannot pass for a marker.
    bool may_show(std::uint32_t index, std::uint32_t lowest, std::uint32_t newest) const {
        if (index < lowest || index > newest) {
            return false;
        }
        return index == last_seen || relay.marker_sent(index) || relay.marker_sent(index - 1);
    }

    // The marker of `lowest` to `newest` shown at `price`, if any.
    std::optional<std::uint32_t> shown_at(const ScreenGrid& grid, const std::string& price,
                                          std::uint32_t lowest, std::uint32_t newest) {
        const auto wanted = [&](std::uint32_t index) { return may_show(index, lowest, newest); };
        // The layout may still move while the opening is applied (the
        // contract line comes on a channel of its own), and the marker row
        // moves with its price.
        // A row of the market's may show the same price text.
        if (located && price == cell_price &&
            grid.ascii(cell.price_x, cell.y, static_cast<int>(price.size())) == price) {
            const auto index = marker_index(grid.ascii(cell.x, cell.y, MARKER_DIGITS));
            if (index && wanted(*index)) {
                return index;
            }
        }
        const auto found = find_marker(grid, price, wanted);
        if (!found) {
            return std::nullopt;
        }
        located = true;
        cell = *found;
        cell_price = price;
        return marker_index(grid.ascii(cell.x, cell.y, MARKER_DIGITS));
    }

    void look(const ScreenGrid& grid, SteadyTime now) {
        // The markers the relay has begun to send: the newest first, down to
        // the last one seen (looked for only to locate the row).
        std::uint32_t newest = last_seen;
        while (newest + 1 < MARKER_LIMIT && relay.marker_price(newest + 1)) {
            ++newest;
        }
        std::string looked_at;
        for (std::uint32_t k = newest + 1; k-- > last_seen;) {
            const auto price = relay.marker_price(k);
            if (!price) {
                continue;
            }
            const std::string text = price_text(*price);
            if (text == looked_at) {
                continue;
            }
            looked_at = text;
            // Only forwards; the last one seen only locates the row.
            const std::uint32_t lowest = k == last_seen ? last_seen : last_seen + 1;
            const auto index = shown_at(grid, text, lowest, newest);
            if (!index || *index == last_seen) {
                continue;
            }
            seen[*index] = now;
            last_seen = *index;
            return;
        }
    }
};

// The count of depth updates the ladder's status line shows ("Updates: N"),
// as of the last frame read.
std::optional<std::uint64_t> updates_on_screen(const ScreenGrid& grid) {
    const std::u32string label = U"Updates: ";
    for (int y = 0; y < grid.rows(); ++y) {
        const std::u32string row = grid.row(y);
        const auto at = row.find(label);
        if (at == std::u32string::npos) {
            continue;
        }
        std::uint64_t value = 0;
        std::size_t i = at + label.size();
        // A label without a number gives no value, which keeps it distinct from a count of 0.
        if (i >= row.size() || !is_digit(row[i])) {
            return std::nullopt;
        }
        for (; i < row.size() && is_digit(row[i]); ++i) {
            value = value * 10 + (row[i] - U'0');
        }
        return value;
    }
    return std::nullopt;
}

WindowSample take_sample(pid_t pid, const ProcessCounters& counters, const BenchRelay& relay,
                         std::uint64_t pty_bytes, const ScreenGrid& grid) {
    WindowSample sample;
    sample.screen_updates = updates_on_screen(grid);
    sample.time = Clock::now();
    sample.relay_messages = relay.messages_written();
    sample.counters = read_counters(counters);
    sample.proc = sample_process(pid).value_or(ProcSample{});
    sample.pty_bytes = pty_bytes;
    sample.pty_categories = grid.bytes();
    return sample;
}

// Waits for the child; SIGKILL after the grace. True for exit status 0.
bool reap(pid_t pid, SteadyTime deadline) {
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (done < 0) {
            return false;
        }
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The last lines of the viewer's log, for a failure's message.
std::string log_tail(const fs::path& log) {
    // A log that cannot be opened yields no lines, and so an empty string.
    std::ifstream file(log);
    std::deque<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(std::move(line));
        // Dropping the oldest line past five keeps memory small however long the log is.
        if (lines.size() > 5) {
            lines.pop_front();
        }
    }
    std::string out;
    for (const std::string& line : lines) {
        out += "\n  log: " + line;
    }
    return out;
}

std::string screen_text(const ScreenGrid& grid) {
    std::string out;
    for (int y = 0; y < grid.rows(); ++y) {
        out += "\n  | " + grid.ascii(0, y, grid.cols());
    }
    return out;
}

}  // namespace

std::variant<ViewerRun, std::string> run_viewer(const ViewerRunConfig& config, BenchRelay& relay) {
    const WorkDir work;
    if (work.path.empty()) {
        return std::string("cannot make a temporary folder");
    }
    std::error_code ec;
    fs::create_directory(work.path / "home", ec);
    const CounterFile counter_file(work.path / "counters");
    if (counter_file.counters == nullptr || ec) {
        return std::string("cannot set up the counter file in ") + work.path.string();
    }
    winsize size{};
    size.ws_row = static_cast<unsigned short>(config.rows);
    size.ws_col = static_cast<unsigned short>(config.cols);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        return std::string("forkpty: ") + std::strerror(errno);
    }
    if (pid == 0) {
        exec_viewer(config, work, relay.port());
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);

    ScreenGrid grid(config.rows, config.cols);
    MarkerWatch watch(relay);
    ViewerRun run;
    std::uint64_t pty_bytes = 0;
    const SteadyTime started = Clock::now();
    const SteadyTime window_start = started + config.settle;
    const SteadyTime window_end = window_start + config.window;
    std::optional<SteadyTime> exit_deadline;
    bool started_window = false;
    bool pty_open = true;
    std::array<char, 65536> bytes{};
    while (pty_open) {
        SteadyTime now = Clock::now();
        if (!started_window && now >= window_start) {
            run.start = take_sample(pid, *counter_file.counters, relay, pty_bytes, grid);
            started_window = true;
        }
        if (started_window && !exit_deadline && now >= window_end) {
            run.end = take_sample(pid, *counter_file.counters, relay, pty_bytes, grid);
            ::kill(pid, SIGTERM);
            exit_deadline = now + EXIT_GRACE;
        }
        if (exit_deadline && now >= *exit_deadline) {
            break;
        }
        const SteadyTime next = exit_deadline    ? *exit_deadline
                                : started_window ? window_end
                                                 : window_start;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
        pollfd ready{master, POLLIN, 0};
        const int polled =
            ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
        if (polled <= 0) {
            continue;
        }
        const ssize_t count = ::read(master, bytes.data(), bytes.size());
        now = Clock::now();
        if (count <= 0) {
            // EIO: the viewer and every copy of the pty's other end are gone.
            pty_open = count < 0 && errno == EINTR;
            continue;
        }
        pty_bytes += static_cast<std::uint64_t>(count);
        grid.feed(std::string_view(bytes.data(), static_cast<std::size_t>(count)));
        watch.look(grid, now);
    }
    ::close(master);
    const bool finished = exit_deadline.has_value();
    if (!finished) {
        ::kill(pid, SIGKILL);
    }
    run.exited_on_sigterm = reap(pid, Clock::now() + EXIT_GRACE) && finished;
    if (!finished) {
        return "the viewer ended before the window did" + log_tail(work.path / "viewer.log");
    }
    if (!watch.located) {
        return "the marker row (price " + price_text(relay.marker_price(0).value_or(0.0)) +
               ") was never found on the screen; it showed:" + screen_text(grid) +
               log_tail(work.path / "viewer.log");
    }
    run.marker_seen = std::move(watch.seen);
    return run;
}

}  // namespace bookwatch::e2e
