#include "support/ws_test_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace bookwatch::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The longest our closing handshake waits for the client's close frame.
constexpr std::chrono::seconds CLOSE_TIMEOUT{5};
// How long the destructor lets the scripts end by themselves before it
// stops the thread with whatever still waits.
constexpr std::chrono::seconds SHUTDOWN_GRACE{2};
// Breather after a failed accept (e.g. out of descriptors), so the loop does not spin.
constexpr std::chrono::milliseconds ACCEPT_RETRY{10};

[[noreturn]] void throw_stopping() {
    throw boost::system::system_error(asio::error::operation_aborted, "test server stopping");
}

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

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
    asio::awaitable<bool> wait_until(std::function<bool()> ready, Clock::time_point deadline);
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
    asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor);
    void start_session(tcp::socket socket);
    void shut_down();

    // Runs `work` on the server thread and returns when it has run.
    template <typename Work>
    void run_on_server(Work&& work);

    const Script script_;
    const WsTestServerOptions options_;
    std::optional<asio::ssl::context> ssl_;
    std::atomic<bool> answer_handshakes_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t version_ = 0;
    Observed observed_;

    bool stopping_ = false;
    // Timers of the coroutines inside wait_until(); declared before the
    // context so that frames the context destroys can still unregister.
    std::set<asio::steady_timer*> waiters_;

    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::shared_ptr<tcp::acceptor> acceptor_;
    std::vector<std::weak_ptr<ServerConnection::Core>> connections_;
    std::uint16_t port_ = 0;
    std::promise<void> finished_;
    std::thread thread_;
};

// ---------------------------------------------------------------------------
// One accepted TCP connection: handshake, then (for a WebSocket) the reader
// and the script.

class ServerConnection::Core {
public:
    explicit Core(WsTestServer::Impl& server) : server_(server) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    virtual ~Core() = default;

    virtual asio::awaitable<void> write(std::string data, bool text) = 0;
    virtual asio::awaitable<void> ping(std::string payload) = 0;
    virtual asio::awaitable<void> close(std::uint16_t code, std::string reason) = 0;
    virtual void close_socket() = 0;

    // Counts the connection as ended, once.
    void mark_closed() {
        if (closed_) {
            return;
        }
        closed_ = true;
        const std::optional<std::size_t> index =
            websocket_ ? std::optional<std::size_t>(index_) : std::nullopt;
        server_.update([&](auto& observed) {
            --observed.open;
            if (index) {
                observed.logs[*index].open = false;
            }
        });
        server_.wake_waiters();
    }

    void abort() {
        close_socket();
        mark_closed();
    }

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

namespace {

template <typename Stream>
class Session : public ServerConnection::Core {
public:
    template <typename... Args>
    Session(WsTestServer::Impl& server, Args&&... args)
        : Core(server), ws_(std::forward<Args>(args)...) {}

    static asio::awaitable<void> serve(std::shared_ptr<Session> self) {
        auto& session = *self;
        auto& server = session.server_;
        http::request<http::string_body> request;
        try {
            if (server.opening_delay() > std::chrono::milliseconds::zero()) {
                co_await server.wait_until([] { return false; },
                                           Clock::now() + server.opening_delay());
            }
            if constexpr (std::is_same_v<Stream, TlsStream>) {
                co_await session.ws_.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                                  asio::use_awaitable);
            }
            beast::flat_buffer buffer;
            co_await http::async_read(session.ws_.next_layer(), buffer, request,
                                      asio::use_awaitable);
        } catch (const std::exception&) {
            // A client that left, or failed TLS, before sending a request.
            session.abort();
            co_return;
        }
        session.target_ = std::string(request.target());
        server.update([&](auto& observed) { observed.targets.push_back(session.target_); });

        if (!server.answering_handshakes()) {
            co_await session.wait_for_client_to_leave(session.ws_.next_layer());
            co_return;
        }
        if (!websocket::is_upgrade(request)) {
            co_await session.refuse(request, http::status::bad_request);
            co_return;
        }
        if (!server.target_allowed(session.target_)) {
            co_await session.refuse(request, http::status::forbidden);
            co_return;
        }

