/*
 * Looks in the one slot a key hashes to: remembering overwrites what was there, and forgetting
 * clears the slot only if it still holds that chunk.
 */
#include "bricks/BrickChunkCache.h"

#include "bricks/BrickChunk.h"

namespace qvl::bricks {

BrickChunk* BrickChunkCache::find(uint64_t key) const {
    Slot const& slot = slots[slotOf(key)];
    return slot.chunk && slot.key == key ? slot.chunk : nullptr;
}

void BrickChunkCache::remember(BrickChunk* chunk) { slots[slotOf(chunk->key)] = {chunk->key, chunk}; }

void BrickChunkCache::forget(BrickChunk const* chunk) {
    Slot& slot = slots[slotOf(chunk->key)];
    if (slot.chunk == chunk)
        slot = {};
}

} // namespace qvl::bricks
