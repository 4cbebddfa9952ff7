#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/LargeBlock.h"
#include "core/LargeBlockFaulter.h"

namespace qvl {
namespace {

// Faulting memory in beside its owner must never change what the owner writes there, wherever
// the ranges begin and end (inside pages, empty, several at once).
TEST(LargeBlockFaulter, LeavesWhatTheOwnerWritesMeanwhile) {
    LargeBlock block;
    std::vector<uint32_t> heap(3 << 20); // megabytes of heap, not a large block
    auto* words = static_cast<uint32_t*>(block.data());
    size_t const blockWords = LargeBlock::bytes / sizeof(uint32_t);

    LargeBlockFaulter faulter;
    faulter.start(std::vector<void*>{block.data()});
    LargeBlockFaulter ranges;
    ranges.start(std::vector<LargeBlockFaulter::Range>{
        {heap.data() + 1, (heap.size() - 3) * sizeof(uint32_t)}, // begins and ends inside a page
        {heap.data(), 0},
        {heap.data() + 100, 5}});
    std::thread other([&] {
        for (size_t i = heap.size(); i-- > 0;)
            heap[i] = static_cast<uint32_t>(i * 2654435761u);
    });
    for (size_t i = 0; i < blockWords; i++)
        words[i] = static_cast<uint32_t>(i ^ 0x5a5a5a5au);
    other.join();
    faulter.finish();
    ranges.finish();
    ranges.finish(); // finishing twice is harmless

    for (size_t i = 0; i < blockWords; i += 1021)
        ASSERT_EQ(words[i], static_cast<uint32_t>(i ^ 0x5a5a5a5au)) << i;
    for (size_t i = 0; i < heap.size(); i += 1021)
        ASSERT_EQ(heap[i], static_cast<uint32_t>(i * 2654435761u)) << i;
    EXPECT_EQ(heap.back(), static_cast<uint32_t>((heap.size() - 1) * 2654435761u));
}

} // namespace
} // namespace qvl