        // The index exists before the client can see the 101, so a test
        // that saw its handshake succeed finds the connection's log.
        server.update([&](auto& observed) {
            session.index_ = observed.logs.size();
            observed.logs.emplace_back().target = session.target_;
        });
        session.websocket_ = true;
        session.never_read_ = server.never_read(session.index_);
        session.ignore_close_ = server.ignore_close(session.index_);
        session.ws_.set_option(
            websocket::stream_base::timeout{CLOSE_TIMEOUT, websocket::stream_base::none(), false});
        session.ws_.control_callback(
            [&session](websocket::frame_type kind, beast::string_view payload) {
                session.record_control(kind, std::string(payload));
            });
        const auto [accept_error] =
            co_await session.ws_.async_accept(request, asio::as_tuple(asio::use_awaitable));
        if (accept_error) {
            session.ended_ = WsMessage{WsMessage::Kind::error, accept_error.message()};
            session.abort();
            co_return;
        }
        if (session.ignore_close_) {
            asio::co_spawn(session.ws_.get_executor(), raw_read_loop(self), asio::detached);
        } else if (!session.never_read_) {
            asio::co_spawn(session.ws_.get_executor(), read_loop(self), asio::detached);
        }

        ServerConnection connection(session);
        std::string failure;
        try {
            co_await server.script()(connection);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "unknown exception";
        }
        if (!failure.empty() && !server.stopping()) {
            server.update(
                [&](auto& observed) { observed.logs[session.index_].script_error = failure; });
        }
        if (session.never_read_) {
            // No reader holds this connection open after its script: hold it
            // here until drop_all() or the server's end.
            try {
                co_await server.wait_until([&session] { return session.closed_; },
                                           Clock::time_point::max());
            } catch (const std::exception&) {
            }
        }
    }

    asio::awaitable<void> write(std::string data, bool text) override {
        ws_.text(text);
        co_await ws_.async_write(asio::buffer(data), asio::use_awaitable);
    }

    asio::awaitable<void> ping(std::string payload) override {
        co_await ws_.async_ping(websocket::ping_data(payload.data(), payload.size()),
                                asio::use_awaitable);
    }

    asio::awaitable<void> close(std::uint16_t code, std::string reason) override {
        if (!closed_) {
            // A close reason has room for 123 bytes.
            reason.resize(std::min<std::size_t>(reason.size(), 123));
            websocket::close_reason frame(static_cast<websocket::close_code>(code), reason);
            const auto [error] =
                co_await ws_.async_close(frame, asio::as_tuple(asio::use_awaitable));
            // The reader may end after us, with no more than a cancelled read.
            end(error);
        }
        abort();
    }

    void close_socket() override { beast::get_lowest_layer(ws_).close(); }

private:
    // Records how the connection ended, from the first to know: the reader
    // or our closing handshake. `error` closed (or none, after a closing
    // handshake) means the client's close frame is in ws_.reason().
    void end(beast::error_code error) {
        if (ended_) {
            return;
        }
        if (error && error != websocket::error::closed) {
            ended_ = WsMessage{WsMessage::Kind::error, error.message()};
        } else {
            const websocket::close_reason& reason = ws_.reason();
            ended_ =
                WsMessage{WsMessage::Kind::close, std::string(reason.reason.c_str()), reason.code};
            server_.update([&](auto& observed) {
                auto& log = observed.logs[index_];
                log.close_code = reason.code;
                log.close_reason = ended_->text;
            });
        }
        server_.wake_waiters();
    }

    static asio::awaitable<void> read_loop(std::shared_ptr<Session> self) {
        auto& session = *self;
        auto& server = session.server_;
        beast::flat_buffer buffer;
        for (;;) {
            const auto [error, size] =
                co_await session.ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (error) {
                session.end(error);
                session.abort();
                co_return;
            }
            const bool text = session.ws_.got_text();
            WsMessage message{text ? WsMessage::Kind::text : WsMessage::Kind::binary,
                              beast::buffers_to_string(buffer.data())};
            buffer.consume(buffer.size());
            server.update([&](auto& observed) {
                auto& log = observed.logs[session.index_];
                (text ? log.texts : log.binaries).push_back(message.text);
            });
            session.inbox_.push_back(std::move(message));
            server.wake_waiters();
        }
    }

