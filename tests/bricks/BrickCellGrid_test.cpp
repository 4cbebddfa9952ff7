#include <random>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "bricks/BrickCellGrid.h"

namespace qvl::bricks {
namespace {

using Cell = std::tuple<int, int, int>;

// The grid against a plain set of cells: random boxes around the block corners at the origin
// and far out (negative coordinates included), some with a cell test that fills every other
// cell, as a special brick's occupancy would.
TEST(BrickCellGrid, AnswersAsASetOfTakenCellsWould) {
    BrickCellGrid grid(10000);
    std::set<Cell> taken;
    std::mt19937 random(17);
    auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    BrickCellGrid::CellTest checkered = [](int x, int y, int z) { return ((x + y + z) & 1) == 0; };
    int found = 0;
    for (int step = 0; step < 20000; step++) {
        int far = uniform(0, 3) == 0 ? (1 << 28) - 40 : 0;
        glm::ivec3 min(far + uniform(-30, 30), uniform(-30, 30), -far + uniform(-30, 30));
        glm::ivec3 max = min + glm::ivec3(uniform(0, 9), uniform(0, 9), uniform(0, 9));
        BrickCellGrid::CellTest const* fills = uniform(0, 4) == 0 ? &checkered : nullptr;
        bool expected = false;
        for (int x = min.x; x <= max.x; x++)
            for (int y = min.y; y <= max.y; y++)
                for (int z = min.z; z <= max.z; z++)
                    expected |= (!fills || (*fills)(x, y, z)) && taken.count({x, y, z}) > 0;
        std::optional<bool> answer = grid.taken(min, max, fills);
        ASSERT_TRUE(answer.has_value()) << "step " << step;
        ASSERT_EQ(*answer, expected) << "step " << step;
        found += expected;
        if (!expected && uniform(0, 1) == 0) {
            ASSERT_TRUE(grid.take(min, max, fills));
            for (int x = min.x; x <= max.x; x++)
                for (int y = min.y; y <= max.y; y++)
                    for (int z = min.z; z <= max.z; z++)
                        if (!fills || (*fills)(x, y, z))
                            taken.insert({x, y, z});
        }
    }
    EXPECT_GT(found, 5000);
    EXPECT_FALSE(grid.gaveUp());
}

// Huge boxes touch tens of thousands of blocks each: the grid stops at its cap instead of
// growing with them, and answers nothing after.
TEST(BrickCellGrid, GivesUpPastItsCapAndStaysGivenUp) {
    BrickCellGrid grid(0);
    int takenBricks = 0;
    for (int i = 0; i < 1000 && !grid.gaveUp(); i++) {
        glm::ivec3 min(i * 300, 0, 0);
        if (grid.take(min, min + glm::ivec3(254), nullptr))
            takenBricks++;
    }
    EXPECT_TRUE(grid.gaveUp());
    EXPECT_LT(takenBricks, 10);
    EXPECT_LE(grid.numBlocks(), size_t{1} << 17);
    EXPECT_FALSE(grid.taken(glm::ivec3(0), glm::ivec3(0), nullptr).has_value());
    EXPECT_FALSE(grid.take(glm::ivec3(5000), glm::ivec3(5000), nullptr));
}

} // namespace
} // namespace qvl::bricks
