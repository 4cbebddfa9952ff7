#pragma once

// Counts the heap that this thread takes through operator new while a HeapWatch lives. The test
// programs replace the global operator new and delete (HeapWatch.cpp) with forms that forward to
// malloc and free and, while a watch lives on the calling thread, keep the bytes allocated and
// freed. Every non-aligned form is replaced, so that memory from one of them never reaches
// another's free (sanitizer builds check that pairing); the aligned forms keep their own pair.
namespace qvl::test {

class HeapWatch {
public:
    HeapWatch();
    ~HeapWatch();
    HeapWatch(HeapWatch const&) = delete;
    HeapWatch& operator=(HeapWatch const&) = delete;
    // The most bytes held at once since the watch began (memory from before may be freed).
    long long peak() const { return peakBytes; }

    long long live = 0;
    long long peakBytes = 0;
};

} // namespace qvl::test
