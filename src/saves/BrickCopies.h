#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "bricks/Brick.h"

namespace qvl::saves {

// Copies of a store's bricks, each with a copy of its own extras, in room that outlives them:
// emptied after a save, the room takes the next save's copies without its pages being faulted
// in again, which on a virtual machine costs more than the copying itself. Copies are made on
// several threads. Move-only; a moved-from one is empty and has no room.
class BrickCopies {
public:
    BrickCopies() = default;
    ~BrickCopies();
    BrickCopies(BrickCopies&& other) noexcept;
    BrickCopies& operator=(BrickCopies&& other) noexcept;
    BrickCopies(BrickCopies const&) = delete;
    BrickCopies& operator=(BrickCopies const&) = delete;

    // Replaces the copies with copies of these bricks, in their order. Room too small for them
    // is replaced by room for a quarter more, so that a growing build does not need new room
    // at every save.
    void assign(std::vector<std::unique_ptr<bricks::Brick>> const& bricks);
    // Destroys the copies and keeps the room.
    void clear();
    // Makes room for at least `bricks` copies (a quarter more when it has to grow) and faults
    // its pages in, so that the copies made into it later fault none. When `stop` is set
    // meanwhile it gives the room up (none is kept) and returns false; true once it is made.
    bool reserve(size_t bricks, std::atomic<bool> const* stop = nullptr);

    size_t size() const { return count; }
    size_t room() const { return capacity; }
    bricks::Brick const* begin() const { return storage; }
    bricks::Brick const* end() const { return storage + count; }

private:
    void release();
    // Fresh room for `bricks` copies and a quarter more, when the room is smaller, in huge pages
    // when asked; true when it was made.
    bool grow(size_t bricks, bool hugePages);

    bricks::Brick* storage = nullptr;
    size_t count = 0;
    size_t capacity = 0;
};

} // namespace qvl::saves
