#include "bench_relay.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include "apps/bookwatch-sim/market_model.hpp"
#include "apps/bookwatch-sim/relay_session.hpp"
#include "apps/bookwatch-sim/sim_wire.hpp"
#include "apps/bookwatch-sim/symbol_profile.hpp"
#include "base/steady_time.hpp"
#include "ws_text_frame.hpp"

namespace bookwatch::e2e {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = BenchRelay::Clock;

constexpr const char* MARKER_VENUE = "NSDQ";
// At max the churn goes out in writes of whole rounds, at least this large.
constexpr std::size_t MAX_RATE_BATCH_BYTES = 16 * 1024;

std::string marker_text(const RelayBook& book, std::uint32_t index, DepthOperation operation) {
    return relay_text(DepthUpdate{book.marker_position, operation, Side::Bid,
                                  tick_price(book.marker_ticks), marker_size(index), MARKER_VENUE});
}

std::int64_t to_ns(SteadyTime t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

struct BenchRelay::Impl {
    RelayBook book;
    std::vector<std::string> opening;  // the answer to a subscribe
    std::vector<std::string> churn;    // one round of size churn
    std::string churn_batch;           // whole rounds of it, framed, for max
    std::uint64_t churn_batch_messages = 0;
    asio::io_context io;  // never run: every operation is synchronous
    tcp::acceptor acceptor{io};
    std::atomic<bool> stopping{false};
    std::thread accepting;

    std::mutex mutex;  // guards the members below
    RelayLoad load;
    std::vector<std::thread> connections;
    std::set<int> open_sockets;

    std::atomic<std::uint64_t> messages{0};
    // Marker index -> nanoseconds of the steady clock, 0 while unsent.
    std::array<std::atomic<std::int64_t>, MARKER_LIMIT> marker_times{};

    void accept_loop();
    void serve(tcp::socket socket);
    void serve_l2(websocket::stream<tcp::socket>& ws, RelayLoad load);
};

namespace {

// Ends a connection whose thread may be blocked in a read or a write.
void shut_down(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

void BenchRelay::Impl::accept_loop() {
    while (!stopping.load()) {
        pollfd wait{acceptor.native_handle(), POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) {
            continue;
        }
        boost::system::error_code ec;
        tcp::socket socket = acceptor.accept(ec);
        if (ec) {
            continue;
        }
        const std::lock_guard lock(mutex);
        open_sockets.insert(socket.native_handle());
        connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
}

namespace {

// Forgets a socket before it is closed, so the shutdown at the end never
// meets its descriptor reused.
struct Forget {
    BenchRelay::Impl& impl;
    int fd;
    ~Forget() {
        const std::lock_guard lock(impl.mutex);
        impl.open_sockets.erase(fd);
    }
};

}  // namespace

void BenchRelay::Impl::serve(tcp::socket socket) {
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);  // markers leave at once, never held by Nagle
    websocket::stream<tcp::socket> ws(std::move(socket));
    const Forget forget{*this, ws.next_layer().native_handle()};
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(ws.next_layer(), buffer, request, ec);
    if (ec) {
        return;
    }
    ws.auto_fragment(false);
    ws.accept(request, ec);
    if (ec) {
        return;
    }
    const std::string_view target = request.target();
    if (target.substr(0, target.find('?')) == "/api/ws/l2") {
        RelayLoad now_load;
        {
            const std::lock_guard lock(mutex);
            now_load = load;
        }
        serve_l2(ws, now_load);
        return;
    }
    // The LULD endpoint, should a viewer open it: read until it goes.
    while (!ec) {
        buffer.clear();
        ws.read(buffer, ec);
    }
}

void BenchRelay::Impl::serve_l2(websocket::stream<tcp::socket>& ws, RelayLoad load) {
    boost::system::error_code ec;
    beast::flat_buffer buffer;
    // The subscribe: whatever symbol it names, the planned book is served.
    for (;;) {
        ws.read(buffer, ec);
        if (ec) {
            return;
        }
        const auto message = parse_client_message(beast::buffers_to_string(buffer.data()));
        buffer.clear();
        if (std::holds_alternative<SubscribeRequest>(message)) {
            break;
        }
    }
    for (auto& time : marker_times) {
        time.store(0);
    }
    ws.text(true);
    const auto write = [&ws, &ec, this](const std::string& text) {
        ws.write(asio::buffer(text), ec);
        if (!ec) {
            messages.fetch_add(1, std::memory_order_relaxed);
        }
        return !ec;
    };
    for (const std::string& text : opening) {
        if (!write(text)) {
            return;
        }
    }
    if (!write(marker_text(book, 0, DepthOperation::Insert))) {
        return;
    }
    const SteadyTime start = Clock::now();
    std::uint32_t next_marker = 1;
    SteadyTime marker_due = start + MARKER_PERIOD;
    std::uint64_t sent_churn = 0;
    const auto churn_due = [&](std::uint64_t n) {
        return start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(n) / *load.rate));
    };
    // Sends the marker when due; false once the connection has failed.
    const auto marker_if_due = [&](SteadyTime now) {
        if (!load.markers || now < marker_due || next_marker >= MARKER_LIMIT) {
            return true;
        }
        if (!write(marker_text(book, next_marker, DepthOperation::Update))) {
            return false;
        }
        marker_times[next_marker].store(to_ns(Clock::now()));
        ++next_marker;
        // Late markers are not made up for: the next one is due on the grid.
        while (marker_due <= now) {
            marker_due += MARKER_PERIOD;
        }
        return true;
    };
    while (!stopping.load(std::memory_order_relaxed)) {
        if (!load.rate) {
            // As fast as the client reads: the socket's buffers set the pace.
            // The batch goes under Beast, between whole frames of its own.
            asio::write(ws.next_layer(), asio::buffer(churn_batch), ec);
            if (ec) {
                return;
            }
            messages.fetch_add(churn_batch_messages, std::memory_order_relaxed);
            if (!marker_if_due(Clock::now())) {
                return;
            }
            continue;
        }
        SteadyTime now = Clock::now();
        if (!marker_if_due(now)) {
            return;
        }
        if (*load.rate > 0) {
            while (churn_due(sent_churn) <= now) {
                if (!write(churn[sent_churn % churn.size()])) {
                    return;
                }
                ++sent_churn;
            }
        }
        SteadyTime wake = load.markers ? marker_due : now + std::chrono::milliseconds(100);
        if (*load.rate > 0) {
            wake = std::min(wake, churn_due(sent_churn));
        }
        std::this_thread::sleep_until(wake);
    }
}

BenchRelay::BenchRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<BenchRelay> BenchRelay::start(const RelayBook& book) {
    auto impl = std::make_unique<Impl>();
    impl->book = book;
    RelaySession session;
    session.config.seed = book.seed;
    const auto opening = subscribe_symbol(session, book.symbol);
    if (!opening) {
        return nullptr;
    }
    for (const SimMessage& message : *opening) {
        impl->opening.push_back(relay_text(message));
    }
    for (const DepthUpdate& update : size_churn(session.markets.front())) {
        impl->churn.push_back(relay_text(update));
    }
    while (impl->churn_batch.size() < MAX_RATE_BATCH_BYTES) {
        for (const std::string& text : impl->churn) {
            impl->churn_batch += text_frame(text);
            ++impl->churn_batch_messages;
        }
    }
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        impl->acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        std::fprintf(stderr, "e2e relay: cannot listen: %s\n", ec.message().c_str());
        return nullptr;
    }
    Impl* raw = impl.get();
    impl->accepting = std::thread([raw] { raw->accept_loop(); });
    return std::unique_ptr<BenchRelay>(new BenchRelay(std::move(impl)));
}

BenchRelay::~BenchRelay() {
    impl_->stopping.store(true);
    impl_->accepting.join();
    std::vector<std::thread> connections;
    {
        const std::lock_guard lock(impl_->mutex);
        for (const int fd : impl_->open_sockets) {
            shut_down(fd);
        }
        connections = std::move(impl_->connections);
    }
    for (std::thread& connection : connections) {
        connection.join();
    }
}

std::uint16_t BenchRelay::port() const {
    return impl_->acceptor.local_endpoint().port();
}

void BenchRelay::set_load(RelayLoad load) {
    const std::lock_guard lock(impl_->mutex);
    impl_->load = load;
}

std::uint64_t BenchRelay::messages_written() const {
    return impl_->messages.load();
}

std::optional<SteadyTime> BenchRelay::marker_sent(std::uint32_t index) const {
    if (index >= MARKER_LIMIT) {
        return std::nullopt;
    }
    const std::int64_t ns = impl_->marker_times[index].load();
    if (ns == 0) {
        return std::nullopt;
    }
    return SteadyTime(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

}  // namespace bookwatch::e2e
