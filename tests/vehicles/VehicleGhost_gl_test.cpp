// The vehicle ghost as the player sees it: the shipped car's file placed on a grey baseplate by
// the line of sight and drawn see-through with the building tools' pulse over the world, at
// 640 x 360 under Xvfb. The pictures are kept as PNGs in test-output/render/ of the build folder.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "support/RenderHarness.h"
#include "support/TestSupport.h"
#include "tools/GhostBrick.h"
#include "vehicles/VehicleGhost.h"

namespace qvl::vehicles {
namespace {

using Pixels = std::vector<unsigned char>;

TEST(VehicleGhostPicture, TheCarShowsSeeThroughAndPulsesOverTheWorld) {
    test::RenderHarness::Options options;
    options.scene.width = 640;
    options.scene.height = 360;
    test::RenderHarness harness(options);
    ASSERT_TRUE(harness.valid());
    // The world: a grey baseplate whose top is the ground the line of sight meets.
    bricks::Brick* baseplate = harness.addBrick(-32, -1, -32, 64, 64, 1, {128, 128, 128, 255});

    std::string message;
    VehicleGhost ghost;
    std::string const car = test::readFile(test::ourDataDir() / "saves" / "vehicle_shipped_car.qvl");
    ASSERT_TRUE(ghost.start("car", car, true, harness.scene->types, harness.scene->prints, message)) << message;

    // The same ground for the ray: a static box whose top is at height 0.
    auto world = std::make_shared<simulation::PhysicsWorld>();
    btTransform place;
    place.setIdentity();
    place.setOrigin(btVector3(0, -1, 0));
    simulation::PhysicsBody ground(simulation::bodyKindStatic, std::make_shared<btBoxShape>(btVector3(500, 1, 500)),
                                   0.0f, btVector3(0, 0, 0), std::make_unique<btDefaultMotionState>(place));
    ASSERT_TRUE(ground.addTo(world));
    glm::vec3 const eye(0.5f, 5, -7.5f), direction = glm::normalize(glm::vec3(0, -5, 8));
    harness.placeCamera(eye, direction);
    ghost.update(eye, direction, *world, nullptr, nullptr);
    ASSERT_TRUE(ghost.placed);
    EXPECT_EQ(ghost.placement.x, 0) << "the sight meets the ground at the origin";
    EXPECT_EQ(ghost.placement.z, 0);

    // The world alone, which also brings the camera's matrices up to date for `project`.
    Pixels const background = harness.drawFrame("_world");

    // The ghost's bounds on the screen: each brick's box of its eight corners, projected.
    int const width = harness.width(), height = harness.height();
    std::vector<char> inBounds(size_t(width) * size_t(height), 0);
    ghost.forEachPlaced([&](bricks::Brick const& brick) {
        glm::vec3 const half(brick.xExtent() * 0.5f, brick.height * 0.2f, brick.zExtent() * 0.5f);
        glm::vec3 const low = brick.center() - half, high = brick.center() + half;
        glm::vec2 screenLow(1e9f), screenHigh(-1e9f);
        for (int corner = 0; corner < 8; corner++) {
            glm::vec2 at = harness.project(
                {corner & 1 ? high.x : low.x, corner & 2 ? high.y : low.y, corner & 4 ? high.z : low.z});
            screenLow = glm::min(screenLow, at);
            screenHigh = glm::max(screenHigh, at);
        }
        for (int y = std::max(0, int(std::ceil(screenLow.y))); y < std::min(height, int(screenHigh.y)); y++)
            for (int x = std::max(0, int(std::ceil(screenLow.x))); x < std::min(width, int(screenHigh.x)); x++)
                inBounds[size_t(y) * size_t(width) + size_t(x)] = 1;
    });
    int const area = int(std::count(inBounds.begin(), inBounds.end(), 1));
    ASSERT_GT(area, width * height / 20) << "the car fills a good part of the view";

    // Two moments of the pulse: at its top (t = 0.3125 s) and at its bottom (t = 0.9375 s).
    auto drawnAt = [&](double seconds, std::string const& suffix) {
        harness.scene->ghosts.clear();
        float const pulse = tools::GhostBrick::pulseAt(seconds);
        ghost.forEachPlaced([&](bricks::Brick const& brick) { harness.scene->ghosts.push_back({brick, pulse}); });
        return harness.drawFrame(suffix);
    };
    EXPECT_NEAR(tools::GhostBrick::pulseAt(0.3125), 1.0f, 1e-5f);
    EXPECT_NEAR(tools::GhostBrick::pulseAt(0.9375), 0.0f, 1e-5f);
    Pixels const bright = drawnAt(0.3125, "_bright");
    Pixels const faint = drawnAt(0.9375, "_faint");
    EXPECT_EQ(harness.scene->ghosts.size(), ghost.bricks.size());
    // The same faint ghost over a blue ground: where it is see-through the ground's colour shows.
    harness.scene->holder->setColor(baseplate, {40, 60, 200, 255});
    Pixels const blueFaint = drawnAt(0.9375, "_faint_blue");

    auto apart = [&](Pixels const& a, Pixels const& b, int x, int y) {
        glm::ivec4 p = harness.pixel(a, x, y), q = harness.pixel(b, x, y);
        return std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 6;
    };
    // The bricks' boxes hold the car and, at their corners, a little ground (the wheels are round):
    // most of them is covered, and wherever the ghost is drawn its two moments differ.
    int covered = 0, pulsing = 0, both = 0, seeThrough = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            bool const pulses = apart(bright, faint, x, y);
            pulsing += pulses;
            if (!inBounds[size_t(y) * size_t(width) + size_t(x)])
                continue;
            bool const overBright = apart(bright, background, x, y), overFaint = apart(faint, background, x, y);
            covered += overBright && overFaint;
            both += overBright && overFaint && pulses;
            glm::ivec4 const overGrey = harness.pixel(faint, x, y), overBlue = harness.pixel(blueFaint, x, y);
            seeThrough += overFaint && overBlue.b - overBlue.r > overGrey.b - overGrey.r + 20;
        }
    EXPECT_GT(covered, area * 3 / 5) << covered << " of " << area;
    EXPECT_GT(both, covered * 9 / 10) << "pulsing where drawn: " << both << " of " << covered;
    EXPECT_GT(seeThrough, covered / 2) << seeThrough << " of " << covered;
    // Away from the car the ground stays as it was.
    EXPECT_FALSE(apart(bright, background, 5, height - 5));
    EXPECT_FALSE(apart(faint, background, width - 5, height - 5));
    EXPECT_LT(pulsing, area + width * 4) << "the pulse shows on the ghost alone";
}

} // namespace
} // namespace qvl::vehicles
