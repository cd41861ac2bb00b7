// The connection's speed layer, on while WsLimits::fast_reads is set (the
// default): what makes reading a message cheap, gathered here so that the
// plain path (ws_connection_beast.hpp) reads without it. Its three parts:
//
// - FramingStream, a read buffer between the WebSocket stream and its
//   transport that knows where the server's frames end, so that a whole
//   message waiting can be seen and a read that would wait can be told.
// - take_whole_message: a message already here in one plain frame is taken
//   straight from that buffer, its header read and its text checked once,
//   past Beast's read (BeastConnection::read).
// - IdleWatch: the idle rule kept by a ticking timer and a count, rather
//   than by Beast's timer, which is re-armed at every read.
//
// With the layer off, the stream still buffers the transport and bounds the
// closing handshake's teardown, but hands bytes on as they come; every read
// is Beast's asynchronous one with Beast's own idle timer, and the connection
// never says that nothing is waiting, so a depth feed is not read in batches.
//
// FramingStream reads the transport in large pieces and hands the WebSocket
// layer at most one frame at a time, so that layer never holds bytes of a
// frame it has not started: at a frame boundary everything not yet read is
// here, in pending().
//
// Before the opening handshake's answer has been read the bytes are HTTP,
// not frames: they are handed on up to the blank line that ends the answer's
// head and no further, so that a frame sent right behind the answer stays
// here. start_framing(), once the handshake has succeeded, turns the frame
// boundaries on.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "feed/wire/ws_frame_scan.hpp"

namespace bookwatch::detail {

template <class Next>
class FramingStream {
public:
    using next_layer_type = Next;
    using executor_type = typename Next::executor_type;

    // Bytes read from the transport at a time, at most: a few hundred small
    // messages.
    static constexpr std::size_t CAPACITY = std::size_t{64} * 1024;

    template <class... A>
    explicit FramingStream(A&&... args)
        : next_(std::forward<A>(args)...), bytes_(std::make_unique<char[]>(CAPACITY)) {}

    Next& next_layer() { return next_; }
    const Next& next_layer() const { return next_; }
    executor_type get_executor() noexcept { return next_.get_executor(); }

    // The handshake has succeeded: what follows the answer's head is frames.
    // Unless the WebSocket layer took bytes beyond the head (it cannot after
    // a switch, which has no body), boundaries are kept from here on.
    void start_framing() {
        if (mode_ == Mode::AfterHead && !served_past_head_) {
            mode_ = Mode::Frames;
        }
    }

    // How long the closing handshake's last step, the transport's teardown,
    // may wait for the peer (async_teardown below); unbounded until set.
    void limit_teardown(std::chrono::steady_clock::duration limit) { teardown_limit_ = limit; }
    std::optional<std::chrono::steady_clock::duration> teardown_limit() const {
        return teardown_limit_;
    }

    // Received and not handed on yet.
    std::string_view pending() const { return {bytes_.get() + begin_, end_ - begin_}; }

    // Takes a whole single-frame message of at most `max_message_size` bytes
    // waiting at a frame boundary (whole_plain_message), past the WebSocket
    // layer, which then holds nothing of it; its payload stays valid until
    // the next read. None, and nothing taken, for anything else.
    std::optional<WholeMessage> take_whole_message(std::size_t max_message_size) {
        if (mode_ != Mode::Frames || frame_left_ != 0) {
            return std::nullopt;
        }
        auto message = whole_plain_message(pending(), max_message_size);
        if (message) {
            begin_ += message->frame_size;
        }
        return message;
    }

    // Nothing received is waiting, here or in the kernel: a read now would
    // wait for the network. Known only for a plain TCP transport (a TLS layer
    // may hold records of its own); false where it cannot be known.
    bool surely_drained() const {
        if constexpr (std::is_same_v<Next, boost::beast::tcp_stream>) {
            if (begin_ != end_) {
                return false;
            }
            boost::system::error_code ec;
            const std::size_t waiting = next_.socket().available(ec);
            return !ec && waiting == 0;
        } else {
            return false;
        }
    }

