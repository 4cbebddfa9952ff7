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

// Room made ahead, off the tick, is asked for in huge pages: fewer faults, and the copy into it
// misses fewer page-table entries. Room made in the tick is not: when free memory is in pieces,
// the kernel first compacts it to give a huge page, which can take longer than the copy.
bricks::Brick* allocateRoom(size_t bricks, bool hugePages) {
    size_t bytes = roomBytes(bricks);
    void* room = std::aligned_alloc(LargeBlock::bytes, bytes);
    if (!room)
        throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: without huge pages the room works the same.
    if (hugePages)
        madvise(room, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<bricks::Brick*>(room);
}

// Faults in room in pieces of this many bytes, so that a stop is seen soon.
constexpr size_t faultPieceBytes = 4 * LargeBlock::bytes;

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

bool BrickCopies::grow(size_t bricks, bool hugePages) {
    if (bricks <= capacity)
        return false;
    release();
    size_t wanted = bricks + bricks / 4;
    storage = allocateRoom(wanted, hugePages);
    capacity = wanted;
    return true;
}

bool BrickCopies::reserve(size_t bricks, std::atomic<bool> const* stop) {
    clear();
    if (!grow(bricks, true))
        return true;
    size_t const bytes = roomBytes(capacity);
    auto* bytesOfRoom = reinterpret_cast<unsigned char*>(storage);
    for (size_t piece = 0; piece < bytes; piece += faultPieceBytes) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            release();
            return false;
        }
        size_t const length = std::min(faultPieceBytes, bytes - piece);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        if (madvise(bytesOfRoom + piece, length, MADV_POPULATE_WRITE) == 0)
            continue;
#endif
        // An older kernel: one write a page faults it in
        // (the room is raw memory, nothing lives there).
        for (size_t at = piece; at < piece + length; at += 4096)
            bytesOfRoom[at] = 0;
    }
    return true;
}

void BrickCopies::assign(std::vector<std::unique_ptr<bricks::Brick>> const& bricks) {
    clear();
    grow(bricks.size(), false);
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
