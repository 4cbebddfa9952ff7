#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Prefetch.h"

namespace qvl::bricks {

class BrickChunk;

// The brick store's chunks by key (see BrickHolder): an open-addressing table of keys and owned
// chunks, probed linearly, a power of two long and at most three quarters full. It grows in one
// pass over one array. The node-based map it replaces walked a node per chunk, scattered over
// the heap, at each growth: a joining client applying a world of tens of thousands of chunks
// stalled for milliseconds on the packet that grew it.
class BrickChunkMap {
public:
    BrickChunkMap();
    ~BrickChunkMap();
    BrickChunkMap(BrickChunkMap const&) = delete;
    BrickChunkMap& operator=(BrickChunkMap const&) = delete;

    // The chunk of that key, or null.
    BrickChunk* find(uint64_t key) const;
    // Asks the processor for the slot where a search for the key starts, ahead of the search.
    void prefetch(uint64_t key) const { prefetchLine(&slots[homeOf(key)]); }
    // Takes the chunk under its key, which the map must not hold yet.
    BrickChunk& add(std::unique_ptr<BrickChunk> chunk);
    // Frees the chunk of that key; nothing without one.
    void erase(uint64_t key);
    // Frees every chunk.
    void clear();
    size_t size() const { return used; }

    // Calls `function` with every chunk, in no fixed order; it must not change the map.
    template <typename Function>
    void forEach(Function&& function) const {
        for (Slot const& slot : slots)
            if (slot.chunk)
                function(*slot.chunk);
    }

private:
    struct Slot {
        uint64_t key = 0;
        std::unique_ptr<BrickChunk> chunk; // null: the slot is free
    };
    size_t homeOf(uint64_t key) const;
    // The slot holding the key, or the free slot where a search for it ends.
    size_t probe(uint64_t key) const;
    void grow();

    std::vector<Slot> slots;
    size_t used = 0;
};

} // namespace qvl::bricks