    // Reads the client's frames below the WebSocket layer, so that nothing
    // answers them (ignore_close).
    static asio::awaitable<void> raw_read_loop(std::shared_ptr<Session> self) {
        auto& session = *self;
        std::string received;
        std::array<char, 4096> chunk;
        for (;;) {
            const auto [error, size] = co_await session.ws_.next_layer().async_read_some(
                asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
            if (error) {
                session.abort();
                co_return;
            }
            received.append(chunk.data(), size);
            while (auto frame = take_client_frame(received)) {
                session.record_raw(frame->first, std::move(frame->second));
            }
        }
    }

    // The first whole frame in `bytes` (opcode, unmasked payload), taken out
    // of it; nullopt while it is incomplete. Client frames are always masked.
    static std::optional<std::pair<int, std::string>> take_client_frame(std::string& bytes) {
        const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        if (bytes.size() < 2) {
            return std::nullopt;
        }
        std::size_t header = 2;
        std::uint64_t length = byte(1) & 0x7f;
        const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (bytes.size() < header + extra + 4) {
            return std::nullopt;
        }
        if (extra > 0) {
            length = 0;
            for (std::size_t i = 0; i < extra; ++i) {
                length = (length << 8) | byte(header + i);
            }
            header += extra;
        }
        const std::size_t mask_at = header;
        header += 4;
        if (bytes.size() < header + length) {
            return std::nullopt;
        }
        std::string payload = bytes.substr(header, length);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<char>(payload[i] ^ bytes[mask_at + i % 4]);
        }
        const int opcode = byte(0) & 0x0f;
        bytes.erase(0, header + length);
        return std::pair{opcode, std::move(payload)};
    }

    void record_raw(int opcode, std::string payload) {
        switch (opcode) {
            case 0x1:
            case 0x2: {
                const bool text = opcode == 0x1;
                server_.update([&](auto& observed) {
                    auto& log = observed.logs[index_];
                    (text ? log.texts : log.binaries).push_back(payload);
                });
                inbox_.push_back(WsMessage{text ? WsMessage::Kind::text : WsMessage::Kind::binary,
                                           std::move(payload)});
                break;
            }
            case 0x8: {
                const std::uint16_t code =
                    payload.size() >= 2
                        ? static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                     static_cast<unsigned char>(payload[1]))
                        : 0;
                std::string reason = payload.size() > 2 ? payload.substr(2) : std::string();
                server_.update([&](auto& observed) {
                    auto& log = observed.logs[index_];
                    log.close_code = code;
                    log.close_reason = reason;
                });
                if (!ended_) {
                    ended_ = WsMessage{WsMessage::Kind::close, std::move(reason), code};
                }
                break;
            }
            case 0x9:
                record_control(websocket::frame_type::ping, std::move(payload));
                return;
            case 0xA:
                record_control(websocket::frame_type::pong, std::move(payload));
                return;
            default:
                break;
        }
        server_.wake_waiters();
    }

    void record_control(websocket::frame_type kind, std::string payload) {
        if (kind == websocket::frame_type::close) {
            return;  // the read that ends with it records it
        }
        const bool pong = kind == websocket::frame_type::pong;
        (pong ? pongs_ : pings_).push_back(payload);
        server_.update([&](auto& observed) {
            auto& log = observed.logs[index_];
            (pong ? log.pongs : log.pings).push_back(std::move(payload));
        });
        server_.wake_waiters();
    }

