// Columns, footprints and standing places of the bot navigation, over hand-built brick layouts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "server/NavigationWorld.h"

namespace qvl::server::test {
namespace {

using Span = BrickNavigation::Span;

std::vector<std::pair<int, int>> spansOf(BrickNavigation::Column const& column) {
    std::vector<std::pair<int, int>> out;
    for (Span const& span : column.spans)
        out.emplace_back(span.low, span.high);
    return out;
}

TEST(BrickNavigationColumns, SpansAndStandHeightsOfSmallLayouts) {
    struct Case {
        char const* name;
        std::vector<std::array<int, 3>> bricks; // y, height, colliding
        std::vector<std::pair<int, int>> spans;
        std::vector<int32_t> heights; // for a 1-wide bot 1 plate tall
    };
    std::vector<Case> const cases = {
        {"nothing", {}, {}, {0}},
        {"stacked exactly", {{0, 3, 1}, {3, 3, 1}}, {{0, 6}}, {6}},
        {"a plate between", {{0, 3, 1}, {4, 3, 1}}, {{0, 3}, {4, 7}}, {3, 7}},
        {"overlapping", {{0, 5, 1}, {2, 1, 1}}, {{0, 5}}, {5}},
        {"not colliding", {{0, 3, 0}}, {}, {0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        NavigationWorld world;
        for (auto const& b : c.bricks)
            world.add(0, b[0], 0, 1, b[1], 1, 0, b[2] != 0);
        EXPECT_EQ(spansOf(world.navigation.columnAt(0, 0)), c.spans);
        EXPECT_EQ(world.navigation.standHeights(agentOf(1, 1), 0, 0), c.heights);
    }
}

TEST(BrickNavigationColumns, FootprintAndMiddleCells) {
    // One 2-plate brick in a single cell; the bot stands at (5, 5) on the floor or on the brick.
    struct Case {
        int width;
        int brickX, brickZ;
        bool inFootprint;
        bool underMiddle;
    };
    std::vector<Case> const cases = {
        {3, 4, 4, true, false},  {3, 6, 6, true, false},  {3, 5, 5, true, true},   {3, 7, 5, false, false},
        {3, 3, 5, false, false}, {2, 4, 4, true, true},   {2, 5, 5, true, true},   {2, 4, 5, true, true},
        {2, 6, 5, false, false}, {2, 3, 4, false, false}, {2, 5, 6, false, false}, {1, 5, 5, true, true},
        {1, 4, 5, false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " brick at " << c.brickX << "," << c.brickZ);
        NavigationWorld world;
        world.add(c.brickX, 0, c.brickZ, 1, 2, 1);
        auto agent = agentOf(c.width, 3);
        EXPECT_EQ(world.navigation.standHeights(agent, 5, 5),
                  (c.inFootprint ? std::vector<int32_t>{2} : std::vector<int32_t>{0}));
        EXPECT_EQ(world.navigation.floorUnderMiddle(agent, 5, 5, 2), c.underMiddle);
    }
}

TEST(BrickNavigationColumns, TerrainGroundAndStanding) {
    NavigationWorld world;
    world.navigation.setTerrain(makeTerrain(4, {1.0f}));
    BrickNavigation::Column const& column = world.navigation.columnAt(2, 7);
    EXPECT_EQ(column.groundPlates, 3);
    EXPECT_EQ(spansOf(column), (std::vector<std::pair<int, int>>{{BrickNavigation::noGround, 3}}));
    // No stand height below the ground with a terrain, not even 0.
    EXPECT_EQ(world.navigation.standHeights(agentOf(1, 5), 2, 7), std::vector<int32_t>{3});
}

TEST(BrickNavigationStanding, SnapsToTheSurfaceNearTheFeet) {
    NavigationWorld world;
    world.add(0, 9, 0, 1, 1, 1); // top at plate 10
    auto agent = agentOf(1, 5);
    struct Case {
        float y;
        int32_t expected;
    };
    for (Case c : {Case{4.0f, 10}, Case{3.5f, 0}, Case{4.4f, 10}, Case{-0.4f, 0}}) {
        SCOPED_TRACE(c.y);
        BrickNavigation::Point point;
        ASSERT_TRUE(world.navigation.findStanding(agent, 0.5f, c.y, 0.5f, point));
        EXPECT_EQ(point.y, c.expected);
        EXPECT_EQ(point.x, 0);
        EXPECT_EQ(point.z, 0);
        EXPECT_FALSE(point.jump);
    }
    // Below the flat ground there is nothing; nor far out or at no position at all.
    BrickNavigation::Point point;
    EXPECT_FALSE(world.navigation.findStanding(agent, 0.5f, -0.5f, 0.5f, point));
    EXPECT_FALSE(world.navigation.findStanding(agent, NAN, 0, 0, point));
    EXPECT_FALSE(world.navigation.findStanding(agent, 1e30f, 0, 0, point));
    EXPECT_FALSE(world.navigation.findStanding(agentOf(33, 5), 0.5f, 4.0f, 0.5f, point));
}

TEST(BrickNavigationStanding, NearestOfFourCellsForOddAndEvenBots) {
    NavigationWorld world;
    BrickNavigation::Point point;
    // An odd bot's footprint is centred on its cell: (3.9, 7.2) is nearest the middle of (3, 7)...
    ASSERT_TRUE(world.navigation.findStanding(agentOf(3, 5), 3.9f, 0, 7.2f, point));
    EXPECT_EQ(std::make_pair(point.x, point.z), std::make_pair(3, 7));
    // ...an even bot's on the cell's corner.
    ASSERT_TRUE(world.navigation.findStanding(agentOf(2, 5), 3.9f, 0, 7.2f, point));
    EXPECT_EQ(std::make_pair(point.x, point.z), std::make_pair(4, 7));
}

TEST(BrickNavigationStanding, PositionsInsideTerrainSnapUpOnlySevenPlates) {
    NavigationWorld world;
    world.navigation.setTerrain(makeTerrain(4, {4.0f})); // ground at plate 10
    auto agent = agentOf(1, 5);
    BrickNavigation::Point point;
    for (float y : {4.0f, 2.0f, 1.0f}) {
        SCOPED_TRACE(y);
        ASSERT_TRUE(world.navigation.findStanding(agent, 0.5f, y, 0.5f, point));
        EXPECT_EQ(point.y, 10);
    }
    EXPECT_FALSE(world.navigation.findStanding(agent, 0.5f, 0.4f, 0.5f, point));
}

TEST(BrickNavigationStanding, ReportedHeightOnTerrainIsTheRealGround) {
    NavigationWorld world;
    // A slope rising 0.3 a unit along x.
    std::vector<float> heights;
    for (int z = 0; z < 8; z++)
        for (int x = 0; x < 8; x++)
            heights.push_back(0.3f * static_cast<float>(std::min(x, 7 - x)));
    world.navigation.setTerrain(makeTerrain(8, heights));
    auto agent = agentOf(3, 5);
    for (int x = 1; x < 7; x++) {
        SCOPED_TRACE(x);
        BrickNavigation::Point point;
        ASSERT_TRUE(world.navigation.findStanding(agent, x + 0.5f, 3.0f, 3.5f, point));
        float y = world.navigation.standingY(agent, point);
        EXPECT_FLOAT_EQ(y, world.navigation.groundTop(agent, point.x, point.z));
        EXPECT_LE(y, point.y * 0.4f + 0.001f);
        EXPECT_GT(y, point.y * 0.4f - 0.4f);
    }
    // Off the ground, on a brick: plates as they are.
    world.add(3, 20, 3, 1, 1, 1);
    EXPECT_FLOAT_EQ(world.navigation.standingY(agent, {3, 3, 21, false}), 21 * 0.4f);
}

TEST(BrickNavigationCache, ForgettingFollowsTheTurnedFootprint) {
    NavigationWorld world;
    // 1 wide, 3 long, turned once: it covers x 0 to 2 at z 0.
    bricks::Brick* brick = world.add(0, 0, 0, 1, 2, 3, 1);
    ASSERT_NE(brick, nullptr);
    for (int x = 0; x < 3; x++)
        for (int z = 0; z < 3; z++)
            world.navigation.columnAt(x, z);
    ASSERT_EQ(world.navigation.cachedColumns(), 9u);
    world.navigation.forget(brick);
    EXPECT_EQ(world.navigation.cachedColumns(), 6u);
    // The forgotten columns are built again as they are now.
    world.store.setColliding(brick, false);
    for (int x = 0; x < 3; x++)
        EXPECT_TRUE(world.navigation.columnAt(x, 0).spans.empty()) << x;
    world.navigation.forget(nullptr);
    EXPECT_EQ(world.navigation.cachedColumns(), 0u);
}

TEST(BrickNavigationCache, EmptiedWholeAtAMillionColumns) {
    NavigationWorld world;
    for (int32_t at = 0; at < 1000000; at++)
        world.navigation.columnAt(at % 1000, at / 1000);
    EXPECT_EQ(world.navigation.cachedColumns(), 1000000u);
    world.navigation.columnAt(0, 0); // cached: nothing changes
    EXPECT_EQ(world.navigation.cachedColumns(), 1000000u);
    world.navigation.columnAt(-1, -1);
    EXPECT_EQ(world.navigation.cachedColumns(), 1u);
}

} // namespace
} // namespace qvl::server::test
