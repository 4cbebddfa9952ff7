// Paths over real builds (every Blockland save of the shared test data) and the seeded
// 100,000-brick world of tools/navworld, checked without the navigation's own model: at each
// waypoint the bot's box meets no colliding brick (every brick tried), and each step between
// waypoints is a straight walk, one walk to a neighbouring cell, or a jump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "server/PathRequests.h"
#include "support/TestSupport.h"

namespace qvl::environment::test {
namespace {

namespace fs = std::filesystem;
using Point = BrickNavigation::Point;

// Whether any colliding brick shares a cell with the bot standing at the place.
bool overlapsABrick(bricks::BrickHolder const& store, BrickNavigation::Agent const& agent, Point const& at) {
    int h = agent.width / 2;
    int64_t x0 = at.x - h, x1 = at.x - h + agent.width - 1;
    int64_t z0 = at.z - h, z1 = at.z - h + agent.width - 1;
    int64_t y0 = at.y, y1 = static_cast<int64_t>(at.y) + agent.height - 1;
    for (auto const& brick : store.getBricks()) {
        if (!brick->colliding)
            continue;
        glm::ivec3 low = brick->cellMin(), high = brick->cellMax();
        if (low.x <= x1 && high.x >= x0 && low.y <= y1 && high.y >= y0 && low.z <= z1 && high.z >= z0)
            return true;
    }
    return false;
}

// Searches between seeded pairs of brick tops at most 64 studs apart; answers the paths found.
int checkWorld(bricks::BrickHolder const& store, uint32_t seed) {
    auto const& list = store.getBricks();
    if (list.empty())
        return 0;
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pick(0, list.size() - 1);
    auto topOf = [](bricks::Brick const& brick) {
        return glm::vec3(brick.x + brick.xExtent() * 0.5f, (brick.y + brick.height) * 0.4f,
                         brick.z + brick.zExtent() * 0.5f);
    };
    BrickNavigation navigation(&store);
    int found = 0;
    for (int pair = 0; pair < 200; pair++) {
        PathRequests::Request request;
        request.options.maxNodes = 3000;
        request.options.partial = pair % 3 == 0;
        if (pair % 2) {
            request.agent.jumpHeight = 19;
            request.agent.jumpDistance = 8;
        }
        if (pair % 4 == 3) {
            request.agent.width = 1;
            request.agent.height = 7;
        }
        request.from = topOf(*list[pick(random)]);
        for (int attempt = 0; attempt < 50; attempt++) {
            request.to = topOf(*list[pick(random)]);
            if (std::hypot(request.to.x - request.from.x, request.to.z - request.from.z) <= 64)
                break;
        }
        PathRequests::Result result = PathRequests::solve(navigation, request);
        if (result.points.empty())
            continue;
        found++;
        Point start;
        if (!navigation.findStanding(request.agent, request.from.x, request.from.y, request.from.z, start)) {
            ADD_FAILURE() << "a path from no standing place, pair " << pair;
            continue;
        }
        EXPECT_FALSE(overlapsABrick(store, request.agent, start)) << pair;
        Point last = start;
        BrickNavigation::Spots spots;
        for (Point const& point : result.points) {
            EXPECT_FALSE(overlapsABrick(store, request.agent, point))
                << "pair " << pair << " at " << point.x << "," << point.y << "," << point.z;
            // A step up or down between neighbouring cells is one walk, not a straight line at one
            // height.
            int32_t y = 0;
            bool oneWalk = std::abs(point.x - last.x) <= 1 && std::abs(point.z - last.z) <= 1 &&
                           navigation.walkTo(request.agent, last, point.x, point.z, spots, y) && y == point.y;
            EXPECT_TRUE(point.jump || oneWalk || navigation.walksStraight(request.agent, last, point, spots))
                << "pair " << pair << " to " << point.x << "," << point.y << "," << point.z;
            last = point;
        }
    }
    return found;
}

TEST(NavigationRealWorlds, BlocklandSaves) {
    QVL_REQUIRE_TESTDATA();
    bricks::BrickTypes types;
    types.load((qvl::test::sourceDir() / "game" / "Assets" / "brick" / "types").string(), "");
    int saves = 0, paths = 0;
    for (auto const& entry : fs::recursive_directory_iterator(qvl::test::testdataDir() / "bls")) {
        if (entry.path().extension() != ".bls")
            continue;
        SCOPED_TRACE(entry.path().string());
        bricks::BrickHolder store(nullptr, &types, nullptr);
        saves::loadBlocklandBuild(store, types, nullptr, entry.path().string(), {}, 0, 0, 0);
        if (store.size() == 0)
            continue;
        saves++;
        paths += checkWorld(store, static_cast<uint32_t>(saves));
    }
    EXPECT_GE(saves, 8);
    EXPECT_GT(paths, 200 * saves / 4) << "most pairs of places are joined";
}

TEST(NavigationRealWorlds, GeneratedWorld) {
    qvl::test::TempDir folder;
    fs::path save = folder / "navworld.qvl";
    std::string command = "python3 '" + (qvl::test::sourceDir() / "tools/navworld/navworld.py").string() + "' '" +
                          save.string() + "' --seed 1 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    bricks::BrickHolder store(nullptr, nullptr, nullptr);
    std::ifstream in(save, std::ios::binary);
    ASSERT_EQ(saves::loadQvlBricks(store, nullptr, nullptr, in, "navworld", 0, 0, 0), 100000);
    EXPECT_GT(checkWorld(store, 99), 10) << "enough paths over the dense world to check";
}

} // namespace
} // namespace qvl::environment::test
