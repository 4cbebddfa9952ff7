#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <LinearMath/btVector3.h>

#include "core/LargeBlock.h"
#include "core/Prefetch.h"

namespace qvl::bricks {

class BrickChunk;

// The brick store's chunks by key (see BrickHolder): an open-addressing table of keys and owned
// chunks, probed linearly, a power of two long and at most three quarters full. It grows in one
// pass over one array. The node-based map it replaces walked a node per chunk, scattered over
// the heap, at each growth: a joining client applying a world of tens of thousands of chunks
// stalled for milliseconds on the packet that grew it.
//
// The chunks themselves live in the map's large blocks (LargeBlock), each at the start of a cache
// line, and a freed chunk's place waits for the next one (the blocks go when the map is cleared or
// destroyed: planting and removing one brick in an empty world must not make and free a block each
// time). So the map keeps the room of the most chunks it ever held (about 640 bytes a chunk) until
// it is cleared, and new chunks take the freed places first. From the heap, a million-brick world's
// chunks were spread over tens of megabytes of small pages: a removal's first look at its chunk
// missed the address cache as well as the data cache, where in a block's huge page it misses only
// the data, and each chunk's first line holds what that look reads.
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
    // Makes the chunk of a key that the map does not hold yet, with its corner at `origin`.
    BrickChunk& add(uint64_t key, btVector3 const& origin, bool colliding);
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
        BrickChunk* chunk = nullptr; // null: the slot is free
    };
    size_t homeOf(uint64_t key) const;
    // The slot holding the key, or the free slot where a search for it ends.
    size_t probe(uint64_t key) const;
    void grow();
    // A place for one chunk, and its return.
    void* takePlace();
    void freeChunk(BrickChunk* chunk);

    std::vector<Slot> slots;
    size_t used = 0;
    std::vector<std::unique_ptr<LargeBlock>> blocks;
    size_t placesUsedInLast = 0;
    std::vector<void*> freePlaces;
};

} // namespace qvl::bricks
