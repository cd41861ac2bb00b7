// The server and the script's side of a connection; the sessions, which hold
// Beast, are compiled in ws_test_server_{plain,tls}*.cpp.
#include "support/ws_test_server.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstdio>
#include <ostream>
#include <stdexcept>

#include "base/steady_time.hpp"
#include "support/ws_test_server_impl.hpp"

namespace bookwatch::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using detail::Clock;

// How long the destructor lets the scripts end by themselves before it
// stops the thread with whatever still waits.
constexpr std::chrono::seconds SHUTDOWN_GRACE{2};
// Breather after a failed accept (e.g. out of descriptors), so the loop does not spin.
constexpr std::chrono::milliseconds ACCEPT_RETRY{10};

// Operations on the server's thread throw this once stopping_ is set. It unwinds the script's
// coroutine, so a script that loops on receive() ends instead of waiting again.
[[noreturn]] void throw_stopping() {
    throw boost::system::system_error(asio::error::operation_aborted, "test server stopping");
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// ---------------------------------------------------------------------------
// What every connection does alike, whatever its stream.

void ServerConnection::Core::mark_closed() {
    // The early return lets several paths report the same end: the open count drops once per
    // connection, however often this is called.
    if (closed_) {
        return;
    }
    closed_ = true;
    // A connection that never completed its upgrade has no entry in logs, so index_ means nothing
    // for it and just the count of open connections is lowered.
    const std::optional<std::size_t> index =
        websocket_ ? std::optional<std::size_t>(index_) : std::nullopt;
    server_.update([&](auto& observed) {
        --observed.open;
        if (index) {
            observed.logs[*index].open = false;
        }
    });
    // A script in wait_for_pong() tests closed_ and would otherwise sleep on until its deadline.
    server_.wake_waiters();
}

// The payload is stored twice. The connection's own list serves the script on the server's thread,
// and the log entry serves the test's thread through update() and read(). The first push_back
// copies, so the payload can be moved into the log afterwards.
void ServerConnection::Core::record_control(bool pong, std::string payload) {
    (pong ? pongs_ : pings_).push_back(payload);
    server_.update([&](auto& observed) {
        auto& log = observed.logs[index_];
        (pong ? log.pongs : log.pings).push_back(std::move(payload));
    });
    server_.wake_waiters();
}

// Sorts one frame, already unmasked, by its WebSocket opcode: 1 text, 2 binary, 8 close, 9 ping,
// 10 pong. Data goes to both the log and the inbox that receive() empties, a close goes to the log
// and to ended_, and pings and pongs go to record_control().
void ServerConnection::Core::record_raw(int opcode, std::string payload) {
    switch (opcode) {
        case 0x1:
        case 0x2: {
            const bool text = opcode == 0x1;
            server_.update([&](auto& observed) {
                auto& log = observed.logs[index_];
                (text ? log.texts : log.binaries).push_back(payload);
            });
            inbox_.push_back(WsMessage{text ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                                       std::move(payload)});
            break;
        }
        case 0x8: {
            // The close code is the first two payload bytes, high byte first: 0x03 0xE8 gives
            // 1000. The casts to unsigned char keep a byte above 0x7F from being sign-extended
            // into the result. A close frame without a code yields 0.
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
            // The first end recorded is the one receive() keeps returning; a later close frame
            // still updates the log but does not replace it.
            if (!ended_) {
                ended_ = WsMessage{WsMessage::Kind::Close, std::move(reason), code};
            }
            break;
        }
        case 0x9:
            // Returns rather than breaks, because record_control() has already woken the waiters.
            record_control(false, std::move(payload));
            return;
        case 0xA:
            record_control(true, std::move(payload));
            return;
        default:
            break;
    }
    server_.wake_waiters();
}

// Cuts one complete frame off the front of bytes and unmasks it. With less than a full frame it
// returns nullopt and leaves bytes untouched, so the caller can append what arrives next and try
// again. A masked text of 5 bytes takes 2 + 4 + 5 = 11 bytes: with 10 of them nothing is taken,
// with 12 one byte stays for the next call.
std::optional<detail::ClientFrame> detail::take_client_frame(std::string& bytes) {
    const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    std::size_t header = 2;
    // The top bit of the second byte is the mask flag, not part of the length: 0x85 means a length
    // of 5.
    std::uint64_t length = byte(1) & 0x7f;
    // A 7-bit length of 126 says that the real length follows in 2 bytes, 127 that it follows in
    // 8; smaller values are the length itself.
    const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    // The 4 is the masking key. With a 2-byte length, at least 8 bytes must be there before the
    // length and the key are read.
    if (bytes.size() < header + extra + 4) {
        return std::nullopt;
    }
    if (extra > 0) {
        length = 0;
        // The extended length comes high byte first: 0x01 0x00 gives 256.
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
    ClientFrame frame{.opcode = byte(0) & 0x0f, .payload = bytes.substr(header, length)};
    for (std::size_t i = 0; i < frame.payload.size(); ++i) {
        // Masking is an XOR with the four key bytes in turn, so applying it again restores the
        // text: payload byte 5 uses key byte 1.
        frame.payload[i] = static_cast<char>(frame.payload[i] ^ bytes[mask_at + i % 4]);
    }
    // Packs the key high byte first, so 0x01 0x02 0x03 0x04 is recorded as 0x01020304.
    for (std::size_t i = 0; i < 4; ++i) {
        frame.mask = (frame.mask << 8) | byte(mask_at + i);
    }
    bytes.erase(0, header + length);
    return frame;
}

// ---------------------------------------------------------------------------
// The server

WsTestServer::Impl::Impl(Script script, WsTestServerOptions options)
    : script_(std::move(script)),
      options_(std::move(options)),
      answer_handshakes_(options_.answer_handshakes) {
    // Checked before anything is opened or started, so a missing script fails in the constructor
    // and not on the first connection.
    if (!script_) {
        throw std::invalid_argument("WsTestServer: no script");
    }
    if (options_.tls) {
        ssl_.emplace(asio::ssl::context::tls_server);
        ssl_->use_certificate_chain_file(options_.tls->server_pem().string());
        ssl_->use_private_key_file(options_.tls->server_key().string(), asio::ssl::context::pem);
    }
    // Keeps io_.run() from returning while nothing is pending, for example after stop_listening()
    // with no connection open. shut_down() releases it.
    work_.emplace(io_.get_executor());
    // Listening starts before the thread does: a failure to bind leaves the constructor as an
    // exception with no thread to join, and port_ is set before any handler can run.
    port_ = listen(0);
    thread_ = std::thread([this] {
        // An exception from a handler leaves run() but does not stop the context, so calling run()
        // again carries on with the remaining handlers. The loop ends when run() returns normally,
        // either out of work or stopped.
        for (;;) {
            try {
                io_.run();
                break;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "WsTestServer: a handler threw: %s\n", error.what());
            }
        }
        // Tells the destructor, which waits on this with a time limit that join() does not offer.
        finished_.set_value();
    });
}

WsTestServer::Impl::~Impl() {
    auto finished = finished_.get_future();
    // Posted, because the acceptor, the connections and the waiters belong to the server's thread.
    asio::post(io_, [this] { shut_down(); });
    if (finished.wait_for(SHUTDOWN_GRACE) != std::future_status::ready) {
        // Something waits where shut_down() cannot reach it (a timer of the
        // script's own, say): stop the thread; destroying the context below
        // destroys what still waits.
        io_.stop();
    }
    // Once the thread is joined nothing else touches these members. Clearing them here also covers
    // the case where io_.stop() came before shut_down() had run.
    thread_.join();
    connections_.clear();
    acceptor_.reset();
    work_.reset();
}

// Runs on the server's thread and makes everything pending finish, so that run() can return.
// stopping_ must be set first: the accept loop and the waiting scripts test it when the steps
// below wake them, and a script that found it false would go back to waiting.
void WsTestServer::Impl::shut_down() {
    stopping_ = true;
    if (acceptor_) {
        boost::system::error_code ignored;
        acceptor_->close(ignored);
        acceptor_.reset();
    }
    for (const auto& weak : connections_) {
        // The list holds weak pointers and does not keep a session alive; one that has already
        // ended no longer locks and is skipped.
        if (const auto connection = weak.lock()) {
            connection->abort();
        }
    }
    connections_.clear();
    wake_waiters();
    // With the guard gone, run() returns as soon as the last aborted operation and script have
    // finished.
    work_.reset();
}

// Opens, binds and starts accepting on the loopback address. Port 0 lets the system pick a free
// one, and the return value is the port actually bound, which the constructor keeps for
// start_listening().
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
    // The loop shares ownership of its acceptor, so resetting acceptor_ does not destroy the
    // object under a pending accept. The local pointer is moved from here, which is why the next
    // line reads acceptor_.
    asio::co_spawn(io_, accept_loop(std::move(acceptor)), asio::detached);
    return acceptor_->local_endpoint().port();
}

