// Paths over real builds (every Blockland save of the shared test data) and the seeded
// 100,000-brick world of tools/navworld, checked without the navigation's own model: at each
// waypoint the bot's box meets no colliding brick (every brick tried), and each step between
// waypoints that is not a jump is walked, judged from the bricks alone: every cell along the
// line has a place where the bot stands on something with room for its body, within a step up
// or a drop of the last one, ending at the waypoint's height.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

namespace qvl::server::test {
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

// The heights at which the bot stands with its footprint at cell (x, z), from the bricks alone:
// on a brick's top or the ground (plate 0, there is no
// terrain), with no colliding brick in its box.
std::vector<int64_t> standingHeights(bricks::BrickHolder const& store, BrickNavigation::Agent const& agent, int64_t x,
                                     int64_t z) {
    int h = agent.width / 2;
    glm::ivec3 const low(static_cast<int>(x) - h, 0, static_cast<int>(z) - h);
    glm::ivec3 const high(low.x + agent.width - 1, 65535, low.z + agent.width - 1);
    std::vector<bricks::Brick const*> around;
    store.forEachInBox(low, high, [&](bricks::Brick const* brick) {
        if (brick->colliding)
            around.push_back(brick);
    });
    std::vector<int64_t> heights;
    auto roomAt = [&](int64_t y) {
        return std::none_of(around.begin(), around.end(), [&](bricks::Brick const* brick) {
            return brick->cellMin().y <= y + agent.height - 1 && brick->cellMax().y >= y;
        });
    };
    if (roomAt(0))
        heights.push_back(0);
    for (bricks::Brick const* brick : around)
        if (int64_t top = brick->cellMax().y + 1; roomAt(top))
            heights.push_back(top);
    return heights;
}

// Whether the bot walks the line from a to b: each cell it passes (sampled finely, rounded) has
// a standing height within a step up or a drop of the height before, and b's height is reached.
// A step to a diagonal neighbour goes there directly.
bool walksFromBricks(bricks::BrickHolder const& store, BrickNavigation::Agent const& agent, Point const& a,
                     Point const& b) {
    double const length = std::hypot(double(b.x - a.x), double(b.z - a.z));
    // An odd count never samples a point halfway between two cells, where rounding would pick
    // a side by the sign of the coordinate.
    int const samples = 2 * static_cast<int>(std::ceil(length * 4)) + 1;
    int64_t y = a.y, lastX = a.x, lastZ = a.z;
    for (int k = 1; k <= samples; k++) {
        int64_t const x = std::llround(a.x + (b.x - a.x) * double(k) / samples);
        int64_t const z = std::llround(a.z + (b.z - a.z) * double(k) / samples);
        if (x == lastX && z == lastZ)
            continue;
        std::vector<int64_t> const heights = standingHeights(store, agent, x, z);
        // Where several heights are within reach (under a bridge, say), the one nearest the last.
        int64_t best = 0;
        bool reachable = false;
        for (int64_t height : heights)
            if (height <= y + agent.stepUp && height >= y - agent.maxDrop &&
                (!reachable || std::abs(height - y) < std::abs(best - y) || (height == b.y && k == samples))) {
                best = height;
                reachable = true;
            }
        if (!reachable)
            return false;
        y = best;
        lastX = x;
        lastZ = z;
    }
    return y == b.y;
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
        for (Point const& point : result.points) {
            EXPECT_FALSE(overlapsABrick(store, request.agent, point))
                << "pair " << pair << " at " << point.x << "," << point.y << "," << point.z;
            EXPECT_TRUE(point.jump || walksFromBricks(store, request.agent, last, point))
                << "pair " << pair << " from " << last.x << "," << last.y << "," << last.z << " to " << point.x << ","
                << point.y << "," << point.z;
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
} // namespace qvl::server::test
