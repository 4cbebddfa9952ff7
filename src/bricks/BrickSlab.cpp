#include "bricks/BrickSlab.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "bricks/Brick.h"
#include "core/LargeBlock.h"
#include "core/LargeBlockFaulter.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QVL_POISON(place, size) ASAN_POISON_MEMORY_REGION(place, size)
#define QVL_UNPOISON(place, size) ASAN_UNPOISON_MEMORY_REGION(place, size)
#else
#define QVL_POISON(place, size) ((void)(place), (void)(size))
#define QVL_UNPOISON(place, size) ((void)(place), (void)(size))
#endif

namespace qvl::bricks {

namespace {

// A free place holds the next free place.
union Place {
    Place* next;
    alignas(Brick) unsigned char bytes[sizeof(Brick)];
};

} // namespace

static_assert(sizeof(Place) == BrickSlab::placeBytes);
constexpr std::size_t blockPlaces = BrickSlab::placesPerBlock;

namespace {

struct Slab {
    std::mutex mutex;
    // Blocks [0, filling) have handed out places; the ones after wait, reserved.
    std::vector<std::unique_ptr<LargeBlock>> blocks;
    std::size_t filling = 0;
    // Places used in block filling - 1; place 0 of each block is its header.
    std::size_t usedInLast = blockPlaces;
    Place* freePlaces = nullptr;
    std::size_t inUse = 0;
    // Faults reserved blocks in; finished before any block goes back to the heap.
    LargeBlockFaulter faulting;
    // Reserved blocks not yet given to `faulting`.
    std::vector<void*> unfaulted;
};

Slab& slab() {
    // Never destroyed: bricks freed during the process's exit still find it.
    static Slab* const instance = new Slab;
    return *instance;
}

void startFaulting(Slab& s) {
    if (!s.unfaulted.empty())
        s.faulting.start(std::exchange(s.unfaulted, {}));
}

} // namespace

void BrickSlab::startBlock(unsigned char* block, uint32_t number) {
    auto* header = new (block) BlockHeader;
    header->number = number;
    header->mark = blockMark;
    blockTable[number].store(block, std::memory_order_release);
}

void* BrickSlab::take(std::size_t size) {
    if (size != sizeof(Brick))
        return ::operator new(size);
    Slab& s = slab();
    std::lock_guard lock(s.mutex);
    Place* place;
    if (s.freePlaces) {
        place = s.freePlaces;
        QVL_UNPOISON(place, sizeof(Place));
        s.freePlaces = place->next;
    } else {
        if (s.usedInLast == blockPlaces) {
            if (s.filling == s.blocks.size()) {
                if (s.blocks.size() >= maxBlocks)
                    throw std::bad_alloc();
                s.blocks.push_back(std::make_unique<LargeBlock>());
            }
            // The header is written only now: writing it when the block was reserved would
            // fault its first huge page in on this thread, ahead of the helper.
            startBlock(static_cast<unsigned char*>(s.blocks[s.filling]->data()), static_cast<uint32_t>(s.filling));
            s.filling++;
            s.usedInLast = 1;
        }
        place = static_cast<Place*>(s.blocks[s.filling - 1]->data()) + s.usedInLast++;
    }
    s.inUse++;
    return place;
}

void BrickSlab::give(void* given, std::size_t size) {
    if (!given)
        return;
    if (size != sizeof(Brick)) {
        ::operator delete(given);
        return;
    }
    Slab& s = slab();
    std::lock_guard lock(s.mutex);
    if (--s.inUse == 0) {
        // The last brick: every place is free, so the blocks go back whole.
        s.faulting.finish();
        s.unfaulted.clear();
        for (size_t number = 0; number < s.blocks.size(); number++) {
            QVL_UNPOISON(s.blocks[number]->data(), LargeBlock::bytes);
            blockTable[number].store(nullptr, std::memory_order_relaxed);
        }
        s.blocks.clear();
        s.filling = 0;
        s.usedInLast = blockPlaces;
        s.freePlaces = nullptr;
        return;
    }
    auto* place = static_cast<Place*>(given);
    place->next = s.freePlaces;
    s.freePlaces = place;
    QVL_POISON(place, sizeof(Place));
}

void BrickSlab::reserve(std::size_t places, bool faultNow) {
    constexpr std::size_t placesPerFreshBlock = blockPlaces - 1;
    Slab& s = slab();
    std::lock_guard lock(s.mutex);
    std::size_t ready = (s.blocks.size() - s.filling) * placesPerFreshBlock + (blockPlaces - s.usedInLast);
    if (places <= ready)
        return;
    std::size_t wanted = (places - ready + placesPerFreshBlock - 1) / placesPerFreshBlock;
    // Only a head start: past the slab's limit the bricks themselves find it full.
    wanted = std::min<std::size_t>(wanted, maxBlocks - s.blocks.size());
    if (wanted == 0)
        return;
    s.faulting.finish();
    for (std::size_t i = 0; i < wanted; i++) {
        s.blocks.push_back(std::make_unique<LargeBlock>());
        s.unfaulted.push_back(s.blocks.back()->data());
    }
    if (faultNow)
        startFaulting(s);
}

void BrickSlab::faultReserved() {
    Slab& s = slab();
    std::lock_guard lock(s.mutex);
    startFaulting(s);
}

std::size_t BrickSlab::inUse() {
    Slab& s = slab();
    std::lock_guard lock(s.mutex);
    return s.inUse;
}

} // namespace qvl::bricks
