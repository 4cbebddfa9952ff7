#include "bricks/BrickSlab.h"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "bricks/Brick.h"
#include "core/LargeBlock.h"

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
    std::vector<std::unique_ptr<LargeBlock>> blocks;
    // Place 0 of each block is its header.
    std::size_t usedInLast = blockPlaces;
    Place* freePlaces = nullptr;
    std::size_t inUse = 0;
};

Slab& slab() {
    // Never destroyed: bricks freed during the process's exit still find it.
    static Slab* const instance = new Slab;
    return *instance;
}

} // namespace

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
            if (s.blocks.size() >= maxBlocks)
                throw std::bad_alloc();
            auto block = std::make_unique<LargeBlock>();
            auto* bytes = static_cast<unsigned char*>(block->data());
            auto* header = new (bytes) BlockHeader;
            header->number = static_cast<uint32_t>(s.blocks.size());
            header->mark = blockMark;
            s.blocks.push_back(std::move(block));
            blockTable[header->number].store(bytes, std::memory_order_release);
            s.usedInLast = 1;
        }
        place = static_cast<Place*>(s.blocks.back()->data()) + s.usedInLast++;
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
        for (size_t number = 0; number < s.blocks.size(); number++) {
            QVL_UNPOISON(s.blocks[number]->data(), LargeBlock::bytes);
            blockTable[number].store(nullptr, std::memory_order_relaxed);
        }
        s.blocks.clear();
        s.usedInLast = blockPlaces;
        s.freePlaces = nullptr;
        return;
    }
    auto* place = static_cast<Place*>(given);
    place->next = s.freePlaces;
    s.freePlaces = place;
    QVL_POISON(place, sizeof(Place));
}

std::size_t BrickSlab::inUse() {
    Slab& s = slab();
    std::lock_guard lock(s.mutex);
    return s.inUse;
}

} // namespace qvl::bricks