    // While held, data arriving does not wake the thread that waits for the
    // transport: the kernel keeps it (the socket's receive low-water mark is
    // set out of reach) until the hold ends, which wakes the thread once if
    // anything came meanwhile. Only for a plain TCP transport, the one whose
    // quiet surely_drained() can tell.
    void hold_wakes(bool held) {
        if constexpr (std::is_same_v<Next, boost::beast::tcp_stream>) {
            const int mark = held ? std::numeric_limits<int>::max() : 1;
            // A mark the kernel refuses only costs the wakes it would save.
            static_cast<void>(::setsockopt(next_.socket().native_handle(), SOL_SOCKET, SO_RCVLOWAT,
                                           &mark, sizeof mark));
        }
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        if (boost::asio::buffer_size(buffers) == 0) {
            return 0;
        }
        while (!ready()) {
            const std::size_t got = next_.read_some(space(), ec);
            end_ += got;
            if (ec) {
                return serve_after_error(buffers, ec);
            }
        }
        return serve(buffers);
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        boost::system::error_code ec;
        const std::size_t size = read_some(buffers, ec);
        if (ec) {
            throw boost::system::system_error(ec);
        }
        return size;
    }

    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        return next_.write_some(buffers, ec);
    }

    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        return next_.write_some(buffers);
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            ReadOp<Buffers>{*this, buffers}, token, next_);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    enum class Mode {
        Head,       // the opening's answer: handed on up to its blank line
        AfterHead,  // until start_framing(): handed on as it comes
        Frames,     // handed on one frame at a time
        Plain,      // boundaries lost (the transport failed mid-frame)
    };

    template <class Buffers>
    struct ReadOp {
        enum class Step { Start, Posted, Filled };
        FramingStream& stream;
        Buffers buffers;
        Step step = Step::Start;

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, std::size_t got = 0) {
            if (step == Step::Filled) {
                stream.end_ += got;
                if (ec) {
                    const std::size_t size = stream.serve_after_error(buffers, ec);
                    self.complete(ec, size);
                    return;
                }
            }
            if (step == Step::Start && (boost::asio::buffer_size(buffers) == 0 || stream.ready())) {
                // Never complete inside the call that started the read.
                step = Step::Posted;
                boost::asio::post(stream.get_executor(), std::move(self));
                return;
            }
            if (boost::asio::buffer_size(buffers) != 0 && !stream.ready()) {
                step = Step::Filled;
                stream.next_.async_read_some(stream.space(), std::move(self));
                return;
            }
            self.complete(boost::system::error_code{}, stream.serve(buffers));
        }
    };

    // Something can be handed on: bytes are here and, at a frame boundary,
    // the whole header of the next frame.
    bool ready() const {
        if (begin_ == end_) {
            return false;
        }
        return mode_ != Mode::Frames || frame_left_ != 0 ||
               read_ws_frame_header(pending()).has_value();
    }

    // Room for the next read from the transport, moving what is waiting to
    // the front first.
    boost::asio::mutable_buffer space() {
        if (begin_ == end_) {
            begin_ = end_ = 0;
        } else if (end_ == CAPACITY) {
            std::memmove(bytes_.get(), bytes_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        return {bytes_.get() + end_, CAPACITY - end_};
    }

    // Hands on what may go now: up to the end of the answer's head, or of the
    // current frame.
    template <class Buffers>
    std::size_t serve(const Buffers& buffers) {
        if (boost::asio::buffer_size(buffers) == 0) {
            return 0;
        }
        std::size_t limit = end_ - begin_;
        if (mode_ == Mode::Frames && frame_left_ == 0) {
            if (const auto header = read_ws_frame_header(pending())) {
                frame_left_ = header->frame_size();
            } else {
                mode_ = Mode::Plain;
            }
        }
        if (mode_ == Mode::Head) {
            limit = std::min(limit, head_left());
        } else if (mode_ == Mode::Frames) {
            limit = std::min(limit, frame_left_);
        }
        const std::size_t size =
            boost::asio::buffer_copy(buffers, boost::asio::buffer(bytes_.get() + begin_, limit));
        if (mode_ == Mode::Head) {
            pass_head(size);
        } else if (mode_ == Mode::Frames) {
            frame_left_ -= size;
        } else if (mode_ == Mode::AfterHead) {
            served_past_head_ = served_past_head_ || size != 0;
        }
        begin_ += size;
        return size;
    }

    // The transport failed or ended: what is here still goes first, the error
    // with the next read. Frames cut short have no boundaries left to keep.
    template <class Buffers>
    std::size_t serve_after_error(const Buffers& buffers, boost::system::error_code& ec) {
        if (begin_ == end_) {
            return 0;
        }
        if (mode_ == Mode::Frames) {
            mode_ = Mode::Plain;
        }
        ec = {};
        return serve(buffers);
    }

    // How many of the pending bytes belong to the answer's head.
    std::size_t head_left() const {
        int matched = head_matched_;
        const std::string_view bytes = pending();
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            matched = next_match(matched, bytes[i]);
            if (matched == 4) {
                return i + 1;
            }
        }
        return bytes.size();
    }

    void pass_head(std::size_t size) {
        const std::string_view bytes = pending().substr(0, size);
        for (const char byte : bytes) {
            head_matched_ = next_match(head_matched_, byte);
        }
        if (head_matched_ == 4) {
            mode_ = Mode::AfterHead;
        }
    }

    // Progress through "\r\n\r\n" after one more byte.
    static int next_match(int matched, char byte) {
        const bool expects_cr = matched % 2 == 0;
        if (byte == (expects_cr ? '\r' : '\n')) {
            return matched + 1;
        }
        return byte == '\r' ? 1 : 0;
    }

    Next next_;
    std::unique_ptr<char[]> bytes_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    Mode mode_ = Mode::Head;
    int head_matched_ = 0;
    bool served_past_head_ = false;
    std::size_t frame_left_ = 0;  // of the frame being handed on
    std::optional<std::chrono::steady_clock::duration> teardown_limit_;
};

