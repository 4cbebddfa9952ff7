#include "support/HeapWatch.h"

#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

thread_local qvl::test::HeapWatch* watched = nullptr;

void* allocate(size_t size) {
    void* memory = std::malloc(size ? size : 1);
    if (memory && watched) {
        watched->live += static_cast<long long>(malloc_usable_size(memory));
        if (watched->live > watched->peakBytes)
            watched->peakBytes = watched->live;
    }
    return memory;
}

void release(void* memory) {
    if (memory && watched)
        watched->live -= static_cast<long long>(malloc_usable_size(memory));
    std::free(memory);
}

} // namespace

namespace qvl::test {

HeapWatch::HeapWatch() { watched = this; }
HeapWatch::~HeapWatch() { watched = nullptr; }

} // namespace qvl::test

// GCC pairs the replaced operator delete's free with a new it cannot see replaced.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    if (void* memory = allocate(size))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return ::operator new(size); }
void* operator new(size_t size, std::nothrow_t const&) noexcept { return allocate(size); }
void* operator new[](size_t size, std::nothrow_t const&) noexcept { return allocate(size); }
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, size_t) noexcept { release(memory); }
void operator delete[](void* memory, size_t) noexcept { release(memory); }
void operator delete(void* memory, std::nothrow_t const&) noexcept { release(memory); }
void operator delete[](void* memory, std::nothrow_t const&) noexcept { release(memory); }
