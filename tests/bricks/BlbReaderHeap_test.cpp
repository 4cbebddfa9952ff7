// The heap a ".blb" load takes beyond the text it reads. Global operator new and delete are
// replaced for this test program: they forward to malloc and free and, only while a HeapWatch
// lives on the calling thread, keep the bytes allocated and freed. Every non-aligned form is
// replaced, so that memory from one of them never reaches another's free (sanitizer builds check
// that pairing); the aligned forms keep their own pair.
#include <cstdlib>
#include <gtest/gtest.h>
#include <malloc.h>
#include <new>
#include <string>

#include "bricks/BlbShape.h"
#include "bricks/CatalogueLog.h"

namespace {

struct HeapCount {
    long long live = 0; // allocated minus freed while watched; memory from before may be freed
    long long peak = 0;
};

thread_local HeapCount* watched = nullptr;

void* allocate(size_t size) {
    void* memory = std::malloc(size ? size : 1);
    if (memory && watched) {
        watched->live += static_cast<long long>(malloc_usable_size(memory));
        if (watched->live > watched->peak)
            watched->peak = watched->live;
    }
    return memory;
}

void release(void* memory) {
    if (memory && watched)
        watched->live -= static_cast<long long>(malloc_usable_size(memory));
    std::free(memory);
}

// Counts this thread's heap while it lives.
class HeapWatch {
public:
    HeapWatch() { watched = &count; }
    ~HeapWatch() { watched = nullptr; }
    HeapWatch(HeapWatch const&) = delete;
    HeapWatch& operator=(HeapWatch const&) = delete;
    long long peak() const { return count.peak; }

private:
    HeapCount count;
};

} // namespace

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

namespace qvl::bricks {
namespace {

// Millions of blank lines cost the reader nothing beyond the text it is handed, whatever ends them.
TEST(BlbReader, BlankLinesTakeNoHeap) {
    for (std::string const lineEnd : {"\n", "\r\n", " \t\n"}) {
        std::string text = "1 1 1\nBRICK\n";
        while (text.size() < (4u << 20))
            text += lineEnd;
        text += "---- top quads:\n0\n";

        SpecialBrickType type;
        test::CatalogueLog log;
        long long peak = 0;
        {
            HeapWatch watch;
            EXPECT_FALSE(loadSpecialBlbText(type, text, "blank.blb"));
            peak = watch.peak();
        }
        EXPECT_FALSE(log.errors.empty());
        EXPECT_LT(peak, static_cast<long long>(text.size() / 64)) << "line end of " << lineEnd.size() << " bytes";
    }
}

} // namespace
} // namespace qvl::bricks
