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

// Counts this thread's heap while it lives; with `everyThread`, the heap of every thread that has
// no watch of its own (at most one such watch at a time).
class HeapWatch {
public:
    explicit HeapWatch(bool everyThread = false);
    ~HeapWatch();
    HeapWatch(HeapWatch const&) = delete;
    HeapWatch& operator=(HeapWatch const&) = delete;
    long long peak() const;
    long long allocated() const;

private:
    HeapCount count;
    bool everyThread;
};

} // namespace qvl::test
