/*
 * Passes boxes and bricks from the pushing thread to one worker through a ring buffer. Two growing
 * counts govern it: the caller raises published after filling entries, the worker raises consumed
 * after handling them, and an entry is refilled only once consumed has passed it. Each side sleeps
 * on the other's count.
 */
#include "bricks/BrickTreeFeeder.h"

#include <utility>

namespace qvl::bricks {

namespace {

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

BrickTreeFeeder::BrickTreeFeeder(BrickTree& tree) : tree(tree), ring(new Entry[capacity]) {
    // Started in the body, when the counters that run() reads are initialized; they are declared
    // after worker.
    worker = std::thread([this] { run(); });
}

BrickTreeFeeder::~BrickTreeFeeder() {
    // Count and stop bit go in one store, so the worker cannot see the stop without the last
    // bricks.
    published.store(written | stopBit, std::memory_order_release);
    published.notify_one();
    worker.join();
}

void BrickTreeFeeder::publish() {
    published.store(written, std::memory_order_release);
    published.notify_one();
}

void BrickTreeFeeder::waitForRoom() {
    publish();
    for (;;) {
        consumedSeen = consumed.load(std::memory_order_acquire);
        if (written - consumedSeen < capacity)
            return;
        consumed.wait(consumedSeen, std::memory_order_acquire);
    }
}

void BrickTreeFeeder::sync() {
    // The last group may be smaller than publishEvery; unannounced, it would keep the wait below
    // from ending.
    publish();
    for (;;) {
        consumedSeen = consumed.load(std::memory_order_acquire);
        if (consumedSeen == written)
            break;
        consumed.wait(consumedSeen, std::memory_order_acquire);
    }
    // Cleared as it is thrown, so later pushes insert again.
    if (failure)
        std::rethrow_exception(std::exchange(failure, nullptr));
}

void BrickTreeFeeder::run() {
    uint64_t done = 0;
    for (;;) {
        uint64_t available = published.load(std::memory_order_acquire);
        uint64_t end = available & ~stopBit;
        if (done == end) {
            if (available & stopBit)
                return;
            // A few spins first: the next group usually comes within microseconds.
            for (int spin = 0; spin < 256 && published.load(std::memory_order_relaxed) == available; spin++)
                pauseBriefly();
            published.wait(available, std::memory_order_acquire);
            continue;
        }
        for (; done < end; done++) {
            Entry const& entry = ring[done % capacity];
            // After a failure the entries are still counted, just not inserted, so a waiting
            // caller wakes.
            if (!failure) {
                try {
                    tree.Insert(&entry.min.x, &entry.max.x, entry.brick);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            if ((done & (publishEvery - 1)) == publishEvery - 1) {
                consumed.store(done + 1, std::memory_order_release);
                consumed.notify_one();
            }
        }
        consumed.store(done, std::memory_order_release);
        consumed.notify_one();
    }
}

} // namespace qvl::bricks
