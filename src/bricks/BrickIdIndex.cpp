#include "bricks/BrickIdIndex.h"

namespace qvl::bricks {

namespace {
// The array may grow to hold ids up to twice the bricks held plus this much.
constexpr size_t denseSlack = 65536;
} // namespace

Brick* BrickIdIndex::find(uint32_t id) const {
    if (id < dense.size() && dense[id])
        return dense[id];
    if (sparse.empty())
        return nullptr;
    auto entry = sparse.find(id);
    return entry == sparse.end() ? nullptr : entry->second;
}

bool BrickIdIndex::insert(uint32_t id, Brick* brick) {
    if (find(id))
        return false;
    if (id >= dense.size() && id < 2 * count + denseSlack)
        dense.resize(size_t(id) + 1); // the vector's own growth keeps this amortised
    if (id < dense.size())
        dense[id] = brick;
    else
        sparse.emplace(id, brick);
    count++;
    return true;
}

void BrickIdIndex::erase(uint32_t id, Brick const* brick) {
    if (id < dense.size() && dense[id] == brick) {
        dense[id] = nullptr;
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
    if (highest < 2 * (count + bricks) + denseSlack)
        dense.reserve(highest);
}

} // namespace qvl::bricks