asio::awaitable<void> WsTestServer::Impl::accept_loop(std::shared_ptr<tcp::acceptor> acceptor) {
    for (;;) {
        auto [error, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        // The loop looks at the acceptor it was given, not at acceptor_, which may already be a
        // new one after stop_listening() and start_listening(). The old loop ends while the new
        // one runs.
        if (stopping_ || !acceptor->is_open() || error == asio::error::operation_aborted) {
            co_return;
        }
        if (error) {
            asio::steady_timer breather(io_, ACCEPT_RETRY);
            co_await breather.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // Scripted frames are small and tests wait on each one.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        start_session(std::move(socket));
    }
}

// Counts the connection before any TLS or WebSocket handshake, so accepted and open include peers
// that never upgrade. mark_closed() takes it off the open count again.
void WsTestServer::Impl::start_session(tcp::socket socket) {
    update([](auto& observed) {
        ++observed.accepted;
        ++observed.open;
    });
    // Drops sessions that have ended, so the list does not grow over a test that reconnects many
    // times.
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    connections_.push_back(ssl_ ? detail::serve_tls(*this, std::move(socket), *ssl_)
                                : detail::serve_plain(*this, std::move(socket)));
}

// Runs work on the server's thread and returns when it is done. A call already on that thread, as
// from a script, runs it directly: posting and then waiting would block the very thread that has
// to do the work.
template <typename Work>
void WsTestServer::Impl::run_on_server(Work&& work) {
    if (io_.get_executor().running_in_this_thread()) {
        work();
        return;
    }
    std::packaged_task<void()> task(std::forward<Work>(work));
    auto done = task.get_future();
    asio::post(io_, [&task] { task(); });
    // Rethrows in the caller what the work threw, which is how a failed bind in start_listening()
    // reaches the test.
    done.get();
}

void WsTestServer::Impl::stop_listening() {
    run_on_server([this] {
        if (acceptor_) {
            boost::system::error_code ignored;
            acceptor_->close(ignored);
            acceptor_.reset();
        }
    });
}

void WsTestServer::Impl::start_listening() {
    run_on_server([this] {
        // Does nothing while already listening, or once shutdown has begun, when a new acceptor
        // would keep run() busy.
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

// Suspends the calling coroutine until ready() holds (true) or the deadline passes (false), and
// throws once the server is stopping. The waiting is done by a timer set to the deadline and
// listed in waiters_. wake_waiters() cancels it early, and the loop then tests everything again.
// Code that changes what a ready() looks at must therefore call wake_waiters().
asio::awaitable<bool> WsTestServer::Impl::wait_until(std::function<bool()> ready,
                                                     SteadyTime deadline) {
    // Takes the timer out of waiters_ however the scope is left, also when a suspended coroutine
    // is destroyed. It is declared after the timer and so destroyed before it, which leaves no
    // dangling pointer in the set.
    struct Registration {
        std::set<asio::steady_timer*>& waiters;
        asio::steady_timer* timer;
        ~Registration() { waiters.erase(timer); }
    };
    for (;;) {
        if (stopping_) {
            throw_stopping();
        }
        // Tested before the deadline, so a condition that already holds succeeds even with a
        // timeout of zero.
        if (ready()) {
            co_return true;
        }
        if (Clock::now() >= deadline) {
            co_return false;
        }
        asio::steady_timer timer(io_, deadline);
        waiters_.insert(&timer);
        const Registration registration{waiters_, &timer};
        // as_tuple turns a cancellation into a value instead of an exception. The value is
        // ignored, since expiry and wake-up are told apart by the checks at the top of the loop.
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

// Runs on the server's thread. cancel() queues the completions and does not resume the coroutines
// here, so waiters_ does not change during the loop.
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
        // Noted before the condition is tested: if the server observes something while the lock is
        // released, version_ no longer equals seen and the wait below returns at once. Taking it
        // afterwards could miss that change and sleep until the deadline.
        const auto seen = version_;
        lock.unlock();
        // Unlocked: the condition may call the accessors, which lock.
        if (condition()) {
            return true;
        }
        lock.lock();
        // False means the deadline passed with version_ unchanged. The condition gets one last
        // look, as it may depend on something the server does not count.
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
        // Goes once through the event loop before answering, so a script that calls receive() in a
        // loop does not keep the server's thread from its other work.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_return WsMessage{WsMessage::Kind::Error, "this connection is never read (never_read)"};
    }
    // The result is not needed: the inbox and ended_, tested next, tell what happened, and if both
    // are empty the time ran out.
    co_await server.wait_until([&core] { return !core.inbox_.empty() || core.ended_.has_value(); },
                               Clock::now() + timeout);
    // The inbox comes before ended_, so messages that arrived ahead of a close are still handed
    // out, in order, before the close is.
    if (!core.inbox_.empty()) {
        WsMessage message = std::move(core.inbox_.front());
        core.inbox_.pop_front();
        co_return message;
    }
    if (core.ended_) {
        // A script that keeps asking an ended connection still lets the
        // server thread run (and the destructor end it).
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        // Asked again because shutdown may have begun while the coroutine was queued.
        if (server.stopping()) {
            throw_stopping();
        }
        co_return *core.ended_;
    }
    co_return WsMessage{WsMessage::Kind::Timeout,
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
    // WebSocket control frames carry at most 125 bytes, the most a 7-bit length can state without
    // the extended forms.
    if (payload.size() > 125) {
        throw std::invalid_argument("a ping payload has room for 125 bytes");
    }
    co_await core_->ping(std::move(payload));
}

asio::awaitable<bool> ServerConnection::wait_for_pong(std::string payload,
                                                      std::chrono::milliseconds timeout) {
    auto& core = *core_;
    // Also wakes when the connection ends, since no pong can follow; without that the script would
    // wait out the whole timeout.
    co_await core.server_.wait_until(
        [&] { return contains(core.pongs_, payload) || core.ended_ || core.closed_; },
        Clock::now() + timeout);
    // Looks at the list again rather than at why the wait ended, so a pong that came just before
    // the connection closed still counts.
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

asio::awaitable<void> ServerConnection::send_close_frame(std::uint16_t code) {
    if (core_->server_.stopping()) {
        throw_stopping();
    }
    co_await core_->write_close_frame(code);
}

void ServerConnection::drop() {
    core_->abort();
}

asio::awaitable<void> ServerConnection::pause(std::chrono::milliseconds duration) {
    // A condition that never holds leaves the deadline as the normal way out. Wake-ups just start
    // another round towards the same deadline, the end of the connection does not cut the pause
    // short, and a stopping server ends it by exception.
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
    // An index without a connection yields an empty list instead of an error, so wait_for_text()
    // can start before the client has connected.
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
    // At least, not exactly: this count never falls, so a client that reconnects quickly cannot
    // make the wait miss its number.
    return wait_for([&] { return connections_accepted() >= count; }, timeout);
}

bool WsTestServer::wait_for_websockets(std::size_t count, std::chrono::milliseconds timeout) const {
    return wait_for([&] { return websocket_connections() >= count; }, timeout);
}

bool WsTestServer::wait_for_open(std::size_t count, std::chrono::milliseconds timeout) const {
    // Equality, because this count goes both ways and tests wait for it to fall as well as to
    // rise.
    return wait_for([&] { return connections_open() == count; }, timeout);
}

bool WsTestServer::wait_for_text(std::size_t index, std::size_t count,
                                 std::chrono::milliseconds timeout) const {
    return wait_for([&] { return texts(index).size() >= count; }, timeout);
}

// ---------------------------------------------------------------------------

std::string_view to_string(WsMessage::Kind kind) {
    // No default label, so compilers that check enum switches can point out a new kind that is not
    // handled here. The return after the switch covers values outside the enum.
    switch (kind) {
        case WsMessage::Kind::Text:
            return "text";
        case WsMessage::Kind::Binary:
            return "binary";
        case WsMessage::Kind::Close:
            return "close";
        case WsMessage::Kind::Error:
            return "error";
        case WsMessage::Kind::Timeout:
            return "timeout";
    }
    return "unknown";
}

// Prints the form used in failure messages, such as close "bye" code 1000; the code is left out
// for the other kinds, where it carries no meaning.
std::ostream& operator<<(std::ostream& out, const WsMessage& message) {
    out << to_string(message.kind) << " \"" << message.text << '"';
    if (message.kind == WsMessage::Kind::Close) {
        out << " code " << message.close_code;
    }
    return out;
}

}  // namespace bookwatch::testing
