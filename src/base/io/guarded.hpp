// A value that belongs to its own lock.
//
// A holder that fails while it holds the lock may leave the value half
// changed, and std::mutex would not remember that. So a lock released while an
// exception unwinds through its holder is an internal fault that ends the
// process (std::terminate, whose handler restores the terminal): nobody ever
// takes the lock again and sees the half-applied value.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace bookwatch {

template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Access to the value for the guard's life.
    class Locked {
    public:
        explicit Locked(Guarded& owner) : owner_(&owner), lock_(owner.mutex_) {}
        Locked(Locked&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_at_lock_(other.exceptions_at_lock_) {}
        Locked& operator=(Locked&&) = delete;
        ~Locked() {
            if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_lock_) {
                std::terminate();
            }
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_lock_ = std::uncaught_exceptions();
    };

    Locked lock() { return Locked(*this); }

    // Copies the value out under the lock.
    T read() {
        auto locked = lock();
        return *locked;
    }

    // Replaces the value under the lock.
    void store(T value) {
        auto locked = lock();
        *locked = std::move(value);
    }

private:
    std::mutex mutex_;
    T value_;
};

}  // namespace bookwatch
