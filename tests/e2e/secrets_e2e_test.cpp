// An API key or a URL's password never reaches the log, whatever is wrong
// with the URL it travels in: the real viewer in a real terminal (tmux) at
// the most verbose level, its feed clients failing to connect on loopback,
// or the viewer ending at start-up on a URL that could never connect.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/tmux_session.hpp"

namespace bookwatch {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_file;
using testing::TempDir;
using testing::TmuxSession;
using testing::wait_for_file;

// A loopback port that is bound but never listened on: a connection to it
// is refused at once, and nothing else can take the port meanwhile.
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot reserve a loopback port");
        }
        port_ = ntohs(address.sin_port);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    ~RefusingPort() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    std::string text() const { return std::to_string(port_); }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// One word for /bin/sh, whatever it holds.
std::string shell_quoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

enum class Feed { l2, luld };

struct Case {
    std::string name;
    Feed feed;                           // whose URL option carries `url`
    std::string url;                     // "{port}": a port that refuses; "{path}": the feed's path
    std::optional<std::string> api_key;  // --api-key
    std::vector<std::string> secrets;    // none may appear in the log or on the terminal
    // What the log says instead; for a URL that can never connect, what
    // the terminal shows when the program has ended at start-up.
    std::string shown;
};

const Case CASES[] = {
    {"bad port, key option",
     Feed::l2,
     "ws://127.0.0.1:99999{path}",
     "SECRETKEY123",
     {"SECRETKEY123"},
     "Error: {option}: invalid URL: bad port"},
    {"scheme other than ws or wss",
     Feed::l2,
     "http://127.0.0.1:{port}{path}",
     "SECRETKEY123",
     {"SECRETKEY123"},
     "Error: {option}: invalid URL: the scheme must be ws or wss"},
    {"user information",
     Feed::l2,
     "ws://USERNAME77:PASSWORD123@127.0.0.1:{port}{path}",
     std::nullopt,
     {"USERNAME77", "PASSWORD123"},
     "Error: {option}: invalid URL: user information is not supported"},
    {"key in the URL, bad port",
     Feed::l2,
     "ws://127.0.0.1:99999{path}?api_key=SECRETKEY123",
     std::nullopt,
     {"SECRETKEY123"},
     "Error: {option}: invalid URL: bad port"},
    {"key in the URL, refused",
     Feed::l2,
     "ws://127.0.0.1:{port}{path}?api_key=SECRETKEY123",
     std::nullopt,
     {"SECRETKEY123"},
     "(ws://127.0.0.1:{port}{path}?api_key=***): "},
    {"key in the URL in capitals, refused",
     Feed::l2,
     "ws://127.0.0.1:{port}{path}?API_KEY=SECRETKEY123",
     std::nullopt,
     {"SECRETKEY123"},
     "(ws://127.0.0.1:{port}{path}?API_KEY=***): "},
    {"key in the URL after a semicolon, refused",
     Feed::l2,
     "ws://127.0.0.1:{port}{path}?x=1;api_key=SECRETKEY123",
     std::nullopt,
     {"SECRETKEY123"},
     "(ws://127.0.0.1:{port}{path}?x=1;api_key=***): "},
    {"key holding #",
     Feed::l2,
     "ws://127.0.0.1:{port}{path}",
     "SECRET#KEY123",
     {"SECRET", "KEY123"},
     "(ws://127.0.0.1:{port}{path}?api_key=***): "},
    {"bad port, key option",
     Feed::luld,
     "ws://127.0.0.1:99999{path}",
     "SECRETKEY123",
     {"SECRETKEY123"},
     "Error: {option}: invalid URL: bad port"},
    {"scheme other than ws or wss",
     Feed::luld,
     "wsx://127.0.0.1:{port}{path}",
     "SECRETKEY123",
     {"SECRETKEY123"},
     "Error: {option}: invalid URL: the scheme must be ws or wss"},
    {"user information",
     Feed::luld,
     "wss://USERNAME77:PASSWORD123@127.0.0.1:{port}{path}",
     std::nullopt,
     {"USERNAME77", "PASSWORD123"},
     "Error: {option}: invalid URL: user information is not supported"},
    {"key in the URL, bad port",
     Feed::luld,
     "ws://127.0.0.1:99999{path}?api_key=SECRETKEY123",
     std::nullopt,
     {"SECRETKEY123"},
     "Error: {option}: invalid URL: bad port"},
    {"key in the URL, refused",
     Feed::luld,
     "ws://127.0.0.1:{port}{path}?api_key=SECRETKEY123",
     std::nullopt,
     {"SECRETKEY123"},
     "(ws://127.0.0.1:{port}{path}?api_key=***): "},
    {"key in the URL in capitals, refused",
     Feed::luld,
     "ws://127.0.0.1:{port}{path}?Api_Key=SECRETKEY123",
     std::nullopt,
     {"SECRETKEY123"},
     "(ws://127.0.0.1:{port}{path}?Api_Key=***): "},
    {"key in the URL after a semicolon, refused",
     Feed::luld,
     "ws://127.0.0.1:{port}{path};API_KEY=SECRETKEY123",
     std::nullopt,
     {"SECRETKEY123"},
     "(ws://127.0.0.1:{port}{path};API_KEY=***): "},
    {"key holding #",
     Feed::luld,
     "ws://127.0.0.1:{port}{path}",
     "SECRET#KEY123",
     {"SECRET", "KEY123"},
     "(ws://127.0.0.1:{port}{path}?api_key=***): "},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << (c.feed == Feed::l2 ? "--remote " : "--luld-ws-url ") << c.url;
}

