// A bounded channel between one sending task and one receiving task, which
// may run at the same time on different workers of one io_context.
//
// A full channel makes the sender wait, so no record is ever dropped. Once the
// receiving end is gone every send fails and hands its record back; once the
// sending end is gone the receiver still takes every queued record and only
// then learns that the channel is closed.
//
// Why timers: a waiting side is suspended in a wait on its own steady_timer,
// an operation that the io_context owns. Ending a task scope destroys that
// operation and with it the waiting task, its frame and the channel end in
// it. A handler kept inside the channel itself would instead be owned by the
// channel, which the waiting frame keeps alive: neither would ever be freed.
// The other side wakes a waiter by cancelling its timer.
//
// The records live in a ring of `capacity` slots made when the channel is,
// so sending and receiving move records and allocate nothing.
//
// Both ends must be gone before the io_context of the channel's executor is
// destroyed (they normally live in task frames of that context), because the
// timers belong to it.
#pragma once

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace bookwatch {

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(boost::asio::any_io_executor executor,
                                               std::size_t capacity);

namespace detail {

// What the two ends share. Every member, the timers included (Asio timers
// are not safe for concurrent use), is used only under `mutex`.
template <class T>
class ChannelState {
public:
    enum class Side { Sender, Receiver };
    enum class Step { Done, Refused, Wait };

    ChannelState(const boost::asio::any_io_executor& executor, std::size_t capacity)
        // A channel that holds nothing would never let a send complete.
        : slots_(std::max<std::size_t>(capacity, 1)),
          sender_wake_(executor),
          receiver_wake_(executor) {}

    // Queues `value` (done), leaves it with the caller when the receiver is
    // gone (refused), or leaves it there because the channel is full (wait).
    Step try_push(T& value) {
        std::lock_guard lock(mutex_);
        if (!receiver_alive_) {
            return Step::Refused;
        }
        if (count_ == slots_.size()) {
            return Step::Wait;
        }
        slots_[(first_ + count_) % slots_.size()] = std::move(value);
        ++count_;
        wake(receiver_waiting_, receiver_wake_);
        return Step::Done;
    }

    // Moves the oldest record into `out` (done), reports the channel closed
    // and drained (refused), or finds it empty with a live sender (wait).
    Step try_pop(std::optional<T>& out) {
        std::lock_guard lock(mutex_);
        if (count_ > 0) {
            out.emplace(take_first());
            wake(sender_waiting_, sender_wake_);
            return Step::Done;
        }
        return sender_alive_ ? Step::Wait : Step::Refused;
    }

    // Moves every queued record, oldest first, to the end of `out` (done);
    // otherwise as try_pop.
    Step try_pop_all(std::vector<T>& out) {
        std::lock_guard lock(mutex_);
        if (count_ > 0) {
            while (count_ > 0) {
                out.push_back(take_first());
            }
            wake(sender_waiting_, sender_wake_);
            return Step::Done;
        }
        return sender_alive_ ? Step::Wait : Step::Refused;
    }

    void close_sender() {
        std::lock_guard lock(mutex_);
        sender_alive_ = false;
        wake(receiver_waiting_, receiver_wake_);
    }

    void close_receiver() {
        std::vector<T> unread;
        {
            std::lock_guard lock(mutex_);
            receiver_alive_ = false;
            // Nobody can read them any more; free what they own now rather
            // than with the sender, and outside the lock.
            unread.swap(slots_);
            count_ = 0;
            wake(sender_waiting_, sender_wake_);
        }
    }

    // Returns once `side` may be able to go on: the other side changed the
    // state, or it already had when the wait began. The caller re-checks.
    boost::asio::awaitable<void> wait(Side side) {
        auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
        co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
            [self = this, side](auto handler) { self->arm(side, std::move(handler)); }, token);
    }

private:
    // Runs once the waiting task is suspended. The condition is checked again
    // under the lock, so a change made since the caller's own check is not
    // missed: the wait then completes at once.
    template <class Handler>
    void arm(Side side, Handler handler) {
        std::lock_guard lock(mutex_);
        const bool sender = side == Side::Sender;
        auto& timer = sender ? sender_wake_ : receiver_wake_;
        bool& waiting = sender ? sender_waiting_ : receiver_waiting_;
        const bool ready =
            sender ? (!receiver_alive_ || count_ < slots_.size()) : (!sender_alive_ || count_ > 0);
        waiting = !ready;
        if (ready) {
            timer.expires_after(std::chrono::steady_clock::duration::zero());
        } else {
            timer.expires_at(boost::asio::steady_timer::time_point::max());
        }
        timer.async_wait(std::move(handler));
    }

    // Called under the lock, with a record queued.
    T take_first() {
        T record = std::move(slots_[first_]);
        first_ = (first_ + 1) % slots_.size();
        --count_;
        return record;
    }

    // Called under the lock, after a change the other side may wait for.
    static void wake(bool& waiting, boost::asio::steady_timer& timer) {
        if (waiting) {
            waiting = false;
            timer.cancel();
        }
    }

    std::mutex mutex_;
    // The queue: `count_` records from slot `first_` on, wrapping around.
    // Empty once the receiver is gone, when nothing can be queued any more.
    std::vector<T> slots_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    bool sender_alive_ = true;
    bool receiver_alive_ = true;
    bool sender_waiting_ = false;
    bool receiver_waiting_ = false;
    boost::asio::steady_timer sender_wake_;
    boost::asio::steady_timer receiver_wake_;
};

}  // namespace detail

