#include "bricks/BrickIdIndex.h"

#include <algorithm>

#include "bricks/BrickSlab.h"

namespace qvl::bricks {

namespace {
// The array may grow to hold ids up to twice the bricks held plus this much.
constexpr size_t denseSlack = 65536;

// The array's entry of a brick: its slab number plus one, so that 0 is a free entry. Slab
// numbers stay below 2^32 - 1 (the slab has at most 65536 blocks), so the sum fits.
static_assert(uint64_t{65536} * BrickSlab::placesPerBlock < (uint64_t{1} << 32));
uint32_t entryOf(Brick const* brick) { return BrickSlab::handleOf(brick) + 1; }
} // namespace

Brick* BrickIdIndex::find(uint32_t id) const {
    if (id < dense.size() && dense[id])
        return static_cast<Brick*>(BrickSlab::placeOf(dense[id] - 1));
    if (sparse.empty())
        return nullptr;
    auto entry = sparse.find(id);
    return entry == sparse.end() ? nullptr : entry->second;
}

bool BrickIdIndex::insert(uint32_t id, Brick* brick) {
    if (find(id))
        return false;
    if (id >= dense.size() && id < 2 * count + denseSlack) {
        // Growing into room already reserved costs nothing; growing one entry at a time would
        // call into the vector for every brick of a load.
        if (id < dense.capacity())
            dense.resize(dense.capacity());
        else
            dense.resize(size_t(id) + 1); // the vector's own growth keeps this amortised
    }
    if (id < dense.size())
        dense[id] = entryOf(brick);
    else
        sparse.emplace(id, brick);
    count++;
    return true;
}

void BrickIdIndex::erase(uint32_t id, Brick const* brick) {
    if (id < dense.size() && dense[id] && dense[id] == entryOf(brick)) {
        dense[id] = 0;
        count--;
        return;
    }
    auto entry = sparse.find(id);
    if (entry != sparse.end() && entry->second == brick) {
        sparse.erase(entry);
        count--;
    }
}

void BrickIdIndex::clear() {
    dense.clear();
    dense.shrink_to_fit();
    sparse.clear();
    count = 0;
}

void BrickIdIndex::reserve(uint32_t firstId, size_t bricks) {
    size_t highest = size_t(firstId) + bricks;
    // Doubling, as the brick list does, so that many small loads stay linear.
    if (highest < 2 * (count + bricks) + denseSlack && highest > dense.capacity())
        dense.reserve(std::max(highest, 2 * dense.capacity()));
}

} // namespace qvl::bricks
