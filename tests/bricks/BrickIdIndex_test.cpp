#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bricks/Brick.h"
#include "bricks/BrickIdIndex.h"

namespace qvl::bricks {
namespace {

TEST(BrickIdIndex, DenseAndFarIdsFoundTakenAndForgotten) {
    BrickIdIndex index;
    // The index keeps slab numbers: the bricks come from the heap, as the store's do.
    std::vector<std::unique_ptr<Brick>> owned;
    auto heapBricks = [&owned](size_t count) {
        std::vector<Brick*> made;
        for (size_t i = 0; i < count; i++)
            made.push_back(owned.emplace_back(std::make_unique<Brick>()).get());
        return made;
    };
    std::vector<Brick*> bricks = heapBricks(4);
    // A client may receive any id from its server; the far ones must not size an array.
    uint32_t const ids[4] = {0, 1, 70000, 4000000000u};
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(index.insert(ids[i], bricks[i])) << ids[i];
    EXPECT_EQ(index.size(), 4u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(index.find(ids[i]), bricks[i]) << ids[i];
    EXPECT_EQ(index.find(2), nullptr);
    EXPECT_EQ(index.find(4000000001u), nullptr);

    Brick* other = heapBricks(1)[0];
    EXPECT_FALSE(index.insert(1, other));
    EXPECT_FALSE(index.insert(4000000000u, other));
    index.erase(1, other); // not that brick's id: kept
    EXPECT_EQ(index.find(1), bricks[1]);

    index.erase(1, bricks[1]);
    index.erase(4000000000u, bricks[3]);
    EXPECT_EQ(index.find(1), nullptr);
    EXPECT_EQ(index.find(4000000000u), nullptr);
    EXPECT_EQ(index.size(), 2u);
    EXPECT_TRUE(index.insert(1, other));
    EXPECT_EQ(index.find(1), other);

    // Once enough bricks are held, ids further out go in the array too; all stay found.
    std::vector<Brick*> many = heapBricks(1000);
    for (uint32_t i = 0; i < 1000; i++)
        ASSERT_TRUE(index.insert(101 + i * 150, many[i]));
    for (uint32_t i = 0; i < 1000; i++)
        ASSERT_EQ(index.find(101 + i * 150), many[i]);
    EXPECT_EQ(index.find(70000), bricks[2]);
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.find(0), nullptr);

    // Room reserved for a load is taken in one step; the entries beyond the ids stay empty.
    index.reserve(0, 500);
    ASSERT_TRUE(index.insert(3, bricks[0]));
    for (uint32_t id = 0; id < 600; id++)
        ASSERT_EQ(index.find(id), id == 3 ? bricks[0] : nullptr) << id;
    index.clear();
    EXPECT_EQ(index.find(0), nullptr);
}

} // namespace
} // namespace qvl::bricks