    // Holds the connection, reading and discarding, until the client closes it.
    template <typename Layer>
    asio::awaitable<void> wait_for_client_to_leave(Layer& layer) {
        std::array<char, 512> scratch;
        for (;;) {
            const auto [error, size] = co_await layer.async_read_some(
                asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
            if (error) {
                break;
            }
        }
        abort();
    }

    asio::awaitable<void> refuse(const http::request<http::string_body>& request,
                                 http::status status) {
        http::response<http::string_body> response{status, request.version()};
        response.set(http::field::content_type, "text/plain");
        response.keep_alive(false);
        response.body() = "refused by the test server\n";
        response.prepare_payload();
        const auto [error, size] = co_await http::async_write(ws_.next_layer(), response,
                                                              asio::as_tuple(asio::use_awaitable));
        if (error) {
            abort();
            co_return;
        }
        // Closing our side only once the client has closed its own keeps the
        // kernel from resetting the connection under the response.
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_send, ignored);
        co_await wait_for_client_to_leave(beast::get_lowest_layer(ws_));
    }

    websocket::stream<Stream> ws_;
};

}  // namespace

// ---------------------------------------------------------------------------

WsTestServer::Impl::Impl(Script script, WsTestServerOptions options)
    : script_(std::move(script)),
      options_(std::move(options)),
      answer_handshakes_(options_.answer_handshakes) {
    if (!script_) {
        throw std::invalid_argument("WsTestServer: no script");
    }
    if (options_.tls) {
        ssl_.emplace(asio::ssl::context::tls_server);
        ssl_->use_certificate_chain_file(options_.tls->server_pem().string());
        ssl_->use_private_key_file(options_.tls->server_key().string(), asio::ssl::context::pem);
    }
    work_.emplace(io_.get_executor());
    port_ = listen(0);
    thread_ = std::thread([this] {
        for (;;) {
            try {
                io_.run();
                break;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "WsTestServer: a handler threw: %s\n", error.what());
            }
        }
        finished_.set_value();
    });
}

WsTestServer::Impl::~Impl() {
    auto finished = finished_.get_future();
    asio::post(io_, [this] { shut_down(); });
    if (finished.wait_for(SHUTDOWN_GRACE) != std::future_status::ready) {
        // Something waits where shut_down() cannot reach it (a timer of the
        // script's own, say): stop the thread; destroying the context below
        // destroys what still waits.
        io_.stop();
    }
    thread_.join();
    connections_.clear();
    acceptor_.reset();
    work_.reset();
}

void WsTestServer::Impl::shut_down() {
    stopping_ = true;
    if (acceptor_) {
        beast::error_code ignored;
        acceptor_->close(ignored);
        acceptor_.reset();
    }
    for (const auto& weak : connections_) {
        if (const auto connection = weak.lock()) {
            connection->abort();
        }
    }
    connections_.clear();
    wake_waiters();
    work_.reset();
}

std::uint16_t WsTestServer::Impl::listen(std::uint16_t port) {
    auto acceptor = std::make_shared<tcp::acceptor>(io_);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor->open(endpoint.protocol());
    // Binding the port again after stop_listening() while the connections it
    // accepted are still open (or in TIME_WAIT) needs this.
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen(asio::socket_base::max_listen_connections);
    acceptor_ = acceptor;
    asio::co_spawn(io_, accept_loop(std::move(acceptor)), asio::detached);
    return acceptor_->local_endpoint().port();
}