// The sending end. Move-only; destroying it closes the channel for the
// receiver, which still takes the records already queued.
template <class T>
class Sender {
public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // Queues `value` at once when the channel has room (true); otherwise
    // leaves it as it was, for send() to wait with or hand back. Not a
    // coroutine: the common case costs one lock and no frame.
    bool try_send(T& value) {
        assert(state_ && "send on a moved-from Sender");
        return state_->try_push(value) == detail::ChannelState<T>::Step::Done;
    }

    // Queues `value`, waiting while the channel is full. Returns nullopt once
    // it is queued, or `value` itself when the receiver is gone, including
    // when it goes during the wait.
    boost::asio::awaitable<std::optional<T>> send(T value) {
        assert(state_ && "send on a moved-from Sender");
        using State = detail::ChannelState<T>;
        // The operation holds its own share, so the timer it may wait on
        // lives as long as the wait, whatever becomes of this end.
        const auto state = state_;
        for (;;) {
            const auto step = state->try_push(value);
            if (step == State::Step::Done) {
                co_return std::nullopt;
            }
            if (step == State::Step::Refused) {
                co_return std::optional<T>(std::move(value));
            }
            co_await state->wait(State::Side::Sender);
        }
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(boost::asio::any_io_executor,
                                                             std::size_t);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void close() noexcept {
        if (state_) {
            state_->close_sender();
            state_.reset();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end. Move-only; destroying it makes every later send, and a
// send waiting at that moment, fail with its record handed back.
template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next record in sending order, waiting while the channel is empty.
    // nullopt means closed: the sender is gone and every record was taken.
    boost::asio::awaitable<std::optional<T>> receive() {
        std::optional<T> record;
        if (!co_await take([&record](State& state) { return state.try_pop(record); })) {
            co_return std::nullopt;
        }
        co_return record;
    }

    // Every record queued, appended to `out` in sending order, waiting while
    // the channel is empty: one lock and at most one wait for any number of
    // records. False means closed: the sender is gone and every record was
    // taken. `out` keeps its capacity from call to call when the caller
    // clears it, so steady use allocates nothing.
    boost::asio::awaitable<bool> receive_all(std::vector<T>& out) {
        return take([&out](State& state) { return state.try_pop_all(out); });
    }

private:
    using State = detail::ChannelState<T>;

    // Runs `pop` (try_pop or try_pop_all) until it takes something (true) or
    // finds the channel closed and drained (false), waiting while it is
    // empty.
    template <class Pop>
    boost::asio::awaitable<bool> take(Pop pop) {
        assert(state_ && "receive on a moved-from Receiver");
        // The operation holds its own share, as a send does.
        const auto state = state_;
        for (;;) {
            const auto step = pop(*state);
            if (step != State::Step::Wait) {
                co_return step == State::Step::Done;
            }
            co_await state->wait(State::Side::Receiver);
        }
    }

    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(boost::asio::any_io_executor,
                                                             std::size_t);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void close() noexcept {
        if (state_) {
            state_->close_receiver();
            state_.reset();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` records (at least one) whose waits run
// on `executor`.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(boost::asio::any_io_executor executor,
                                               std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(executor, capacity);
    return {Sender<T>(state), Receiver<T>(std::move(state))};
}

}  // namespace bookwatch
