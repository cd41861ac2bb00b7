// The anchor of the end-to-end bench: the least a client of the relay can
// do. A synchronous Beast WebSocket client connects to the relay, subscribes,
// then reads and discards messages, whatever the feed and its pace; after a
// warm-up it counts the messages and its own CPU time (getrusage) over a
// window and prints
//   messages N seconds S cpu_seconds C
//   e2e_anchor PORT SYMBOL WARMUP_SECONDS WINDOW_SECONDS
#include <sys/resource.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "feed/wire/relay_wire.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: e2e_anchor PORT SYMBOL WARMUP_SECONDS WINDOW_SECONDS\n");
        return 2;
    }
    const std::string port = argv[1];
    const std::string symbol = argv[2];
    const std::chrono::duration<double> warmup(std::atof(argv[3]));
    const std::chrono::duration<double> window(std::atof(argv[4]));
    try {
        asio::io_context io;
        tcp::resolver resolver(io);
        websocket::stream<tcp::socket> ws(io);
        asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
        // The query tells the relay not to count this connection as the viewer's.
        ws.handshake("127.0.0.1:" + port, "/api/ws/l2?anchor");
        ws.write(asio::buffer(bookwatch::subscribe_text(symbol)));
        beast::flat_buffer buffer;
        const auto read_one = [&ws, &buffer] {
            ws.read(buffer);
            buffer.consume(buffer.size());
        };
        const Clock::time_point warm =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(warmup);
        while (Clock::now() < warm) {
            for (int i = 0; i < 64; ++i) {
                read_one();
            }
        }
        const Clock::time_point start = Clock::now();
        const double cpu_start = cpu_seconds();
        const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(window);
        std::uint64_t messages = 0;
        Clock::time_point now = start;
        while (now < end) {
            for (int i = 0; i < 64; ++i) {
                read_one();
            }
            messages += 64;
            now = Clock::now();
        }
        const double cpu = cpu_seconds() - cpu_start;
        const double seconds = std::chrono::duration<double>(now - start).count();
        std::printf("messages %llu seconds %.6f cpu_seconds %.6f\n",
                    static_cast<unsigned long long>(messages), seconds, cpu);
        std::fflush(stdout);
        // Leaves without the closing handshake: the relay is still writing.
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "e2e_anchor: %s\n", failure.what());
        return 1;
    }
}
