#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/LargeBlockFaulter.h"

namespace qvl::bricks {

class Brick;

// Bricks by id. The server hands out ids in order, so they are dense: most live in a plain array
// indexed by id that holds each brick's slab number (BrickSlab::handleOf) plus one, 0 for none:
// 4 bytes a brick and no node each. An id far beyond the bricks held (a client can receive any id
// from its server) goes to a hash map instead, so no id makes the array huge. Every brick given
// must live in the brick slab (any Brick made with new does).
class BrickIdIndex {
public:
    // Null when no brick has the id.
    Brick* find(uint32_t id) const;
    // False (and nothing changes) when the id is taken.
    bool insert(uint32_t id, Brick* brick);
    // Forgets the id when it belongs to that brick.
    void erase(uint32_t id, Brick const* brick);
    void clear();
    // Room for `bricks` more bricks numbered from `firstId` on, when they would go in the array.
    void reserve(uint32_t firstId, size_t bricks);
    // The array's room past the ids it holds: the first insertion past them fills it with zeros.
    LargeBlockFaulter::Range spareRoom() {
        return {dense.data() + dense.size(), (dense.capacity() - dense.size()) * sizeof(uint32_t)};
    }
    size_t size() const { return count; }

private:
    std::vector<uint32_t> dense;
    std::unordered_map<uint32_t, Brick*> sparse;
    size_t count = 0;
};

} // namespace qvl::bricks