// The closing handshake's end without waiting for the peer to close first,
// which a client may do once close frames have gone both ways; a blocking
// wait here would hold the thread.
template <class Next>
void teardown(boost::beast::role_type /*role*/, FramingStream<Next>& stream,
              boost::system::error_code& ec) {
    boost::beast::get_lowest_layer(stream).close();
    ec = {};
}

// The transport's teardown, the closing handshake's last step. How it ends
// tells nothing new (after close frames, or after a failure such as a
// message over the limit): a reset, a TLS stream cut short, a proxy's
// hang-up, the rest of a refused message arriving after TLS's close_notify.
// Beast would report that failure in place of the close or the failure that
// began the closing, so it is dropped here; the WebSocket layer then reports
// its own reason. And it waits on the peer (over TCP for it to end the
// connection, over TLS for its close_notify first): a peer that sent or
// answered a close frame but never ends the connection would hold it, the
// read that met the frame and any close() behind that read for ever, so
// once the stream's teardown limit has passed the transport is closed.
template <class Next>
struct BoundedTeardown {
    // Shared with the timer's handler, which may run after the teardown.
    struct Deadline {
        explicit Deadline(const typename Next::executor_type& executor) : timer(executor) {}
        boost::asio::steady_timer timer;
        bool finished = false;  // the teardown has completed
    };
    boost::beast::role_type role;
    FramingStream<Next>& stream;
    std::shared_ptr<Deadline> deadline{};

    template <class Self>
    void operator()(Self& self) {
        if (const auto limit = stream.teardown_limit()) {
            deadline = std::make_shared<Deadline>(stream.get_executor());
            deadline->timer.expires_after(*limit);
            // On the stream's executor, as the teardown's completion.
            deadline->timer.async_wait(
                [deadline = deadline, &stream = stream](boost::system::error_code ec) {
                    if (!ec && !deadline->finished) {
                        boost::beast::get_lowest_layer(stream).close();
                    }
                });
        }
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.next_layer(), std::move(self));
    }

    template <class Self>
    void operator()(Self& self, boost::system::error_code /*ec*/) {
        if (deadline) {
            deadline->finished = true;
            deadline->timer.cancel();
        }
        self.complete(boost::system::error_code{});
    }
};

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, FramingStream<Next>& stream, Handler&& handler) {
    boost::asio::async_compose<Handler, void(boost::system::error_code)>(
        BoundedTeardown<Next>{role, stream}, handler, stream);
}

// Messages read in a row without waiting, at most: then a read goes through
// the event loop, so that the thread's other tasks get their turn.
inline constexpr int UNWAITED_READS_IN_A_ROW = 64;

// The idle rule of WsLimits::idle_timeout, kept by the connection rather than
// by Beast: Beast re-arms its timer at the start of every read, a cancelled
// wait and a system call (the timer's descriptor) per message (README,
// Performance, for its share of a read). Here a timer ticks
// CHECKS_PER_TIMEOUT times per timeout and counts the ticks in a row that
// find nothing received since the one before: after half the timeout's worth
// the peer is pinged (Owner::ping_for_idle), after the whole timeout the
// connection is given up (Owner::drop; a peer silent for the timeout, and at
// most one tick more); the read in progress then fails, and `timed_out` says
// why. Shared with the pending tick, which may outlive the connection: the
// owner clears `owner` as it goes, on the executor the ticks run on.
template <class Owner>
struct IdleWatch {
    static constexpr int CHECKS_PER_TIMEOUT = 60;
    IdleWatch(Owner* connection, const boost::asio::any_io_executor& executor)
        : owner(connection), timer(executor) {}
    Owner* owner;  // null once the connection is gone
    boost::asio::steady_timer timer;
    std::chrono::steady_clock::duration tick{};
    std::uint64_t received = 0;  // messages and control frames
    std::uint64_t seen = 0;      // `received` at the last tick
    int quiet_ticks = 0;         // in a row, up to this one
    bool timed_out = false;

    static void start(const std::shared_ptr<IdleWatch>& idle,
                      std::chrono::milliseconds idle_timeout) {
        idle->tick = std::chrono::steady_clock::duration(idle_timeout) / CHECKS_PER_TIMEOUT;
        arm(idle);
    }

    static void arm(std::shared_ptr<IdleWatch> idle) {
        idle->timer.expires_after(idle->tick);
        idle->timer.async_wait([idle](boost::system::error_code ec) {
            if (!ec) {
                on_tick(idle);
            }
        });
    }

    static void on_tick(const std::shared_ptr<IdleWatch>& idle) {
        if (idle->owner == nullptr) {
            return;
        }
        if (idle->received != idle->seen) {
            idle->seen = idle->received;
            idle->quiet_ticks = 0;
        } else if (++idle->quiet_ticks >= CHECKS_PER_TIMEOUT) {
            idle->timed_out = true;
            idle->owner->drop();
            return;
        } else if (idle->quiet_ticks == CHECKS_PER_TIMEOUT / 2) {
            idle->owner->ping_for_idle();
        }
        arm(idle);
    }
};

}  // namespace bookwatch::detail
