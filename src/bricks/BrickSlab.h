#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "bricks/Brick.h"
#include "core/LargeBlock.h"

namespace qvl::bricks {

// Where Brick objects live: large blocks of many places (LargeBlock) with a list of freed ones, so
// that a world of a million bricks is not a million heap allocations, each with its own
// bookkeeping. Brick's own operator new and delete use it; places are reused, and every block goes
// back to the heap when the last brick of the process is freed. Safe to use from several threads.
//
// Every place also has a 32-bit number (handleOf, placeOf), both ways in a few instructions, so
// that an index holding a reference to every brick needs half the room of a pointer each. A
// block's first place holds its number; the blocks are aligned to their size, so a place finds
// its block by masking its address.
class BrickSlab {
public:
    // A place of `size` bytes (the size of a Brick; anything else comes from the heap).
    static void* take(std::size_t size);
    static void give(void* place, std::size_t size);
    // Places handed out and not given back.
    static std::size_t inUse();
    // Makes the blocks for `places` more bricks now (beyond the places still free) and has a
    // helper thread fault their memory in while the caller fills the first ones: on a virtual
    // machine, faulting a load's fresh memory in brick by brick cost more than the bricks' own
    // work. Places are handed out in the same order as without it. Callers that take the count
    // from a file check it against the file's size first. With `faultNow` false the helper
    // starts only at faultReserved(): making more large blocks while a helper faults others in
    // waits on the kernel's lock of the address space (on a fragmented machine, for the whole
    // time a huge page takes to assemble), so a load makes all its blocks first.
    static void reserve(std::size_t places, bool faultNow = true);
    static void faultReserved();

    // The number of a place that take() handed out for a Brick and that is still in use.
    static uint32_t handleOf(void const* place) {
        auto address = reinterpret_cast<uintptr_t>(place);
        auto const* header = reinterpret_cast<BlockHeader const*>(address & ~uintptr_t{LargeBlock::bytes - 1});
        assert(header->mark == blockMark && "not a place of the brick slab");
        return header->number * placesPerBlock +
               static_cast<uint32_t>((address & uintptr_t{LargeBlock::bytes - 1}) / placeBytes);
    }
    // The place of a number that handleOf answered while the place is in use.
    static void* placeOf(uint32_t handle) {
        unsigned char* block = blockTable[handle / placesPerBlock].load(std::memory_order_acquire);
        assert(block && "a handle of no block");
        return block + static_cast<std::size_t>(handle % placesPerBlock) * placeBytes;
    }

    // A place holds a Brick or, while free, the next free place.
    static constexpr std::size_t placeAlign = alignof(Brick) > alignof(void*) ? alignof(Brick) : alignof(void*);
    static constexpr std::size_t placeBytes =
        ((sizeof(Brick) > sizeof(void*) ? sizeof(Brick) : sizeof(void*)) + placeAlign - 1) / placeAlign * placeAlign;
    static constexpr uint32_t placesPerBlock = static_cast<uint32_t>(LargeBlock::bytes / placeBytes);

private:
    // Every handle fits in 32 bits; far more blocks than any world needs.
    static constexpr uint32_t maxBlocks = static_cast<uint32_t>(
        (uint64_t{1} << 32) / placesPerBlock < 65536 ? (uint64_t{1} << 32) / placesPerBlock : 65536);
    static constexpr uint32_t blockMark = 0x51564c42;
    struct BlockHeader {
        uint32_t number;
        uint32_t mark;
    };
    static_assert(sizeof(BlockHeader) <= placeBytes);
    // Marks a new block as the slab's block of that number; under the slab's lock.
    static void startBlock(unsigned char* block, uint32_t number);
    // Block number -> block, written under the slab's lock
    // before any place of the block is handed out.
    inline static std::atomic<unsigned char*> blockTable[maxBlocks];
};

} // namespace qvl::bricks
