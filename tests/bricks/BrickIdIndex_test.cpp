#include <gtest/gtest.h>

#include "bricks/Brick.h"
#include "bricks/BrickIdIndex.h"

namespace qvl::bricks {
namespace {

TEST(BrickIdIndex, DenseAndFarIdsFoundTakenAndForgotten) {
    BrickIdIndex index;
    Brick bricks[4];
    // A client may receive any id from its server; the far ones must not size an array.
    uint32_t const ids[4] = {0, 1, 70000, 4000000000u};
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(index.insert(ids[i], &bricks[i])) << ids[i];
    EXPECT_EQ(index.size(), 4u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(index.find(ids[i]), &bricks[i]) << ids[i];
    EXPECT_EQ(index.find(2), nullptr);
    EXPECT_EQ(index.find(4000000001u), nullptr);

    Brick other;
    EXPECT_FALSE(index.insert(1, &other));
    EXPECT_FALSE(index.insert(4000000000u, &other));
    index.erase(1, &other); // not that brick's id: kept
    EXPECT_EQ(index.find(1), &bricks[1]);

    index.erase(1, &bricks[1]);
    index.erase(4000000000u, &bricks[3]);
    EXPECT_EQ(index.find(1), nullptr);
    EXPECT_EQ(index.find(4000000000u), nullptr);
    EXPECT_EQ(index.size(), 2u);
    EXPECT_TRUE(index.insert(1, &other));
    EXPECT_EQ(index.find(1), &other);

    // Once enough bricks are held, ids further out go in the array too; all stay found.
    Brick many[1000];
    for (uint32_t i = 0; i < 1000; i++)
        ASSERT_TRUE(index.insert(101 + i * 150, &many[i]));
    for (uint32_t i = 0; i < 1000; i++)
        ASSERT_EQ(index.find(101 + i * 150), &many[i]);
    EXPECT_EQ(index.find(70000), &bricks[2]);
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.find(0), nullptr);
}

} // namespace
} // namespace qvl::bricks
