#include "apps/bookwatch-sim/sim_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/bookwatch-sim/handshake_policy.hpp"
#include "apps/bookwatch-sim/luld_session.hpp"
#include "apps/bookwatch-sim/relay_session.hpp"
#include "apps/bookwatch-sim/replay_feed.hpp"
#include "apps/bookwatch-sim/sim_wire.hpp"
#include "base/steady_time.hpp"

namespace bookwatch {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// How long a client may take to send its upgrade request.
constexpr std::chrono::seconds REQUEST_TIMEOUT{10};
// The WebSocket handshake and the closing handshake.
constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{10};
// A client silent this long (pinged at half of it) is gone; this also ends a
// client that stopped reading, whose writes would otherwise wait forever.
constexpr std::chrono::seconds IDLE_TIMEOUT{60};
// After SIGINT or SIGTERM, what the closing handshakes may take.
constexpr std::chrono::seconds SHUTDOWN_GRACE{2};
constexpr std::size_t MAX_CLIENT_MESSAGE = std::size_t{64} * 1024;
constexpr std::chrono::seconds LULD_TICK{1};
// The market slows down with a client that reads slower than the rate,
// rather than catching up in a burst later.
constexpr std::chrono::seconds MOST_BEHIND{1};

void print_event(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string id_text(std::uint64_t id) {
    return std::to_string(id);
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    const std::string host = endpoint.address().is_v6() ? "[" + address + "]" : address;
    return host + ":" + std::to_string(endpoint.port());
}

// The time of day in seconds, for the trade clock of unseeded runs.
std::uint32_t local_seconds_of_day() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<std::uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
}

// How a connection ended, in one word (and the error for the rare rest).
std::string end_reason(const error_code& ec) {
    if (ec == websocket::error::closed) {
        return "client";
    }
    if (ec == beast::error::timeout) {
        return "timeout";
    }
    if (ec == asio::error::eof || ec == http::error::end_of_stream ||
        ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
        ec == asio::error::operation_aborted) {
        return "gone";
    }
    return "error " + ec.message();
}

struct Server;

struct Connection {
    Connection(Server& server, std::uint64_t id, SimEndpoint endpoint, beast::tcp_stream stream)
        : server(server),
          id(id),
          endpoint(endpoint),
          ws(std::move(stream)),
          wakeup(ws.get_executor()) {}

    // Records why the connection ended (the first to know tells) and wakes
    // whoever waits.
    void end(std::string reason) {
        if (!ended) {
            ended = std::move(reason);
        }
        wake();
    }
    void wake() { wakeup.cancel(); }
    void close_socket() {
        error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }

    Server& server;
    const std::uint64_t id;
    const SimEndpoint endpoint;
    websocket::stream<beast::tcp_stream> ws;
    // Cancelled whenever the reader has news: a subscription or the end.
    asio::steady_timer wakeup;
    // Symbols subscribed to and not yet served.
    std::vector<std::string> subscriptions;
    std::optional<std::string> ended;
};

struct Server {
    Server(asio::io_context& io, const SimServerConfig& config)
        : io(io), config(config), acceptor(io), signals(io, SIGINT, SIGTERM), grace(io) {}

