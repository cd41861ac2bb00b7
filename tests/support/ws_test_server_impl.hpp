// The insides of WsTestServer: the server and what every connection shares,
// whatever its stream. Only the server's own translation units include it:
// ws_test_server.cpp (no Beast) and the session files
// (ws_test_server_session.hpp and what includes it).
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/steady_time.hpp"
#include "support/ws_test_server.hpp"

namespace bookwatch::testing {

namespace detail {

using Clock = std::chrono::steady_clock;

struct ClientFrame {
    int opcode = 0;
    std::string payload;  // unmasked
    std::uint32_t mask = 0;
};

// The first whole frame in `bytes`, taken out of it; nullopt while it is
// incomplete. Client frames are always masked.
std::optional<ClientFrame> take_client_frame(std::string& bytes);

}  // namespace detail

// ---------------------------------------------------------------------------
// The server: everything but the observed state belongs to the server thread.

class WsTestServer::Impl {
public:
    Impl(Script script, WsTestServerOptions options);
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl();

    std::uint16_t port() const { return port_; }
    bool uses_tls() const { return ssl_.has_value(); }

    void stop_listening();
    void start_listening();
    void set_answer_handshakes(bool answer) { answer_handshakes_ = answer; }
    void drop_all();

    // -- Server thread --

    boost::asio::io_context& io() { return io_; }
    bool stopping() const { return stopping_; }
    bool answering_handshakes() const { return answer_handshakes_; }
    bool target_allowed(const std::string& target) const {
        return !options_.accept_target || options_.accept_target(target);
    }
    bool never_read(std::size_t index) const {
        return options_.never_read && options_.never_read(index);
    }
    bool ignore_close(std::size_t index) const {
        return options_.ignore_close && options_.ignore_close(index);
    }
    std::chrono::milliseconds opening_delay() const { return options_.opening_delay; }
    const Script& script() const { return script_; }

    // Waits until `ready` holds (true) or `deadline` passes (false); wakes
    // whenever a connection observes something. Throws when the server stops.
    boost::asio::awaitable<bool> wait_until(std::function<bool()> ready, SteadyTime deadline);
    void wake_waiters();

    // -- Observed state, shared with the test thread --

    struct Observed {
        std::size_t accepted = 0;
        std::size_t open = 0;
        std::vector<std::string> targets;
        std::vector<ConnectionLog> logs;
    };

    template <typename Change>
    void update(Change&& change) {
        {
            std::lock_guard lock(mutex_);
            change(observed_);
            ++version_;
        }
        changed_.notify_all();
    }

    template <typename Read>
    auto read(Read&& reader) const {
        std::lock_guard lock(mutex_);
        return reader(observed_);
    }

    bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

private:
    std::uint16_t listen(std::uint16_t port);
    boost::asio::awaitable<void> accept_loop(
        std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor);
    void start_session(boost::asio::ip::tcp::socket socket);
    void shut_down();

    // Runs `work` on the server thread and returns when it has run.
    template <typename Work>
    void run_on_server(Work&& work);

    const Script script_;
    const WsTestServerOptions options_;
    std::optional<boost::asio::ssl::context> ssl_;
    std::atomic<bool> answer_handshakes_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t version_ = 0;
    Observed observed_;

    bool stopping_ = false;
    // Timers of the coroutines inside wait_until(); declared before the
    // context so that frames the context destroys can still unregister.
    std::set<boost::asio::steady_timer*> waiters_;

    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::vector<std::weak_ptr<ServerConnection::Core>> connections_;
    std::uint16_t port_ = 0;
    std::promise<void> finished_;
    std::thread thread_;
};

// ---------------------------------------------------------------------------
// One accepted TCP connection, as the script and the server see it. A session
// of its stream's kind (ws_test_server_session.hpp) does the handshake, the
// reading and the writing.

class ServerConnection::Core {
public:
    explicit Core(WsTestServer::Impl& server) : server_(server) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    virtual ~Core() = default;

    virtual boost::asio::awaitable<void> write(std::string data, bool text) = 0;
    virtual boost::asio::awaitable<void> ping(std::string payload) = 0;
    virtual boost::asio::awaitable<void> close(std::uint16_t code, std::string reason) = 0;
    // A close frame written below the WebSocket layer, which knows nothing of it.
    virtual boost::asio::awaitable<void> write_close_frame(std::uint16_t code) = 0;
    virtual void close_socket() = 0;

    // Counts the connection as ended, once.
    void mark_closed();
    void abort() {
        close_socket();
        mark_closed();
    }

    // A ping or a pong from the client.
    void record_control(bool pong, std::string payload);
    // A frame read below the WebSocket layer (ignore_close): texts, binaries,
    // the close frame, pings and pongs are recorded as the reader would.
    void record_raw(int opcode, std::string payload);

    WsTestServer::Impl& server_;
    std::size_t index_ = 0;
    std::string target_;
    bool websocket_ = false;
    bool never_read_ = false;
    bool ignore_close_ = false;
    bool closed_ = false;
    std::deque<WsMessage> inbox_;
    // The close or error that ended the reader.
    std::optional<WsMessage> ended_;
    std::vector<std::string> pings_;
    std::vector<std::string> pongs_;
};

namespace detail {

// Starts serving an accepted connection on the server's thread: the TLS
// handshake when there is one, the upgrade request, then the script.
std::shared_ptr<ServerConnection::Core> serve_plain(WsTestServer::Impl& server,
                                                    boost::asio::ip::tcp::socket socket);
std::shared_ptr<ServerConnection::Core> serve_tls(WsTestServer::Impl& server,
                                                  boost::asio::ip::tcp::socket socket,
                                                  boost::asio::ssl::context& ssl);

}  // namespace detail

}  // namespace bookwatch::testing
