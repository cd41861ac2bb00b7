// A bounded list that keeps the newest N entries, oldest first: appending to
// a full buffer drops the oldest. Storage is allocated once, up front, so an
// append never allocates (beyond what the moved-in value already owns).
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <iterator>
#include <utility>

namespace bookwatch {

template <class T, std::size_t N>
class RingBuffer {
    static_assert(N > 0, "a ring buffer holds at least one entry");

public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Appends `value` as the newest entry; a full buffer first drops its oldest.
    void push_back(T value) {
        if (size_ < N) {
            slots_[(first_ + size_) % N] = std::move(value);
            ++size_;
        } else {
            slots_[first_] = std::move(value);
            first_ = (first_ + 1) % N;
        }
    }

    // Drops the oldest entry; the buffer must not be empty.
    void pop_front() {
        assert(size_ > 0);
        first_ = (first_ + 1) % N;
        --size_;
    }
    // Drops every entry; the storage stays.
    void clear() {
        first_ = 0;
        size_ = 0;
    }

    // Entry `index`, counted from the oldest (0).
    const T& operator[](std::size_t index) const {
        assert(index < size_);
        return slots_[(first_ + index) % N];
    }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[size_ - 1]; }

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        const_iterator(const RingBuffer* ring, std::size_t index) : ring_(ring), index_(index) {}
        reference operator*() const { return (*ring_)[index_]; }
        pointer operator->() const { return &(*ring_)[index_]; }
        reference operator[](difference_type n) const { return (*ring_)[index_ + n]; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            auto old = *this;
            ++index_;
            return old;
        }
        const_iterator& operator--() {
            --index_;
            return *this;
        }
        const_iterator operator--(int) {
            auto old = *this;
            --index_;
            return old;
        }
        const_iterator& operator+=(difference_type n) {
            index_ += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            index_ -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.index_ <=> b.index_;
        }

    private:
        const RingBuffer* ring_ = nullptr;
        std::size_t index_ = 0;
    };

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

private:
    std::array<T, N> slots_{};
    std::size_t first_ = 0;
    std::size_t size_ = 0;
};

}  // namespace bookwatch