    asio::io_context& io;
    const SimServerConfig& config;
    tcp::acceptor acceptor;
    asio::signal_set signals;
    asio::steady_timer grace;
    std::uint64_t next_id = 1;
    // TCP connections being served, handshakes included.
    std::size_t live = 0;
    std::map<std::uint64_t, std::weak_ptr<Connection>> websockets;
    bool stopping = false;
};

// Waits until `until` or until the reader has news.
asio::awaitable<void> wait_for_news(Connection& connection, SteadyTime until) {
    connection.wakeup.expires_at(until);
    co_await connection.wakeup.async_wait(use_tuple);
}

// `text` is written from where it lies: a temporary made in the co_await's
// own expression lives until the write is done.
asio::awaitable<bool> send_text(std::shared_ptr<Connection> connection, std::string_view text) {
    if (connection->ended) {
        co_return false;
    }
    connection->ws.text(true);
    const auto [ec, size] = co_await connection->ws.async_write(asio::buffer(text), use_tuple);
    if (ec) {
        connection->end(end_reason(ec));
        connection->close_socket();
        co_return false;
    }
    co_return true;
}

void take_client_text(Connection& connection, std::string_view text) {
    const ClientMessage message = parse_client_message(text);
    const std::string id = id_text(connection.id);
    if (const auto* subscribe = std::get_if<SubscribeRequest>(&message)) {
        print_event("subscribe " + id + " " + event_text(subscribe->symbol));
        if (connection.subscriptions.size() < MAX_SESSION_SYMBOLS) {
            connection.subscriptions.push_back(subscribe->symbol);
            connection.wake();
        }
    } else if (std::holds_alternative<PongReply>(message)) {
        print_event("pong " + id);
    } else {
        print_event("ignored " + id + " " + std::get<IgnoredText>(message).reason);
    }
}

// Reads the client for the connection's whole life; Beast answers its pings.
asio::awaitable<void> read_client(std::shared_ptr<Connection> connection) {
    beast::flat_buffer buffer;
    for (;;) {
        const auto [ec, size] = co_await connection->ws.async_read(buffer, use_tuple);
        if (ec) {
            connection->end(end_reason(ec));
            co_return;
        }
        if (!connection->ws.got_text()) {
            print_event("ignored " + id_text(connection->id) + " binary frame");
        } else {
            take_client_text(*connection, beast::buffers_to_string(buffer.data()));
        }
        buffer.consume(buffer.size());
    }
}

// Holds a connection's writes back while it lives and sends them together
// when it ends (TCP_CORK), so that a reader gets a whole opening at once.
class CorkedWrites {
public:
    explicit CorkedWrites(std::shared_ptr<Connection> connection)
        : connection_(std::move(connection)) {
        set(1);
    }
    ~CorkedWrites() { set(0); }
    CorkedWrites(const CorkedWrites&) = delete;
    CorkedWrites& operator=(const CorkedWrites&) = delete;

private:
    void set(int value) {
        auto& socket = beast::get_lowest_layer(connection_->ws).socket();
        if (socket.is_open()) {
            ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
        }
    }
    std::shared_ptr<Connection> connection_;
};

// Sends the opening of each new subscription, all of it in one go. False
// once the connection has ended.
asio::awaitable<bool> open_subscriptions(const std::shared_ptr<Connection>& connection,
                                         RelaySession& session) {
    if (connection->subscriptions.empty()) {
        co_return true;
    }
    const CorkedWrites corked(connection);
    for (const std::string& symbol : std::exchange(connection->subscriptions, {})) {
        const auto opening = subscribe_symbol(session, symbol);
        if (!opening) {
            print_event("ignored " + id_text(connection->id) + " too many symbols");
            continue;
        }
        for (const SimMessage& message : *opening) {
            if (!co_await send_text(connection, relay_text(message))) {
                co_return false;
            }
        }
    }
    co_return true;
}

// --rate max: the subscribed markets stand still, and their size churn, each
// message encoded once, goes round as fast as the client reads it.
asio::awaitable<void> serve_relay_max_rate(std::shared_ptr<Connection> connection) {
    const SimServerConfig& config = connection->server.config;
    RelaySession session;
    session.config = {config.seed, 1, MARKET_OPEN_SECONDS};
    // Subscriptions and the end are looked at between rounds of this many.
    constexpr std::size_t ROUND = 256;
    std::vector<std::string> churn;
    std::size_t next = 0;
    while (!connection->ended) {
        const std::size_t served = session.markets.size();
        if (!co_await open_subscriptions(connection, session)) {
            co_return;
        }
        for (std::size_t i = served; i < session.markets.size(); ++i) {
            for (const DepthUpdate& update : size_churn(session.markets[i])) {
                churn.push_back(relay_text(update));
            }
        }
        if (churn.empty()) {
            co_await wait_for_news(*connection, SteadyTime::max());
            continue;
        }
        for (std::size_t i = 0; i < ROUND; ++i) {
            if (!co_await send_text(connection, churn[next])) {
                co_return;
            }
            next = (next + 1) % churn.size();
        }
    }
}

// The L2 relay: the markets of the subscribed symbols at `rate` steps a second.
asio::awaitable<void> serve_relay(std::shared_ptr<Connection> connection) {
    const SimServerConfig& config = connection->server.config;
    if (config.max_rate) {
        co_await serve_relay_max_rate(std::move(connection));
        co_return;
    }
    RelaySession session;
    session.config = {config.seed, config.rate,
                      config.fixed_clock ? MARKET_OPEN_SECONDS : local_seconds_of_day()};
    // Whatever is due at once goes out in batches of a fiftieth of a second,
    // so subscriptions and the end are noticed between them.
    const std::uint64_t batch = std::max<std::uint64_t>(1, config.rate / 50);
    const auto step_time = [rate = config.rate](std::uint64_t step) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(step) / rate));
    };
    SteadyTime start;
    std::vector<SimMessage> out;
    while (!connection->ended) {
        const bool idle = session.markets.empty();
        if (!co_await open_subscriptions(connection, session)) {
            co_return;
        }
        if (idle && !session.markets.empty()) {
            start = Clock::now();  // the session's clock starts with its first market
        }
        if (session.markets.empty()) {
            co_await wait_for_news(*connection, SteadyTime::max());
            continue;
        }
        const auto now = Clock::now();
        if (now - (start + step_time(session.steps)) > MOST_BEHIND) {
            start = now - step_time(session.steps);
        }
        const auto next = start + step_time(session.steps);
        if (next > now) {
            co_await wait_for_news(*connection, next);
            continue;
        }
        for (std::uint64_t i = 0; i < batch && start + step_time(session.steps) <= now; ++i) {
            out.clear();
            step_session(session, out);
            for (const SimMessage& message : out) {
                if (!co_await send_text(connection, relay_text(message))) {
                    co_return;
                }
            }
        }
    }
}