asio::awaitable<void> WsTestServer::Impl::accept_loop(std::shared_ptr<tcp::acceptor> acceptor) {
    for (;;) {
        auto [error, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        if (stopping_ || !acceptor->is_open() || error == asio::error::operation_aborted) {
            co_return;
        }
        if (error) {
            asio::steady_timer breather(io_, ACCEPT_RETRY);
            co_await breather.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        start_session(std::move(socket));
    }
}

void WsTestServer::Impl::start_session(tcp::socket socket) {
    update([](auto& observed) {
        ++observed.accepted;
        ++observed.open;
    });
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    if (ssl_) {
        auto session = std::make_shared<Session<TlsStream>>(*this, std::move(socket), *ssl_);
        connections_.push_back(session);
        asio::co_spawn(io_, Session<TlsStream>::serve(std::move(session)), asio::detached);
    } else {
        auto session = std::make_shared<Session<PlainStream>>(*this, std::move(socket));
        connections_.push_back(session);
        asio::co_spawn(io_, Session<PlainStream>::serve(std::move(session)), asio::detached);
    }
}

template <typename Work>
void WsTestServer::Impl::run_on_server(Work&& work) {
    if (io_.get_executor().running_in_this_thread()) {
        work();
        return;
    }
    std::packaged_task<void()> task(std::forward<Work>(work));
    auto done = task.get_future();
    asio::post(io_, [&task] { task(); });
    done.get();
}

void WsTestServer::Impl::stop_listening() {
    run_on_server([this] {
        if (acceptor_) {
            beast::error_code ignored;
            acceptor_->close(ignored);
            acceptor_.reset();
        }
    });
}

void WsTestServer::Impl::start_listening() {
    run_on_server([this] {
        if (!acceptor_ && !stopping_) {
            listen(port_);
        }
    });
}

void WsTestServer::Impl::drop_all() {
    run_on_server([this] {
        for (const auto& weak : connections_) {
            if (const auto connection = weak.lock()) {
                connection->abort();
            }
        }
    });
}

asio::awaitable<bool> WsTestServer::Impl::wait_until(std::function<bool()> ready,
                                                     Clock::time_point deadline) {
    struct Registration {
        std::set<asio::steady_timer*>& waiters;
        asio::steady_timer* timer;
        ~Registration() { waiters.erase(timer); }
    };
    for (;;) {
        if (stopping_) {
            throw_stopping();
        }
        if (ready()) {
            co_return true;
        }
        if (Clock::now() >= deadline) {
            co_return false;
        }
        asio::steady_timer timer(io_, deadline);
        waiters_.insert(&timer);
        const Registration registration{waiters_, &timer};
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

void WsTestServer::Impl::wake_waiters() {
    for (auto* timer : waiters_) {
        timer->cancel();
    }
}

bool WsTestServer::Impl::wait_for(const std::function<bool()>& condition,
                                  std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto seen = version_;
        lock.unlock();
        // Unlocked: the condition may call the accessors, which lock.
        if (condition()) {
            return true;
        }
        lock.lock();
        if (!changed_.wait_until(lock, deadline, [&] { return version_ != seen; })) {
            lock.unlock();
            return condition();
        }
    }
}

// ---------------------------------------------------------------------------
// ServerConnection

std::size_t ServerConnection::index() const {
    return core_->index_;
}

const std::string& ServerConnection::target() const {
    return core_->target_;
}

asio::awaitable<WsMessage> ServerConnection::receive(std::chrono::milliseconds timeout) {
    auto& core = *core_;
    auto& server = core.server_;
    if (core.never_read_) {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_return WsMessage{WsMessage::Kind::error, "this connection is never read (never_read)"};
    }
    co_await server.wait_until([&core] { return !core.inbox_.empty() || core.ended_.has_value(); },
                               Clock::now() + timeout);
    if (!core.inbox_.empty()) {
        WsMessage message = std::move(core.inbox_.front());
        core.inbox_.pop_front();
        co_return message;
    }
    if (core.ended_) {
        // A script that keeps asking an ended connection still lets the
        // server thread run (and the destructor end it).
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        if (server.stopping()) {
            throw_stopping();
        }
        co_return *core.ended_;
    }
    co_return WsMessage{WsMessage::Kind::timeout,
                        "nothing received within " + std::to_string(timeout.count()) + " ms"};
}

asio::awaitable<void> ServerConnection::send_text(std::string text) {
    if (core_->server_.stopping()) {
        throw_stopping();
    }
    co_await core_->write(std::move(text), true);
}

asio::awaitable<void> ServerConnection::send_binary(std::string data) {
    if (core_->server_.stopping()) {
        throw_stopping();
    }
    co_await core_->write(std::move(data), false);
}

asio::awaitable<void> ServerConnection::send_ping(std::string payload) {
    if (core_->server_.stopping()) {
        throw_stopping();
    }
    if (payload.size() > 125) {
        throw std::invalid_argument("a ping payload has room for 125 bytes");
    }
    co_await core_->ping(std::move(payload));
}

asio::awaitable<bool> ServerConnection::wait_for_pong(std::string payload,
                                                      std::chrono::milliseconds timeout) {
    auto& core = *core_;
    co_await core.server_.wait_until(
        [&] { return contains(core.pongs_, payload) || core.ended_ || core.closed_; },
        Clock::now() + timeout);
    co_return contains(core.pongs_, payload);
}

std::vector<std::string> ServerConnection::pongs() const {
    return core_->pongs_;
}

std::vector<std::string> ServerConnection::pings() const {
    return core_->pings_;
}

asio::awaitable<void> ServerConnection::close(std::uint16_t code, std::string reason) {
    if (core_->server_.stopping()) {
        throw_stopping();
    }
    co_await core_->close(code, std::move(reason));
}

void ServerConnection::drop() {
    core_->abort();
}

asio::awaitable<void> ServerConnection::pause(std::chrono::milliseconds duration) {
    co_await core_->server_.wait_until([] { return false; }, Clock::now() + duration);
}

bool ServerConnection::is_open() const {
    return !core_->closed_;
}

// ---------------------------------------------------------------------------
// WsTestServer

WsTestServer::WsTestServer(Script script, WsTestServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(script), std::move(options))) {}

WsTestServer::~WsTestServer() = default;

std::uint16_t WsTestServer::port() const {
    return impl_->port();
}

bool WsTestServer::uses_tls() const {
    return impl_->uses_tls();
}

std::string WsTestServer::url(std::string_view path) const {
    return (uses_tls() ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port()) +
           std::string(path);
}

void WsTestServer::stop_listening() {
    impl_->stop_listening();
}

void WsTestServer::start_listening() {
    impl_->start_listening();
}

void WsTestServer::set_answer_handshakes(bool answer) {
    impl_->set_answer_handshakes(answer);
}

void WsTestServer::drop_all() {
    impl_->drop_all();
}

std::size_t WsTestServer::connections_accepted() const {
    return impl_->read([](const auto& observed) { return observed.accepted; });
}

std::size_t WsTestServer::websocket_connections() const {
    return impl_->read([](const auto& observed) { return observed.logs.size(); });
}

std::size_t WsTestServer::connections_open() const {
    return impl_->read([](const auto& observed) { return observed.open; });
}

std::vector<std::string> WsTestServer::targets() const {
    return impl_->read([](const auto& observed) { return observed.targets; });
}

std::vector<std::string> WsTestServer::texts(std::size_t index) const {
    return impl_->read([index](const auto& observed) {
        return index < observed.logs.size() ? observed.logs[index].texts
                                            : std::vector<std::string>{};
    });
}

std::optional<ConnectionLog> WsTestServer::connection_log(std::size_t index) const {
    return impl_->read([index](const auto& observed) {
        return index < observed.logs.size() ? std::optional<ConnectionLog>(observed.logs[index])
                                            : std::nullopt;
    });
}

bool WsTestServer::wait_for(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout) const {
    return impl_->wait_for(condition, timeout);
}

bool WsTestServer::wait_for_connections(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
    return wait_for([&] { return connections_accepted() >= count; }, timeout);
}

bool WsTestServer::wait_for_websockets(std::size_t count, std::chrono::milliseconds timeout) const {
    return wait_for([&] { return websocket_connections() >= count; }, timeout);
}

bool WsTestServer::wait_for_open(std::size_t count, std::chrono::milliseconds timeout) const {
    return wait_for([&] { return connections_open() == count; }, timeout);
}

bool WsTestServer::wait_for_text(std::size_t index, std::size_t count,
                                 std::chrono::milliseconds timeout) const {
    return wait_for([&] { return texts(index).size() >= count; }, timeout);
}

// ---------------------------------------------------------------------------

std::string_view to_string(WsMessage::Kind kind) {
    switch (kind) {
        case WsMessage::Kind::text:
            return "text";
        case WsMessage::Kind::binary:
            return "binary";
        case WsMessage::Kind::close:
            return "close";
        case WsMessage::Kind::error:
            return "error";
        case WsMessage::Kind::timeout:
            return "timeout";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& out, const WsMessage& message) {
    out << to_string(message.kind) << " \"" << message.text << '"';
    if (message.kind == WsMessage::Kind::close) {
        out << " code " << message.close_code;
    }
    return out;
}

}  // namespace bookwatch::testing
