#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "bricks/BrickChunk.h"
#include "bricks/BrickChunkMap.h"

namespace qvl::bricks {
namespace {

// Adds and erases in a random order, the table kept between half and three quarters full where
// its runs of taken slots are long, against a plain map: every key is found where it was added
// and not after it was erased (an erasure that left a gap in a run would hide the keys behind
// it), also through the table's growth and after clearing it, and the places of erased chunks
// are taken again. Keys include 0 and neighbouring chunks' keys, which differ in a few bits.
TEST(BrickChunkMap, FindsWhatWasAddedThroughErasuresGrowthAndClearing) {
    std::mt19937_64 random(59);
    std::vector<uint64_t> keys{0, 1, 2, uint64_t{1} << 32, uint64_t{1} << 48, ~uint64_t{0}};
    for (uint64_t x = 0; x < 40; x++)
        for (uint64_t z = 0; z < 40; z++)
            keys.push_back(x << 48 | z << 32 | (z & 1));
    while (keys.size() < 4000)
        keys.push_back(random());
    for (int round = 0; round < 2; round++) {
        BrickChunkMap map;
        std::unordered_map<uint64_t, BrickChunk*> expected;
        for (int step = 0; step < 30000; step++) {
            uint64_t key = keys[random() % keys.size()];
            bool const adding = random() % 100 < (expected.size() < 1500 ? 70 : 45);
            if (adding && !expected.count(key)) {
                expected[key] = &map.add(key, btVector3(0, 0, 0), true);
            } else if (!adding) {
                map.erase(key);
                expected.erase(key);
            }
            ASSERT_EQ(map.find(key), expected.count(key) ? expected[key] : nullptr) << step;
            ASSERT_EQ(map.size(), expected.size());
        }
        for (uint64_t key : keys)
            ASSERT_EQ(map.find(key), expected.count(key) ? expected[key] : nullptr);
        size_t visited = 0;
        map.forEach([&](BrickChunk& chunk) {
            EXPECT_EQ(expected.at(chunk.key), &chunk);
            // Each at the start of a cache line, which holds what a removal looks at first.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(&chunk) % 64, 0u);
            visited++;
        });
        EXPECT_EQ(visited, expected.size());
        map.clear();
        EXPECT_EQ(map.size(), 0u);
        EXPECT_EQ(map.find(keys[7]), nullptr);
        auto const place = reinterpret_cast<uintptr_t>(&map.add(keys[7], btVector3(0, 0, 0), true));
        EXPECT_EQ(map.find(keys[7])->key, keys[7]);
        map.erase(keys[7]);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&map.add(keys[8], btVector3(0, 0, 0), true)), place);
    }
}

} // namespace
} // namespace qvl::bricks