// The LULD endpoint: the bands of the subscribed symbols once a second.
asio::awaitable<void> serve_luld(std::shared_ptr<Connection> connection) {
    LuldSession session;
    SteadyTime next_tick;
    while (!connection->ended) {
        for (const std::string& symbol : std::exchange(connection->subscriptions, {})) {
            const bool first = session.symbols.empty();
            const auto opening = subscribe_luld(session, symbol);
            if (!opening) {
                print_event("ignored " + id_text(connection->id) + " too many symbols");
                continue;
            }
            if (first) {
                next_tick = Clock::now() + LULD_TICK;
            }
            for (const LuldSimMessage& message : *opening) {
                if (!co_await send_text(connection, luld_text(message))) {
                    co_return;
                }
            }
        }
        if (session.symbols.empty()) {
            co_await wait_for_news(*connection, SteadyTime::max());
            continue;
        }
        const auto now = Clock::now();
        if (now < next_tick) {
            co_await wait_for_news(*connection, next_tick);
            continue;
        }
        next_tick = std::max(next_tick + LULD_TICK, now);
        for (const LuldSimMessage& message : tick_luld(session)) {
            if (!co_await send_text(connection, luld_text(message))) {
                co_return;
            }
        }
    }
}

// --replay: the recording's messages of the connection's endpoint and
// symbols, at the recorded pace (replay_feed.hpp); no market, and none of
// its pings or snapshots. The recorded connection events are not replayed:
// the connection stays up through a recorded drop.
asio::awaitable<void> serve_replay(std::shared_ptr<Connection> connection) {
    const SimServerConfig& config = connection->server.config;
    const std::string id = id_text(connection->id);
    const RecordedFeed feed =
        connection->endpoint == SimEndpoint::L2 ? RecordedFeed::L2 : RecordedFeed::Luld;
    auto opened = ReplayFeed::open(*config.replay, feed, config.replay_speed, config.replay_loop);
    if (!opened) {
        // The file was read whole at start-up: it has gone or changed since.
        connection->end("error " + opened.error().message);
        connection->close_socket();
        co_return;
    }
    ReplayFeed& replay = *opened;
    bool told_end = false;
    while (!connection->ended) {
        for (const std::string& symbol : std::exchange(connection->subscriptions, {})) {
            if (replay.subscribe(symbol, Clock::now()) == SymbolAdded::TooMany) {
                print_event("ignored " + id + " too many symbols");
            }
        }
        const auto step = replay.next(Clock::now());
        if (!step) {
            connection->end("error " + step.error().message);
            connection->close_socket();
            co_return;
        }
        if (replay.reached_end() && !told_end) {
            print_event("replayed " + id);
            told_end = true;
        }
        if (const auto* send = std::get_if<ReplaySend>(&*step)) {
            if (!co_await send_text(connection, send->text)) {
                co_return;
            }
            replay.sent();
        } else {
            // A time already past still goes through the event loop: the
            // other connections' turn.
            co_await wait_for_news(*connection, std::get<ReplayWait>(*step).until);
        }
    }
}

