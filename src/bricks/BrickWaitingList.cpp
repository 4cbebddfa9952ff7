/*
 * Keeps the waiting bricks of every chunk in one shared array, where each chunk's bricks form a
 * linked list of indices. A chunk's links hold good only until clear, which resets them in each
 * chunk still listed before emptying the arrays.
 */
#include "bricks/BrickWaitingList.h"

#include "bricks/BrickChunk.h"

namespace qvl::bricks {

namespace {

// Room that the list keeps after a load: a packet's worth and more, but not the megabytes of a
// save's load.
constexpr size_t keptEntries = 65536;

} // namespace

void BrickWaitingList::add(BrickChunk& chunk, Brick* brick) {
    using Links = BrickChunk::WaitingLinks;
    auto const index = static_cast<uint32_t>(entries.size());
    entries.push_back({brick, Links::none});
    Links& links = chunk.waiting;
    if (links.first == Links::none) {
        links.first = index;
        // A chunk emptied by take still has its slot, so a later add does not list it twice.
        if (links.slot == Links::none) {
            links.slot = static_cast<uint32_t>(order.size());
            order.push_back(&chunk);
        }
    } else {
        entries[links.last].next = index;
    }
    links.last = index;
}

void BrickWaitingList::take(BrickChunk& chunk, std::vector<Brick*>& out) {
    using Links = BrickChunk::WaitingLinks;
    for (uint32_t index = chunk.waiting.first; index != Links::none; index = entries[index].next)
        out.push_back(entries[index].brick);
    chunk.waiting.first = Links::none;
    chunk.waiting.last = Links::none;
}

void BrickWaitingList::forget(BrickChunk& chunk) {
    // Nulled, not erased: the slots of later chunks are positions in this array.
    if (chunk.waiting.slot != BrickChunk::WaitingLinks::none)
        order[chunk.waiting.slot] = nullptr;
    chunk.waiting = {};
}

void BrickWaitingList::clear() {
    for (BrickChunk* chunk : order)
        if (chunk)
            chunk->waiting = {};
    order.clear();
    if (entries.capacity() > keptEntries)
        entries = {};
    else
        entries.clear();
}

} // namespace qvl::bricks
