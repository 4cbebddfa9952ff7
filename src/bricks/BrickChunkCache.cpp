#include "bricks/BrickChunkCache.h"

#include "bricks/BrickChunk.h"

namespace qvl::bricks {

BrickChunk* BrickChunkCache::find(uint64_t key) const {
    BrickChunk* chunk = slots[slotOf(key)];
    return chunk && chunk->key == key ? chunk : nullptr;
}

void BrickChunkCache::remember(BrickChunk* chunk) {
    slots[slotOf(chunk->key)] = chunk;
}

void BrickChunkCache::forget(BrickChunk const* chunk) {
    BrickChunk*& slot = slots[slotOf(chunk->key)];
    if (slot == chunk)
        slot = nullptr;
}

} // namespace qvl::bricks