asio::awaitable<void> serve_feed(std::shared_ptr<Connection> connection) {
    if (connection->server.config.replay) {
        co_await serve_replay(std::move(connection));
    } else if (connection->endpoint == SimEndpoint::L2) {
        co_await serve_relay(std::move(connection));
    } else {
        co_await serve_luld(std::move(connection));
    }
}

asio::awaitable<void> refuse(beast::tcp_stream& stream, unsigned version,
                             const HandshakeRefusal& refusal) {
    http::response<http::string_body> response{static_cast<http::status>(refusal.status), version};
    response.set(http::field::server, "bookwatch-sim");
    response.set(http::field::content_type, "text/plain");
    response.keep_alive(false);
    response.body() = std::string(refusal.reason) + "\n";
    response.prepare_payload();
    stream.expires_after(REQUEST_TIMEOUT);
    co_await http::async_write(stream, response, use_tuple);
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Reading until the client closes keeps the kernel from resetting the
    // connection under the response.
    std::array<char, 512> scratch;
    for (;;) {
        const auto [ec, size] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
        if (ec) {
            break;
        }
    }
}

asio::awaitable<void> serve_connection(Server& server, std::uint64_t id, tcp::socket socket) {
    const std::string id_word = id_text(id);
    // Frames are small and written one after another: without this the
    // second waits on the client's delayed acknowledgement of the first.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(1024);
    stream.expires_after(REQUEST_TIMEOUT);
    if (const auto [ec, size] = co_await http::async_read(stream, buffer, parser, use_tuple); ec) {
        print_event("close " + id_word + " handshake-failed");
        co_return;
    }
    http::request<http::string_body> request = parser.release();
    const std::string target(request.target());
    const std::string path = event_text(target_path(target));
    HandshakeDecision decision = check_handshake(target, server.config.api_key);
    if (!websocket::is_upgrade(request)) {
        decision = HandshakeRefusal{400, "Bad Request"};
    }
    if (const auto* refusal = std::get_if<HandshakeRefusal>(&decision)) {
        print_event("refuse " + id_word + " " + std::to_string(refusal->status) + " " + path);
        co_await refuse(stream, request.version(), *refusal);
        co_return;
    }
    stream.expires_never();
    auto connection = std::make_shared<Connection>(server, id, std::get<SimEndpoint>(decision),
                                                   std::move(stream));
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = HANDSHAKE_TIMEOUT;
    timeout.idle_timeout = IDLE_TIMEOUT;
    timeout.keep_alive_pings = true;
    connection->ws.set_option(timeout);
    connection->ws.read_message_max(MAX_CLIENT_MESSAGE);
    connection->ws.auto_fragment(false);
    connection->ws.set_option(
        websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::server, "bookwatch-sim");
        }));
    if (const auto [ec] = co_await connection->ws.async_accept(request, use_tuple); ec) {
        print_event("close " + id_word + " handshake-failed");
        co_return;
    }
    print_event("connect " + id_word + " " + path);
    if (server.stopping) {
        connection->end("shutdown");
    }
    server.websockets[id] = connection;
    asio::co_spawn(server.io, read_client(connection), asio::detached);
    // Serving ends only once the connection has.
    co_await serve_feed(connection);
    if (server.stopping && connection->ws.is_open()) {
        co_await connection->ws.async_close(websocket::close_code::going_away, use_tuple);
    }
    server.websockets.erase(id);
    connection->close_socket();
    print_event("close " + id_word + " " + *connection->ended);
}

