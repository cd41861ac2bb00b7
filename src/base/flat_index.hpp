// Numbers things by key as they are met, in one open-addressed table of
// small slots: no allocation per key. The keys stay with their owner; a slot
// holds a thing's number and a part of its key's hash, which spares most
// comparisons of keys.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace bookwatch {

class FlatIndex {
public:
    // The number that the key of `hash` was given when it was first added,
    // and false; or, for a key not met before, `next`, and true.
    // `is_key(number)` tells whether a thing already numbered has the key.
    template <class IsKey>
    std::pair<std::uint32_t, bool> emplace(std::size_t hash, std::uint32_t next,
                                           const IsKey& is_key) {
        // At most half full, so that a search ends soon on a free slot.
        if (2 * (count_ + 1) > slots_.size()) {
            grow();
        }
        const std::uint32_t mark = spread(hash);
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = mark >> shift_;
        for (; slots_[at].number != FREE; at = (at + 1) & mask) {
            if (slots_[at].mark == mark && is_key(slots_[at].number)) {
                return {slots_[at].number, false};
            }
        }
        slots_[at] = {mark, next};
        ++count_;
        return {next, true};
    }

    // Empty again, the slots kept for the next keys: an index cleared and
    // filled again and again allocates only when it grows.
    void clear() {
        if (count_ > 0) {
            std::fill(slots_.begin(), slots_.end(), Slot{});
            count_ = 0;
        }
    }

private:
    static constexpr std::uint32_t FREE = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t FIRST_SIZE = 64;

    struct Slot {
        std::uint32_t mark = 0;  // the spread hash; its top bits pick the slot
        std::uint32_t number = FREE;
    };

    // std::hash of an integer is the integer, and keys a fixed step apart
    // share their low bits: a multiplication (Fibonacci hashing) spreads them
    // into the top bits.
    static std::uint32_t spread(std::size_t hash) {
        return static_cast<std::uint32_t>((std::uint64_t{hash} * 0x9E3779B97F4A7C15ULL) >> 32);
    }

    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.resize(std::max(FIRST_SIZE, 2 * old.size()));
        shift_ = 32;
        for (std::size_t size = slots_.size(); size > 1; size /= 2) {
            --shift_;
        }
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.number != FREE) {
                std::size_t at = slot.mark >> shift_;
                while (slots_[at].number != FREE) {
                    at = (at + 1) & mask;
                }
                slots_[at] = slot;
            }
        }
    }

    std::vector<Slot> slots_;  // a power of two of them, at most 2^32, or none
    unsigned shift_ = 32;      // 32 - log2 of their number
    std::size_t count_ = 0;
};

}  // namespace bookwatch
