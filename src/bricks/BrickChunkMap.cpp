/*
 * Keeps chunks at fixed addresses in large blocks and finds them through a separate table of keys
 * and pointers, so the table can grow or shift its entries without moving a chunk. Finding, adding
 * and erasing share one linear probe from a key's home slot. A new chunk takes a freed place
 * first, and erasing gives its place back.
 */
#include "bricks/BrickChunkMap.h"

#include <bit>
#include <cassert>
#include <new>
#include <utility>

#include "bricks/BrickChunk.h"

namespace qvl::bricks {

namespace {

constexpr size_t firstChunkSlots = 16;

constexpr size_t cacheLine = 64;
static_assert(alignof(BrickChunk) <= cacheLine);
// Rounded up to whole cache lines: a chunk of 600 bytes would take 640.
constexpr size_t placeBytes = (sizeof(BrickChunk) + cacheLine - 1) / cacheLine * cacheLine;
constexpr size_t placesPerBlock = LargeBlock::bytes / placeBytes;

} // namespace

BrickChunkMap::BrickChunkMap() : slots(firstChunkSlots) {}

BrickChunkMap::~BrickChunkMap() { clear(); }

void* BrickChunkMap::takePlace() {
    if (!freePlaces.empty()) {
        void* place = freePlaces.back();
        freePlaces.pop_back();
        return place;
    }
    // placesUsedInLast counts in the last block only; the blocks before it are used up, and their
    // freed places come back through freePlaces.
    if (blocks.empty() || placesUsedInLast == placesPerBlock) {
        blocks.push_back(std::make_unique<LargeBlock>());
        placesUsedInLast = 0;
    }
    return static_cast<unsigned char*>(blocks.back()->data()) + placeBytes * placesUsedInLast++;
}

void BrickChunkMap::freeChunk(BrickChunk* chunk) {
    chunk->~BrickChunk();
    freePlaces.push_back(chunk);
}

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

BrickChunk* BrickChunkMap::find(uint64_t key) const { return slots[probe(key)].chunk; }

BrickChunk& BrickChunkMap::add(uint64_t key, btVector3 const& origin, bool colliding) {
    // Grows before probing, since growing replaces the array that `slot` points into. Of 16 slots
    // twelve fill up; the thirteenth chunk doubles the table.
    if ((used + 1) * 4 > slots.size() * 3)
        grow();
    Slot& slot = slots[probe(key)];
    assert(!slot.chunk && "the map holds a chunk of that key already");
    void* place = takePlace();
    try {
        slot.chunk = new (place) BrickChunk(origin, colliding);
    } catch (...) {
        // The slot's chunk is still null here, so only the place has to go back.
        freePlaces.push_back(place);
        throw;
    }
    slot.chunk->key = key;
    slot.key = key;
    used++;
    return *slot.chunk;
}

void BrickChunkMap::erase(uint64_t key) {
    size_t const mask = slots.size() - 1;
    size_t hole = probe(key);
    if (!slots[hole].chunk)
        return;
    freeChunk(std::exchange(slots[hole].chunk, nullptr));
    used--;
    // Every entry after the hole up to the next free slot whose search passes the hole moves
    // into it, so that no search stops early at the freed slot.
    for (size_t next = (hole + 1) & mask; slots[next].chunk; next = (next + 1) & mask) {
        size_t const home = homeOf(slots[next].key);
        // The entry stays if its home lies after the hole and no later than its own slot, counted
        // round the table's end: with the hole at 14 and the entry at 1, home 15 stays and home 14
        // moves.
        bool const homeAfterHole = hole < next ? hole < home && home <= next : hole < home || home <= next;
        if (homeAfterHole)
            continue;
        slots[hole] = std::exchange(slots[next], Slot());
        hole = next;
    }
}

void BrickChunkMap::clear() {
    // The blocks do not know what lives in them, so the destructors run before the blocks go.
    for (Slot const& slot : slots)
        if (slot.chunk)
            slot.chunk->~BrickChunk();
    slots = std::vector<Slot>(firstChunkSlots);
    used = 0;
    blocks.clear();
    placesUsedInLast = 0;
    freePlaces = std::vector<void*>();
}

void BrickChunkMap::grow() {
    std::vector<Slot> old = std::exchange(slots, std::vector<Slot>(slots.size() * 2));
    for (Slot const& slot : old)
        if (slot.chunk)
            slots[probe(slot.key)] = slot;
}

} // namespace qvl::bricks
