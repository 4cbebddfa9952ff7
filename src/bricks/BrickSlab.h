#pragma once

#include <cstddef>

namespace qvl::bricks {

// Where Brick objects live: large blocks of many places (LargeBlock) with a list of freed ones, so that a world of
// a million bricks is not a million heap allocations, each with its own bookkeeping. Brick's
// own operator new and delete use it; places are reused, and every block goes back to the heap
// when the last brick of the process is freed. Safe to use from several threads.
class BrickSlab {
public:
    // A place of `size` bytes (the size of a Brick; anything else comes from the heap).
    static void* take(std::size_t size);
    static void give(void* place, std::size_t size);
    // Places handed out and not given back.
    static std::size_t inUse();
};

} // namespace qvl::bricks
