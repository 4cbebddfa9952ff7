#include "bricks/BrickChunkMap.h"

#include <bit>
#include <cassert>
#include <utility>

#include "bricks/BrickChunk.h"

namespace qvl::bricks {

namespace {

constexpr size_t firstChunkSlots = 16;

} // namespace

BrickChunkMap::BrickChunkMap() : slots(firstChunkSlots) {}

BrickChunkMap::~BrickChunkMap() = default;

size_t BrickChunkMap::homeOf(uint64_t key) const {
    // Fibonacci hashing: neighbouring chunks' keys differ in a few bits, which the top bits of
    // the product spread over the whole table.
    int const bits = std::countr_zero(slots.size());
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

size_t BrickChunkMap::probe(uint64_t key) const {
    size_t const mask = slots.size() - 1;
    size_t index = homeOf(key);
    while (slots[index].chunk && slots[index].key != key)
        index = (index + 1) & mask;
    return index;
}

BrickChunk* BrickChunkMap::find(uint64_t key) const {
    return slots[probe(key)].chunk.get();
}

BrickChunk& BrickChunkMap::add(std::unique_ptr<BrickChunk> chunk) {
    if ((used + 1) * 4 > slots.size() * 3)
        grow();
    Slot& slot = slots[probe(chunk->key)];
    assert(!slot.chunk && "the map holds a chunk of that key already");
    slot.key = chunk->key;
    slot.chunk = std::move(chunk);
    used++;
    return *slot.chunk;
}

void BrickChunkMap::erase(uint64_t key) {
    size_t const mask = slots.size() - 1;
    size_t hole = probe(key);
    if (!slots[hole].chunk)
        return;
    slots[hole].chunk.reset();
    used--;
    // Every entry after the hole up to the next free slot whose search passes the hole moves
    // into it, so that no search stops early at the freed slot.
    for (size_t next = (hole + 1) & mask; slots[next].chunk; next = (next + 1) & mask) {
        size_t const home = homeOf(slots[next].key);
        bool const homeAfterHole = hole < next ? hole < home && home <= next : hole < home || home <= next;
        if (homeAfterHole)
            continue;
        slots[hole] = std::move(slots[next]);
        hole = next;
    }
}

void BrickChunkMap::clear() {
    slots = std::vector<Slot>(firstChunkSlots);
    used = 0;
}

void BrickChunkMap::grow() {
    std::vector<Slot> old = std::exchange(slots, std::vector<Slot>(slots.size() * 2));
    for (Slot& slot : old)
        if (slot.chunk)
            slots[probe(slot.key)] = std::move(slot);
}

} // namespace qvl::bricks
