/*
 * Maps 64-bit keys to non-negative 32-bit indices by linear probing over two parallel arrays,
 * where a value of -1 marks an empty slot. The table size is a power of two and doubles before an
 * insertion would fill more than half of it, so every probe reaches an empty slot and both lookups
 * end. Nothing is ever removed.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ridgeloom::detail {

// An open-addressing map from 64-bit keys to non-negative 32-bit indices, for the road graph's
// node keys and grid cells. Lookups never allocate.
class FlatIndexMap {
public:
    explicit FlatIndexMap(std::size_t expected = 16) { rehash(capacityFor(expected)); }

    // The index stored under key, or -1.
    int32_t find(uint64_t key) const
    {
        for (std::size_t slot = slotOf(key);; slot = (slot + 1) & mask_) {
            const int32_t v = values_[slot];
            if (v < 0)
                return -1;
            if (keys_[slot] == key)
                return v;
        }
    }

    // The index stored under key; when there is none, stores value and returns it.
    int32_t findOrInsert(uint64_t key, int32_t value, bool& inserted)
    {
        // Grows before inserting when the load would pass half: at 16 slots holding 8 keys, (8 +
        // 1) * 2 = 18 > 16, so the table doubles to 32.
        if ((size_ + 1) * 2 > values_.size())
            rehash(values_.size() * 2);
        for (std::size_t slot = slotOf(key);; slot = (slot + 1) & mask_) {
            const int32_t v = values_[slot];
            // A stored value must be non-negative, since a negative one would read as an empty
            // slot.
            if (v < 0) {
                keys_[slot] = key;
                values_[slot] = value;
                ++size_;
                inserted = true;
                return value;
            }
            if (keys_[slot] == key) {
                inserted = false;
                return v;
            }
        }
    }

    std::size_t size() const { return size_; }

private:
    static std::size_t capacityFor(std::size_t expected)
    {
        std::size_t c = 16;
        while (c < expected * 2)
            c *= 2;
        return c;
    }

    // Multiplies the key and keeps its top log2(capacity) bits as the home slot.
    std::size_t slotOf(uint64_t key) const { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }

    void rehash(std::size_t capacity)
    {
        std::vector<uint64_t> oldKeys = std::move(keys_);
        std::vector<int32_t> oldValues = std::move(values_);
        keys_.assign(capacity, 0);
        values_.assign(capacity, -1);
        mask_ = capacity - 1;
        shift_ = 64;
        // shift_ ends as 64 minus log2(capacity): 16 slots give 60.
        for (std::size_t c = capacity; c > 1; c >>= 1)
            --shift_;
        size_ = 0;
        // Reinserting cannot grow the table again: size_ restarts at 0 and the new capacity is at
        // least twice the old count.
        for (std::size_t i = 0; i < oldValues.size(); ++i) {
            if (oldValues[i] >= 0) {
                bool inserted = false;
                findOrInsert(oldKeys[i], oldValues[i], inserted);
            }
        }
    }

    std::vector<uint64_t> keys_;
    std::vector<int32_t> values_;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    std::size_t size_ = 0;
};

} // namespace ridgeloom::detail