void connection_done(Server& server) {
    --server.live;
    if (server.stopping && server.live == 0) {
        server.io.stop();
    }
}

asio::awaitable<void> serve(Server& server, tcp::socket socket) {
    const std::uint64_t id = server.next_id++;
    ++server.live;
    co_await serve_connection(server, id, std::move(socket));
    connection_done(server);
}

asio::awaitable<void> accept_clients(Server& server) {
    for (;;) {
        auto [ec, socket] = co_await server.acceptor.async_accept(use_tuple);
        if (server.stopping || ec == asio::error::operation_aborted) {
            co_return;
        }
        if (ec) {
            // Out of descriptors, say: breathe rather than spin.
            asio::steady_timer breather(server.io, std::chrono::milliseconds(50));
            co_await breather.async_wait(use_tuple);
            continue;
        }
        asio::co_spawn(server.io, serve(server, std::move(socket)), asio::detached);
    }
}

void stop(Server& server) {
    print_event("stopping");
    server.stopping = true;
    error_code ignored;
    server.acceptor.close(ignored);
    // Each connection's own task sends the close frame once its current
    // write is done.
    for (const auto& [id, weak] : server.websockets) {
        if (const auto connection = weak.lock()) {
            connection->end("shutdown");
        }
    }
    if (server.live == 0) {
        server.io.stop();
        return;
    }
    server.grace.expires_after(SHUTDOWN_GRACE);
    server.grace.async_wait([&server](const error_code&) {
        // Whoever is still stuck (a client that stopped reading, say) ends
        // with the process; each open connection still gets its line.
        for (const auto& [id, weak] : server.websockets) {
            print_event("close " + id_text(id) + " shutdown");
        }
        server.io.stop();
    });
}

Expected<tcp::endpoint> listen_endpoint(asio::io_context& io, const SimServerConfig& config) {
    error_code ec;
    const auto address = asio::ip::make_address(config.host, ec);
    if (!ec) {
        return tcp::endpoint(address, config.port);
    }
    tcp::resolver resolver(io);
    const auto results = resolver.resolve(config.host, std::to_string(config.port), ec);
    if (ec || results.empty()) {
        return Error{"cannot resolve " + config.host + ": " + ec.message()};
    }
    return results.begin()->endpoint();
}

}  // namespace

Status run_sim_server(const SimServerConfig& config) {
    // A recording that cannot be replayed ends the program before it
    // listens; one cut short is served up to its last whole record.
    std::optional<std::string> cut_warning;
    if (config.replay) {
        auto checked = check_recording(*config.replay);
        if (!checked) {
            return std::move(checked).error();
        }
        cut_warning = std::move(checked->cut_warning);
    }
    asio::io_context io;
    Server server(io, config);
    // Signals are caught before the port opens: whoever saw the listening
    // line may stop us at once.
    server.signals.async_wait([&server](const error_code& ec, int) {
        if (!ec) {
            stop(server);
        }
    });
    const auto endpoint = listen_endpoint(io, config);
    if (!endpoint) {
        return endpoint.error();
    }
    error_code ec;
    server.acceptor.open(endpoint->protocol(), ec);
    if (!ec) {
        server.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        server.acceptor.bind(*endpoint, ec);
    }
    if (!ec) {
        server.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return Error{"cannot listen on " + endpoint_text(*endpoint) + ": " + ec.message()};
    }
    print_event("listening " + endpoint_text(server.acceptor.local_endpoint()));
    if (config.replay) {
        print_event("replay " + event_text(*config.replay));
        if (cut_warning) {
            print_event("warning " + *cut_warning);
        }
    } else {
        print_event("seed " + std::to_string(config.seed));
    }
    asio::co_spawn(io, accept_clients(server), asio::detached);
    io.run();
    return Ok{};
}

}  // namespace bookwatch
