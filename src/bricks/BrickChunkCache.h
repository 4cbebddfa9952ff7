#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvl::bricks {

class BrickChunk;

// The chunks that the brick store looked up lately, one slot for each of 1,024 hashes of their
// keys, in front of the store's map of every chunk. A world arrives row by row, and a row of a
// spread-out build passes a few hundred chunks before the next row meets them again: in a world
// of tens of thousands of chunks each lookup in the map missed the cache twice (its bucket, its
// node), here it costs none. Each slot keeps its chunk's key beside it: a lookup that the slot
// does not answer (bricks removed in no particular order) then reads no chunk at all, where
// reading the key out of the slot's chunk missed the cache once more. A chunk is forgotten
// before it is freed.
class BrickChunkCache {
public:
    // The remembered chunk of that key, or null.
    BrickChunk* find(uint64_t key) const;
    void remember(BrickChunk* chunk);
    void forget(BrickChunk const* chunk);
    void clear() { slots.fill({}); }

private:
    struct Slot {
        uint64_t key = 0;
        BrickChunk* chunk = nullptr;
    };
    static constexpr int slotBits = 10;
    static size_t slotOf(uint64_t key) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - slotBits)); }
    std::array<Slot, size_t{1} << slotBits> slots{};
};

} // namespace qvl::bricks
