#include "saves/BrickCopies.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "bricks/BrickAttachments.h"
#include "core/LargeBlock.h"
#include "core/ParallelFor.h"

namespace qvl::saves {

namespace {

// Bricks one thread copies at a time, and the threads that help the caller.
constexpr size_t bricksPerSlice = 32768;
constexpr size_t copyHelpers = 3;

// Room for `bricks` copies in whole huge pages: a million bricks in 4 KiB pages are some twenty
// thousand page faults in the tick that copies them.
size_t roomBytes(size_t bricks) {
    return (bricks * sizeof(bricks::Brick) + LargeBlock::bytes - 1) / LargeBlock::bytes * LargeBlock::bytes;
}

bricks::Brick* allocateRoom(size_t bricks) {
    size_t bytes = roomBytes(bricks);
    void* room = std::aligned_alloc(LargeBlock::bytes, bytes);
    if (!room)
        throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: without huge pages the room works the same.
    madvise(room, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<bricks::Brick*>(room);
}

} // namespace

BrickCopies::~BrickCopies() { release(); }

BrickCopies::BrickCopies(BrickCopies&& other) noexcept
    : storage(std::exchange(other.storage, nullptr)), count(std::exchange(other.count, 0)),
      capacity(std::exchange(other.capacity, 0)) {}

BrickCopies& BrickCopies::operator=(BrickCopies&& other) noexcept {
    if (this != &other) {
        release();
        storage = std::exchange(other.storage, nullptr);
        count = std::exchange(other.count, 0);
        capacity = std::exchange(other.capacity, 0);
    }
    return *this;
}

void BrickCopies::release() {
    clear();
    std::free(storage);
    storage = nullptr;
    capacity = 0;
}

void BrickCopies::clear() {
    std::destroy(storage, storage + count);
    count = 0;
}

bool BrickCopies::grow(size_t bricks) {
    if (bricks <= capacity)
        return false;
    release();
    size_t wanted = bricks + bricks / 4;
    storage = allocateRoom(wanted);
    capacity = wanted;
    return true;
}

void BrickCopies::reserve(size_t bricks) {
    clear();
    if (!grow(bricks))
        return;
    size_t const bytes = roomBytes(capacity);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (madvise(storage, bytes, MADV_POPULATE_WRITE) == 0)
        return;
#endif
    // An older kernel: one write a page faults it in (the room is raw memory, nothing lives there).
    auto* bytesOfRoom = reinterpret_cast<unsigned char*>(storage);
    for (size_t at = 0; at < bytes; at += 4096)
        bytesOfRoom[at] = 0;
}

void BrickCopies::assign(std::vector<std::unique_ptr<bricks::Brick>> const& bricks) {
    clear();
    grow(bricks.size());
    size_t const slices = (bricks.size() + bricksPerSlice - 1) / bricksPerSlice;
    // Each slice copies into room no other slice touches; the store does not change meanwhile.
    parallelFor(slices, copyHelpers, [&](size_t slice) {
        size_t first = slice * bricksPerSlice;
        size_t last = std::min(bricks.size(), first + bricksPerSlice);
        for (size_t index = first; index < last; index++) {
            bricks::Brick* copy = ::new (storage + index) bricks::Brick(*bricks[index]);
            // A copy shares the extras' record, whose run-time fields the tick keeps writing.
            if (copy->attachments())
                copy->attachments() = std::make_shared<bricks::BrickAttachments>(*copy->attachments());
        }
    });
    count = bricks.size();
}

} // namespace qvl::saves
