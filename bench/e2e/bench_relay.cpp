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

#include "apps/bookwatch-sim/luld_session.hpp"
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
// The market's marker row: a position past every one the market uses.
constexpr std::int32_t MARKET_MARKER_POSITION = BOOK_POSITIONS;
// As the simulator paces its market: whatever is due goes out in batches of
// a fiftieth of a second, and a client more than a second behind is not
// caught up with in a burst.
constexpr std::uint32_t MARKET_BATCHES_PER_SECOND = 50;
constexpr std::chrono::seconds MARKET_MOST_BEHIND{1};
constexpr std::chrono::seconds LULD_TICK{1};

std::string marker_text(std::int32_t position, double price, std::uint32_t index,
                        DepthOperation operation) {
    return relay_text(
        DepthUpdate{position, operation, Side::Bid, price, marker_size(index), MARKER_VENUE});
}

std::int64_t to_ns(SteadyTime t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The marker row's place in the market, in half ticks (an odd count: half a
// tick below a price of the market's grid): kept while one or two of the
// market's bid levels lie above it, else put just below the best bid. Being
// off the grid, the row has a level of its own whatever the market does.
std::int64_t market_marker_half_ticks(const Market& market, std::optional<std::int64_t> current) {
    std::set<std::int64_t> bid_ticks;
    for (const auto& [position, row] : market.bids) {
        bid_ticks.insert(row.ticks);
    }
    if (bid_ticks.empty()) {
        return current.value_or(1);
    }
    if (current) {
        const auto above = std::count_if(bid_ticks.begin(), bid_ticks.end(),
                                         [&](std::int64_t ticks) { return 2 * ticks > *current; });
        if (above == 1 || above == 2) {
            return *current;
        }
    }
    return 2 * *bid_ticks.rbegin() - 1;
}

double half_tick_price(std::int64_t half_ticks) {
    return static_cast<double>(half_ticks) / static_cast<double>(2 * TICKS_PER_DOLLAR);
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
    // Marker index -> the marker row's price, 0 while unset.
    std::array<std::atomic<double>, MARKER_LIMIT> marker_prices{};

    void forget_markers() {
        for (auto& time : marker_times) {
            time.store(0);
        }
        for (auto& price : marker_prices) {
            price.store(0.0);
        }
    }
    void accept_loop();
    void serve(tcp::socket socket);
    void serve_l2(websocket::stream<tcp::socket>& ws, RelayLoad load, bool anchor);
    void serve_luld(websocket::stream<tcp::socket>& ws, RelayLoad load);
};

namespace {

// Ends a connection whose thread may be blocked in a read or a write.
void shut_down(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

void BenchRelay::Impl::accept_loop() {
    while (!stopping.load()) {
        // A bare accept would block without seeing the stop; polling for 100 ms at a time bounds
        // how long the destructor waits for this thread.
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
        // Listed before the thread starts, so that the thread's Forget finds the descriptor to
        // erase.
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
    const std::string_view path = target.substr(0, target.find('?'));
    RelayLoad now_load;
    {
        const std::lock_guard lock(mutex);
        now_load = load;
    }
    if (path == "/api/ws/l2") {
        serve_l2(ws, now_load, target.substr(path.size()) == ANCHOR_QUERY);
    } else {
        serve_luld(ws, now_load);
    }
}

namespace {

// Writes one connection's messages and its markers: counted, and for any
// client but the anchor, timed.
class L2Writer {
public:
    L2Writer(BenchRelay::Impl& impl, websocket::stream<tcp::socket>& ws, bool markers, bool anchor)
        : impl_(impl), ws_(ws), markers_(markers), anchor_(anchor) {
        ws_.text(true);
    }

    // False once the connection has failed.
    bool write(const std::string& text) {
        ws_.write(asio::buffer(text), ec_);
        if (ec_) {
            return false;
        }
        if (!anchor_) {
            impl_.messages.fetch_add(1, std::memory_order_relaxed);
        }
        return true;
    }

    // A batch of framed messages under Beast, between whole frames of its own.
    bool write_framed(const std::string& frames, std::uint64_t count) {
        asio::write(ws_.next_layer(), asio::buffer(frames), ec_);
        if (ec_) {
            return false;
        }
        if (!anchor_) {
            impl_.messages.fetch_add(count, std::memory_order_relaxed);
        }
        return true;
    }

    // The first marker, which inserts the marker row; the clock of the
    // later ones starts here.
    bool open_marker(std::int32_t position, double price) {
        if (!anchor_) {
            impl_.forget_markers();
            impl_.marker_prices[0].store(price);
        }
        position_ = position;
        price_ = price;
        due_ = BenchRelay::Clock::now() + MARKER_PERIOD;
        return write(marker_text(position, price, 0, DepthOperation::Insert));
    }

    // The marker row again as it stands, after a snapshot that replaced
    // the book.
    bool restore_marker() {
        return write(marker_text(position_, price_, next_ - 1, DepthOperation::Insert));
    }

    SteadyTime marker_due() const { return due_; }
    bool markers_left() const { return markers_ && next_ < MARKER_LIMIT; }

    // Sends the next marker, at `price`, when due; false once the
    // connection has failed.
    bool marker_if_due(SteadyTime now, double price) {
        if (!markers_left() || now < due_) {
            return true;
        }
        price_ = price;
        if (!anchor_) {
            impl_.marker_prices[next_].store(price);
        }
        if (!write(marker_text(position_, price, next_, DepthOperation::Update))) {
            return false;
        }
        if (!anchor_) {
            impl_.marker_times[next_].store(to_ns(BenchRelay::Clock::now()));
        }
        ++next_;
        // Late markers are not made up for: the next one is due on the grid.
        while (due_ <= now) {
            due_ += MARKER_PERIOD;
        }
        return true;
    }

private:
    BenchRelay::Impl& impl_;
    websocket::stream<tcp::socket>& ws_;
    boost::system::error_code ec_;
    const bool markers_;
    const bool anchor_;
    std::int32_t position_ = 0;
    double price_ = 0.0;
    std::uint32_t next_ = 1;
    SteadyTime due_;
};

// Reads up to the subscribe; false when the connection ends first.
bool read_subscribe(websocket::stream<tcp::socket>& ws) {
    boost::system::error_code ec;
    beast::flat_buffer buffer;
    for (;;) {
        ws.read(buffer, ec);
        if (ec) {
            return false;
        }
        const auto message = parse_client_message(beast::buffers_to_string(buffer.data()));
        buffer.clear();
        if (std::holds_alternative<SubscribeRequest>(message)) {
            return true;
        }
    }
}

void serve_churn(BenchRelay::Impl& impl, L2Writer& out, const RelayLoad& load) {
    for (const std::string& text : impl.opening) {
        if (!out.write(text)) {
            return;
        }
    }
    const double price = tick_price(impl.book.marker_ticks);
    if (!out.open_marker(impl.book.marker_position, price)) {
        return;
    }
    const SteadyTime start = Clock::now();
    std::uint64_t sent_churn = 0;
    const auto churn_due = [&](std::uint64_t n) {
        return start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(n) / *load.rate));
    };
    while (!impl.stopping.load(std::memory_order_relaxed)) {
        if (!load.rate) {
            // As fast as the client reads: the socket's buffers set the pace.
            if (!out.write_framed(impl.churn_batch, impl.churn_batch_messages) ||
                !out.marker_if_due(Clock::now(), price)) {
                return;
            }
            continue;
        }
        const SteadyTime now = Clock::now();
        if (!out.marker_if_due(now, price)) {
            return;
        }
        if (*load.rate > 0) {
            while (churn_due(sent_churn) <= now) {
                if (!out.write(impl.churn[sent_churn % impl.churn.size()])) {
                    return;
                }
                ++sent_churn;
            }
        }
        SteadyTime wake =
            out.markers_left() ? out.marker_due() : now + std::chrono::milliseconds(100);
        if (*load.rate > 0) {
            wake = std::min(wake, churn_due(sent_churn));
        }
        std::this_thread::sleep_until(wake);
    }
}

void serve_market(BenchRelay::Impl& impl, L2Writer& out, const RelayLoad& load) {
    const std::uint32_t rate = std::max<std::uint32_t>(1, load.rate.value_or(1));
    RelaySession session;
    session.config = {load.market_seed, rate, MARKET_OPEN_SECONDS};
    const auto opening = subscribe_symbol(session, impl.book.symbol);
    if (!opening) {
        return;
    }
    for (const SimMessage& message : *opening) {
        if (!out.write(relay_text(message))) {
            return;
        }
    }
    std::int64_t marker = market_marker_half_ticks(session.markets.front(), std::nullopt);
    if (!out.open_marker(MARKET_MARKER_POSITION, half_tick_price(marker))) {
        return;
    }
    const std::uint64_t batch = std::max<std::uint64_t>(1, rate / MARKET_BATCHES_PER_SECOND);
    const auto step_time = [rate](std::uint64_t step) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(step) / rate));
    };
    SteadyTime start = Clock::now();
    std::vector<SimMessage> messages;
    while (!impl.stopping.load(std::memory_order_relaxed)) {
        const SteadyTime now = Clock::now();
        if (now >= out.marker_due()) {
            marker = market_marker_half_ticks(session.markets.front(), marker);
        }
        if (!out.marker_if_due(now, half_tick_price(marker))) {
            return;
        }
        if (now - (start + step_time(session.steps)) > MARKET_MOST_BEHIND) {
            start = now - step_time(session.steps);
        }
        for (std::uint64_t i = 0; i < batch && start + step_time(session.steps) <= now; ++i) {
            messages.clear();
            step_session(session, messages);
            for (const SimMessage& message : messages) {
                if (!out.write(relay_text(message))) {
                    return;
                }
                if (std::holds_alternative<Snapshot>(message) && !out.restore_marker()) {
                    return;
                }
            }
        }
        SteadyTime wake = start + step_time(session.steps);
        if (out.markers_left()) {
            wake = std::min(wake, out.marker_due());
        }
        std::this_thread::sleep_until(wake);
    }
}

}  // namespace

