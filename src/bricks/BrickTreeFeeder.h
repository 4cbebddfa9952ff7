#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include <glm/vec3.hpp>

#include "bricks/BrickTreeLeaves.h"
#include "bricks/RTree.h"

namespace qvl::bricks {

class Brick;

// The brick store's tree (see BrickHolder).
using BrickTree = RTree<Brick*, int, 3, float, 8, 4, BrickTreeLeaves>;

// Inserts bricks into a tree on a thread of its own, in exactly the order they were pushed, so
// that the tree comes out as inserting them one by one on the calling thread makes it, while
// the caller goes on reading the next bricks of a load. The tree is the worker's until sync()
// returns: the caller must not look at it before (or push meanwhile). The thread ends with the
// feeder, after inserting what it was given.
class BrickTreeFeeder {
public:
    // Starts the worker; throws std::system_error when no thread can be started.
    explicit BrickTreeFeeder(BrickTree& tree);
    ~BrickTreeFeeder();
    BrickTreeFeeder(BrickTreeFeeder const&) = delete;
    BrickTreeFeeder& operator=(BrickTreeFeeder const&) = delete;

    // Queues the brick with its box; waits while the worker is a whole queue behind.
    void push(glm::ivec3 const& min, glm::ivec3 const& max, Brick* brick) {
        if (written - consumedSeen == capacity)
            waitForRoom();
        Entry& entry = ring[written % capacity];
        entry.min = min;
        entry.max = max;
        entry.brick = brick;
        written++;
        if (written - published.load(std::memory_order_relaxed) >= publishEvery)
            publish();
    }
    // Returns once every pushed brick is in the tree; the tree is the caller's until the next
    // push. Throws again what an insertion threw (the bricks after it are not in the tree).
    void sync();

private:
    struct Entry {
        glm::ivec3 min;
        glm::ivec3 max;
        Brick* brick;
    };
    // Bricks queued at most: half a megabyte, far ahead of the worker.
    static constexpr uint64_t capacity = uint64_t{1} << 14;
    // The worker is told of new bricks in groups: telling it costs more than a brick.
    static constexpr uint64_t publishEvery = 256;
    // Set in `published` when the worker is to end once it has inserted everything.
    static constexpr uint64_t stopBit = uint64_t{1} << 63;

    void publish();
    void waitForRoom();
    void run();

    // The caller's fields, the worker's and the shared counters each on a cache line of their
    // own: the caller writes `written` for every brick, and a worker reading anything on that
    // line would wait for it at every insertion.
    static constexpr size_t cacheLine = 64;

    BrickTree& tree;
    std::unique_ptr<Entry[]> ring;
    std::thread worker;
    // Written by the caller only: bricks pushed, and the worker's progress last seen.
    alignas(cacheLine) uint64_t written = 0;
    uint64_t consumedSeen = 0;
    // Bricks the worker may take (with stopBit once it is to end), and bricks it has inserted.
    alignas(cacheLine) std::atomic<uint64_t> published{0};
    alignas(cacheLine) std::atomic<uint64_t> consumed{0};
    // What an insertion threw; written by the worker before it publishes the count past it.
    alignas(cacheLine) std::exception_ptr failure;
};

} // namespace qvl::bricks
