#pragma once

// The heap a step takes on the calling thread. Global operator new and delete are replaced for
// the test programs (HeapWatch.cpp): they forward to malloc and free and, only while a HeapWatch
// lives on the calling thread, keep the bytes allocated and freed. A reservation that is never
// touched does not show in resident memory, but it shows here.
namespace qvl::test {

struct HeapCount {
    long long live = 0; // allocated minus freed while watched; memory from before may be freed
    long long peak = 0;
    long long allocated = 0; // every byte handed out while watched
};

// Counts this thread's heap while it lives.
class HeapWatch {
public:
    HeapWatch();
    ~HeapWatch();
    HeapWatch(HeapWatch const&) = delete;
    HeapWatch& operator=(HeapWatch const&) = delete;
    long long peak() const { return count.peak; }
    long long allocated() const { return count.allocated; }

private:
    HeapCount count;
};

} // namespace qvl::test
