#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qvl::server {

// A map from 64-bit keys to values for the navigation's inner loops: open addressing with linear
// probing in one array. Emptying it takes constant time and keeps every slot's value, so values
// holding vectors keep their capacity and a search run again allocates next to nothing. A newly
// added key finds whatever its slot held before: the caller resets what it reads. References to
// values last until the next `add`.
template <typename Value>
class KeyedSlots {
public:
    // The value under the key, or null.
    Value* find(uint64_t key) {
        if (slots.empty())
            return nullptr;
        for (size_t at = home(key);; at = (at + 1) & mask) {
            Slot& slot = slots[at];
            if (slot.stamp != stamp)
                return nullptr;
            if (slot.key == key)
                return &slot.value;
        }
    }
    Value const* find(uint64_t key) const { return const_cast<KeyedSlots*>(this)->find(key); }

    // The value under the key, the key added when missing (`added` says so).
    Value& add(uint64_t key, bool& added) {
        if ((count + 1) * 2 > slots.size())
            grow();
        for (size_t at = home(key);; at = (at + 1) & mask) {
            Slot& slot = slots[at];
            if (slot.stamp != stamp) {
                slot.stamp = stamp;
                slot.key = key;
                count++;
                added = true;
                return slot.value;
            }
            if (slot.key == key) {
                added = false;
                return slot.value;
            }
        }
    }

    void erase(uint64_t key) {
        if (slots.empty())
            return;
        size_t hole = home(key);
        for (;; hole = (hole + 1) & mask) {
            if (slots[hole].stamp != stamp)
                return;
            if (slots[hole].key == key)
                break;
        }
        // Later entries of the same run move back into the hole unless that would put them
        // before their home slot.
        for (size_t next = (hole + 1) & mask; slots[next].stamp == stamp; next = (next + 1) & mask) {
            size_t want = home(slots[next].key);
            if (((next - want) & mask) >= ((next - hole) & mask)) {
                slots[hole].key = slots[next].key;
                std::swap(slots[hole].value, slots[next].value);
                hole = next;
            }
        }
        slots[hole].stamp = stamp - 1;
        count--;
    }

    // Forgets every key; the values stay for reuse.
    void clear() {
        count = 0;
        if (++stamp == 0) {
            for (Slot& slot : slots)
                slot.stamp = 0;
            stamp = 1;
        }
    }
    // Forgets every key and frees the slots.
    void release() {
        slots = std::vector<Slot>();
        mask = 0;
        shift = 64;
        count = 0;
        stamp = 1;
    }
    size_t size() const { return count; }
    size_t capacity() const { return slots.size(); }

private:
    struct Slot {
        uint64_t key = 0;
        uint32_t stamp = 0;
        Value value{};
    };
    size_t home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift); }
    void grow() {
        std::vector<Slot> old = std::move(slots);
        size_t size = old.empty() ? 64 : old.size() * 2;
        slots = std::vector<Slot>(size);
        mask = size - 1;
        shift = 64;
        for (size_t bits = size; bits > 1; bits >>= 1)
            shift--;
        uint32_t const oldStamp = stamp;
        stamp = 1;
        count = 0;
        bool added = false;
        for (Slot& slot : old)
            if (slot.stamp == oldStamp)
                add(slot.key, added) = std::move(slot.value);
    }

    std::vector<Slot> slots;
    size_t mask = 0;
    int shift = 64;
    size_t count = 0;
    uint32_t stamp = 1;
};

} // namespace qvl::server
