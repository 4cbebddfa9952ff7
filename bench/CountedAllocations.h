#pragma once
// Replaces the global operator new of a benchmark program with one that counts its calls, so a
// benchmark can report allocations per operation. Include it in exactly one file of a program
// (each benchmark program is one file).
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

inline std::atomic<size_t> allocations{0};

// GCC pairs the replaced operator delete's free with a new it cannot see replaced.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

// Runs `step` once per benchmark iteration (after ten untimed warm-up runs) and reports the
// operator new calls per run as the counter "allocations_per_frame".
template <typename State, typename Step>
void runCountingAllocations(State& state, Step&& step) {
    for (int warm = 0; warm < 10; warm++)
        step();
    size_t const before = allocations.load();
    size_t runs = 0;
    for (auto _ : state) {
        step();
        runs++;
    }
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(runs ? runs : 1);
}