void BenchRelay::Impl::serve_l2(websocket::stream<tcp::socket>& ws, RelayLoad load, bool anchor) {
    // Whatever symbol the subscribe names, the planned symbol is served.
    if (!read_subscribe(ws)) {
        return;
    }
    L2Writer out(*this, ws, load.markers, anchor);
    if (load.feed == RelayFeed::Market) {
        serve_market(*this, out, load);
    } else {
        serve_churn(*this, out, load);
    }
}

void BenchRelay::Impl::serve_luld(websocket::stream<tcp::socket>& ws, RelayLoad load) {
    boost::system::error_code ec;
    if (load.feed == RelayFeed::Churn) {
        // Quiet: read until the viewer goes.
        beast::flat_buffer buffer;
        while (!ec) {
            buffer.clear();
            ws.read(buffer, ec);
        }
        return;
    }
    // The simulator's bands, once a second; what the viewer sends back
    // (its pongs) waits unread in the socket.
    if (!read_subscribe(ws)) {
        return;
    }
    ws.text(true);
    LuldSession session;
    const auto opening = subscribe_luld(session, book.symbol);
    if (!opening) {
        return;
    }
    for (const LuldSimMessage& message : *opening) {
        ws.write(asio::buffer(luld_text(message)), ec);
        if (ec) {
            return;
        }
    }
    SteadyTime next_tick = Clock::now() + LULD_TICK;
    while (!stopping.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_until(
            std::min(next_tick, Clock::now() + std::chrono::milliseconds(100)));
        if (Clock::now() < next_tick) {
            continue;
        }
        next_tick += LULD_TICK;
        for (const LuldSimMessage& message : tick_luld(session)) {
            ws.write(asio::buffer(luld_text(message)), ec);
            if (ec) {
                return;
            }
        }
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
    // Whole rounds only, so that repeating the batch continues the cycle: rounds of 6000 bytes
    // would stop at three, with 18000 bytes.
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
    // The thread can keep a plain pointer: moving the unique_ptr leaves the Impl where it is, and
    // the destructor joins the thread before freeing it.
    Impl* raw = impl.get();
    impl->accepting = std::thread([raw] { raw->accept_loop(); });
    return std::unique_ptr<BenchRelay>(new BenchRelay(std::move(impl)));
}

BenchRelay::~BenchRelay() {
    impl_->stopping.store(true);
    // After this join no connection can be added, so the lists below are complete.
    impl_->accepting.join();
    // The threads are moved out and joined without the mutex, because each one needs it in Forget
    // before it can end; joining under the lock would deadlock.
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
    // The last connection's markers are no one's now.
    impl_->forget_markers();
}

std::uint64_t BenchRelay::messages_written() const {
    return impl_->messages.load();
}

std::optional<double> BenchRelay::marker_price(std::uint32_t index) const {
    if (index >= MARKER_LIMIT) {
        return std::nullopt;
    }
    const double price = impl_->marker_prices[index].load();
    if (price == 0.0) {
        return std::nullopt;
    }
    return price;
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