class SecretsEndToEnd : public ::testing::TestWithParam<Case> {
protected:
    std::string log_path() const { return (home_ / "viewer.log").string(); }

    TempDir home_;
    RefusingPort port_;
};

TEST_P(SecretsEndToEnd, NeverReachTheLog) {
    const Case& c = GetParam();
    const auto fill = [&](const std::string& text, const std::string& path) {
        return replaced(replaced(text, "{port}", port_.text()), "{path}", path);
    };
    const std::string l2_path = "/api/ws/l2";
    const std::string luld_path = "/api/ws/luld";
    // The other feed fails too, on a sound URL, so that both clients try.
    const std::string remote =
        c.feed == Feed::l2 ? fill(c.url, l2_path) : fill("ws://127.0.0.1:{port}{path}", l2_path);
    const std::string luld = c.feed == Feed::luld ? fill(c.url, luld_path)
                                                  : fill("ws://127.0.0.1:{port}{path}", luld_path);
    std::string command = std::string(BOOKWATCH_BINARY) +
                          " ABAT --luld-enabled --log-level trace --log-file " +
                          shell_quoted(log_path()) + " --remote " + shell_quoted(remote) +
                          " --luld-ws-url " + shell_quoted(luld);
    if (c.api_key) {
        command += " --api-key " + shell_quoted(*c.api_key);
    }
    // The shell says when the viewer has ended, and with what status.
    command += "; echo EXIT=$?; exec sleep 600";
    testing::TmuxOptions options;
    options.env = {{"HOME", home_.path().string()},
                   {"TERM", "xterm-256color"},
                   {"LANG", "C.UTF-8"},
                   {"SPDLOG_LEVEL", "trace"}};
    TmuxSession viewer(command, options);

    if (c.shown.starts_with("Error: ")) {
        const std::string option = c.feed == Feed::l2 ? "--remote" : "--luld-ws-url";
        EXPECT_TRUE(viewer.wait_for_text("EXIT=1")) << viewer.screen();
        const std::string screen = viewer.screen();
        EXPECT_THAT(screen, HasSubstr(replaced(c.shown, "{option}", option)));
        for (const std::string& secret : c.secrets) {
            EXPECT_THAT(screen, Not(HasSubstr(secret)));
        }
        EXPECT_FALSE(std::filesystem::exists(log_path()));
        return;
    }
    const bool both_tried = wait_for_file(
        log_path(),
        [](const std::string& log) {
            return log.find("L2 WS connect failed") != std::string::npos &&
                   log.find("LULD WS connect failed") != std::string::npos;
        },
        15s);
    viewer.send_keys({"q"});
    EXPECT_TRUE(viewer.wait_for_text("EXIT=0")) << viewer.screen();
    const std::string log = read_file(log_path());
    ASSERT_TRUE(both_tried) << log << viewer.screen();
    for (const std::string& secret : c.secrets) {
        EXPECT_THAT(log, Not(HasSubstr(secret)));
    }
    EXPECT_THAT(log, HasSubstr(fill(c.shown, c.feed == Feed::l2 ? l2_path : luld_path)));
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.feed == Feed::l2 ? "L2_" : "Luld_";
    for (const char c : info.param.name) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else if (name.back() != '_') {
            name += '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryWayAUrlCanFail, SecretsEndToEnd, ::testing::ValuesIn(CASES),
                         case_name);

}  // namespace
}  // namespace bookwatch
