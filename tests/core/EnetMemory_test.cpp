#include <cstring>
#include <thread>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "core/EnetMemory.h"

namespace qvl {
namespace {

// Fills a block with one byte and checks it still holds only that byte.
void fill(void* block, size_t bytes, unsigned char mark) { std::memset(block, mark, bytes); }
bool holdsOnly(void const* block, size_t bytes, unsigned char mark) {
    auto const* at = static_cast<unsigned char const*>(block);
    for (size_t index = 0; index < bytes; index++)
        if (at[index] != mark)
            return false;
    return true;
}

TEST(EnetMemory, SmallRequestsComeFromTheRingAndLargerOnesFromTheHeap) {
    struct Case {
        size_t bytes;
        bool fromRing;
    };
    // ENet's commands are 96 bytes, its acknowledgements 72 and its packet records 48; a
    // fragment's data or a peer array is larger.
    Case const cases[] = {{0, true}, {1, true}, {48, true}, {72, true}, {96, true}, {97, false}, {70000, false}};
    std::vector<void*> blocks;
    for (Case const& one : cases) {
        void* block = EnetMemory::allocate(one.bytes);
        ASSERT_NE(block, nullptr) << one.bytes;
        EXPECT_EQ(EnetMemory::holds(block), one.fromRing) << one.bytes;
        blocks.push_back(block);
    }
    // Every block is the caller's alone, to its last byte.
    for (size_t index = 0; index < blocks.size(); index++)
        fill(blocks[index], cases[index].bytes, static_cast<unsigned char>(index + 1));
    for (size_t index = 0; index < blocks.size(); index++)
        EXPECT_TRUE(holdsOnly(blocks[index], cases[index].bytes, static_cast<unsigned char>(index + 1))) << index;
    for (void* block : blocks)
        EnetMemory::release(block);
}

TEST(EnetMemory, AFullRingLendsFromTheHeapAndTakesItsBlocksBackWhenFreed) {
    std::vector<void*> ring;
    void* overflow = nullptr;
    for (size_t tries = 0; tries <= EnetMemory::blockCount && !overflow; tries++) {
        void* block = EnetMemory::allocate(EnetMemory::blockBytes);
        ASSERT_NE(block, nullptr);
        if (EnetMemory::holds(block))
            ring.push_back(block);
        else
            overflow = block;
    }
    ASSERT_NE(overflow, nullptr) << "the ring never ran out";
    EXPECT_GT(ring.size(), EnetMemory::blockCount / 2);
    fill(overflow, EnetMemory::blockBytes, 0x5a);
    EnetMemory::release(overflow);
    for (void* block : ring)
        EnetMemory::release(block);
    void* again = EnetMemory::allocate(EnetMemory::blockBytes);
    EXPECT_TRUE(EnetMemory::holds(again));
    EnetMemory::release(again);
}

// Threads that allocate at once from the same cursor each get blocks of their own.
TEST(EnetMemory, ThreadsAllocatingTogetherNeverShareABlock) {
    constexpr int threadCount = 6;
    constexpr int blocksEach = 800;
    std::vector<std::vector<void*>> blocks(threadCount);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; thread++)
        threads.emplace_back([&blocks, thread] {
            for (int round = 0; round < blocksEach; round++) {
                void* block = EnetMemory::allocate(EnetMemory::blockBytes);
                fill(block, EnetMemory::blockBytes, static_cast<unsigned char>(thread + 1));
                blocks[thread].push_back(block);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    size_t fromRing = 0;
    for (int thread = 0; thread < threadCount; thread++)
        for (void* block : blocks[thread]) {
            EXPECT_TRUE(holdsOnly(block, EnetMemory::blockBytes, static_cast<unsigned char>(thread + 1)));
            fromRing += EnetMemory::holds(block);
            EnetMemory::release(block);
        }
    EXPECT_GT(fromRing, size_t(threadCount * blocksEach / 2));
}

// The game starts ENet through startEnet: what ENet allocates from then on is the ring's.
TEST(EnetMemory, EnetStartedThroughItAllocatesFromTheRing) {
    ASSERT_TRUE(EnetMemory::startEnet());
    ENetPacket* packet = enet_packet_create("abc", 3, ENET_PACKET_FLAG_RELIABLE);
    ASSERT_NE(packet, nullptr);
    EXPECT_TRUE(EnetMemory::holds(packet));
    enet_packet_destroy(packet);
}

} // namespace
} // namespace qvl
