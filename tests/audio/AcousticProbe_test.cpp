// The acoustic probe against a physics world of static boxes.
#include <cmath>

#include <gtest/gtest.h>

#include "audio/AcousticProbe.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"

namespace qvl::audio {
namespace {

using simulation::PhysicsBody;

// Each test gets an empty world of its own, fills it with static boxes and asks the probe from a
// listener at height 5.
class Probe : public ::testing::Test {
protected:
    void box(glm::vec3 const& at, glm::vec3 const& half) {
        auto shape = std::make_shared<btBoxShape>(btVector3(half.x, half.y, half.z));
        btTransform place;
        place.setIdentity();
        place.setOrigin(btVector3(at.x, at.y, at.z));
        auto body = std::make_unique<PhysicsBody>(simulation::bodyKindStatic, shape, 0.0f, btVector3(0, 0, 0),
                                                  std::make_unique<btDefaultMotionState>(place));
        // A failed ASSERT here leaves this helper, not the test that called it.
        ASSERT_TRUE(body->addTo(world));
        bodies.push_back(std::move(body));
    }
    // Walls 0.5 thick whose inner faces lie `half` from the centre on every side.
    void closedBox(glm::vec3 const& centre, float half) {
        // With half 2 a wall's centre lies 2.25 out and its slab runs from 2 to 2.5. Sideways it
        // reaches 2.5 too, so the walls overlap at the edges and no ray slips through a corner.
        float t = 0.25f, out = half + t, span = half + 2 * t;
        for (int axis = 0; axis < 3; axis++)
            for (float sign : {-1.0f, 1.0f}) {
                glm::vec3 at = centre, size(span);
                at[axis] += sign * out;
                size[axis] = t;
                box(at, size);
            }
    }
    std::shared_ptr<simulation::PhysicsWorld> world = std::make_shared<simulation::PhysicsWorld>();
    // Declared after the world, so the bodies are destroyed before this reference to it is let go.
    std::vector<std::unique_ptr<PhysicsBody>> bodies;
    AcousticProbe probe;
    glm::vec3 const listener{0, 5, 0};
};

TEST_F(Probe, OpenGroundAndTheSky) {
    EXPECT_EQ(probe.getStats(), "0 rays/s, 0.00 ms/s");
    float size = -1, enclosure = -1, exposure = -1;
    EXPECT_TRUE(probe.skyExposure(0, *world, listener, nullptr, exposure)) << "the first measures at once";
    EXPECT_EQ(exposure, 1);
    // The 0 ms call above measured the sky, yet the room still waits for its full 250 ms: 249 is
    // one short.
    EXPECT_FALSE(probe.measure(249, *world, listener, nullptr, size, enclosure));
    EXPECT_EQ(size, -1) << "outputs are written only when it measured";
    EXPECT_TRUE(probe.measure(1, *world, listener, nullptr, size, enclosure)) << "after one full interval";
    EXPECT_EQ(size, 40);
    EXPECT_EQ(enclosure, 0);
    // 15 frames of 16 ms make 240 ms, still under the interval; the sixteenth brings 256.
    for (int i = 0; i < 15; i++)
        EXPECT_FALSE(probe.measure(16, *world, listener, nullptr, size, enclosure)) << i;
    EXPECT_TRUE(probe.measure(16, *world, listener, nullptr, size, enclosure));
    // The sky has its own clock: the time passed to measure above did not move it.
    for (int i = 0; i < 15; i++)
        EXPECT_FALSE(probe.skyExposure(16, *world, listener, nullptr, exposure)) << i;
    EXPECT_TRUE(probe.skyExposure(16, *world, listener, nullptr, exposure));
}

TEST_F(Probe, InAClosedBoxEveryRayHits) {
    closedBox(listener, 2);
    float size = 0, enclosure = 0, exposure = 1;
    ASSERT_TRUE(probe.measure(250, *world, listener, nullptr, size, enclosure));
    double sum = 0;
    int cast = 0;
    // The expected size is the mean distance to the walls: 2 divided by the direction's largest
    // part, so 2 straight along an axis and about 3.46 along a diagonal. Directions pointing
    // clearly down are left out of the mean.
    for (glm::vec3 const& d : probe.roomDirections) {
        if (d.y < -0.05f)
            continue;
        sum += 2.0 / std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
        cast++;
    }
    EXPECT_EQ(enclosure, 1);
    EXPECT_NEAR(size, sum / cast, 0.05);
    ASSERT_TRUE(probe.skyExposure(250, *world, listener, nullptr, exposure));
    EXPECT_EQ(exposure, 0);
}

TEST_F(Probe, RoomRaysByQuality) {
    struct Case {
        int quality;
        unsigned rays;
        float interval;
    };
    for (Case c : {Case{1, 6, 400}, Case{2, 13, 250}, Case{3, 25, 150}}) {
        probe.setQuality(c.quality, 2);
        EXPECT_EQ(probe.probeInterval, c.interval);
        unsigned before = probe.raysThisSecond;
        float size, enclosure;
        // 1000 ms is past the longest of the three intervals, so each quality measures at its
        // first call.
        ASSERT_TRUE(probe.measure(1000, *world, listener, nullptr, size, enclosure));
        EXPECT_EQ(probe.raysThisSecond - before, c.rays) << c.quality;
    }
    probe.updateStats(1000);
    // 6 + 13 + 25 rays within one second. The comparison stops after 11 characters because the
    // time that follows varies from run to run.
    EXPECT_EQ(probe.getStats().substr(0, 11), "44 rays/s, ");
}

TEST_F(Probe, OcclusionCountsTheSolidBetween) {
    EXPECT_EQ(probe.occlusion(*world, listener, listener + glm::vec3(1, 0, 0), nullptr, nullptr), 0);
    EXPECT_EQ(probe.raysThisSecond, 0u) << "a source that near costs no ray";
    box({0, 5, -5}, {3, 3, 0.375f}); // 0.75 thick
    // A thickness of 0.75 gives an exponent of one, so about 0.632 of the sound is held back.
    EXPECT_NEAR(probe.occlusion(*world, listener, {0, 5, -10}, nullptr, nullptr), 1 - std::exp(-1.0f), 0.002f);
    EXPECT_EQ(probe.raysThisSecond, 2u);
}

// Straight up the side offset is (0.75, 0, 0): a thin pillar on the second ray's line, and on
// no other, muffles a third.
TEST_F(Probe, ASourceStraightAboveUsesTheSideOffset) {
    // Halfway up, at y 10, a ray that ends 0.75 to the side has moved 0.375. The pillar starts at
    // x 0.275, clear of the straight line.
    box({0.375f, 10, 0.2f}, {0.1f, 1, 0.1f});
    glm::vec3 above = listener + glm::vec3(0, 10, 0);
    probe.setQuality(2, 1);
    EXPECT_EQ(probe.occlusion(*world, listener, above, nullptr, nullptr), 0);
    probe.setQuality(2, 3);
    float three = probe.occlusion(*world, listener, above, nullptr, nullptr);
    // One ray of three passes through about 2 units of solid: 1 - exp(-2 / 0.75) is about 0.93,
    // and a third of that is 0.31.
    EXPECT_GT(three, 0.25f);
    EXPECT_LT(three, 1.0f / 3.0f);
}

} // namespace
} // namespace qvl::audio
