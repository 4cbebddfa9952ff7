// Every non-aligned form of operator new and delete is replaced, so that memory from one of them
// never reaches another's free (sanitizer builds check that pairing); the aligned forms keep
// their own pair. All test programs link this one replacement: a second would not link.
#include "HeapWatch.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace qvl::test {

namespace {

thread_local HeapCount* watched = nullptr;

// The count of a watch over every thread, taken from several threads at once.
std::atomic<bool> watchingAll{false};
std::atomic<long long> allLive{0}, allPeak{0}, allAllocated{0};

void countShared(long long bytes) {
    long long live = allLive.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (bytes > 0) {
        allAllocated.fetch_add(bytes, std::memory_order_relaxed);
        long long peak = allPeak.load(std::memory_order_relaxed);
        while (live > peak && !allPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
        }
    }
}

void* allocate(size_t size) {
    void* memory = std::malloc(size ? size : 1);
    if (memory && !watched && watchingAll.load(std::memory_order_relaxed))
        countShared(static_cast<long long>(malloc_usable_size(memory)));
    if (memory && watched) {
        long long bytes = static_cast<long long>(malloc_usable_size(memory));
        watched->live += bytes;
        watched->allocated += bytes;
        if (watched->live > watched->peak)
            watched->peak = watched->live;
    }
    return memory;
}

void release(void* memory) {
    if (memory && !watched && watchingAll.load(std::memory_order_relaxed))
        countShared(-static_cast<long long>(malloc_usable_size(memory)));
    if (memory && watched)
        watched->live -= static_cast<long long>(malloc_usable_size(memory));
    std::free(memory);
}

} // namespace

HeapWatch::HeapWatch(bool everyThread) : everyThread(everyThread) {
    if (!everyThread) {
        watched = &count;
        return;
    }
    allLive = 0;
    allPeak = 0;
    allAllocated = 0;
    watchingAll = true;
}

HeapWatch::~HeapWatch() {
    if (everyThread)
        watchingAll = false;
    else
        watched = nullptr;
}

long long HeapWatch::peak() const { return everyThread ? allPeak.load() : count.peak; }
long long HeapWatch::allocated() const { return everyThread ? allAllocated.load() : count.allocated; }

} // namespace qvl::test

// GCC pairs the replaced operator delete's free with a new it cannot see replaced.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    if (void* memory = qvl::test::allocate(size))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return ::operator new(size); }
void* operator new(size_t size, std::nothrow_t const&) noexcept { return qvl::test::allocate(size); }
void* operator new[](size_t size, std::nothrow_t const&) noexcept { return qvl::test::allocate(size); }
void operator delete(void* memory) noexcept { qvl::test::release(memory); }
void operator delete[](void* memory) noexcept { qvl::test::release(memory); }
void operator delete(void* memory, size_t) noexcept { qvl::test::release(memory); }
void operator delete[](void* memory, size_t) noexcept { qvl::test::release(memory); }
void operator delete(void* memory, std::nothrow_t const&) noexcept { qvl::test::release(memory); }
void operator delete[](void* memory, std::nothrow_t const&) noexcept { qvl::test::release(memory); }
