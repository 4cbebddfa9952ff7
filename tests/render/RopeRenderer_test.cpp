// The rope chain without drawing: pin placement, the fixed 60 Hz step with its carried time,
// resets, taut ropes laid straight and how a slack rope settles.
#include "render/RopeRenderer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "simulation/Rope.h"

namespace qvl::render {
namespace {

using simulation::Rope;

// A rope tied to two points; `links` drawn links, `length` units long.
void tie(Rope& rope, glm::vec3 from, glm::vec3 to, float length, int links, std::vector<glm::vec3> bends = {}) {
    rope.tieToPoint(0, from);
    rope.tieToPoint(1, to);
    rope.setBends(bends);
    rope.setLength(length);
    rope.setLinks(links);
}

float distanceToLine(glm::vec3 p, glm::vec3 a, glm::vec3 b) {
    glm::vec3 d = glm::normalize(b - a);
    glm::vec3 off = p - a;
    return glm::length(off - d * glm::dot(off, d));
}

bool straight(Rope const& rope, glm::vec3 a, glm::vec3 b) {
    for (glm::vec3 const& p : rope.points)
        if (distanceToLine(p, a, b) > 1e-4f)
            return false;
    return true;
}

TEST(RopeChain, PointsAndPinsFollowLinksAndBends) {
    Rope single(nullptr);
    tie(single, {0, 5, 0}, {4, 5, 0}, 8, 1);
    for (int frame = 0; frame < 10; frame++)
        RopeRenderer::simulate(single, 16);
    // One link: two points, both pinned, however slack the rope is.
    ASSERT_EQ(single.points.size(), 2u);
    EXPECT_EQ(single.points[0], glm::vec3(0, 5, 0));
    EXPECT_EQ(single.points[1], glm::vec3(4, 5, 0));

    // Two bends and two links: the three spans win, one point per anchor and none free.
    Rope bent(nullptr);
    std::vector<glm::vec3> bends = {{2, 8, 0}, {6, 8, 0}};
    tie(bent, {0, 5, 0}, {8, 5, 0}, 30, 2, bends);
    for (int frame = 0; frame < 10; frame++)
        RopeRenderer::simulate(bent, 16);
    ASSERT_EQ(bent.points.size(), 4u);
    EXPECT_EQ(bent.points[0], glm::vec3(0, 5, 0));
    EXPECT_EQ(bent.points[1], bends[0]);
    EXPECT_EQ(bent.points[2], bends[1]);
    EXPECT_EQ(bent.points[3], glm::vec3(8, 5, 0));

    // Many links through a bend: the bend point sits where its share of the path puts it.
    Rope long_(nullptr);
    tie(long_, {0, 5, 0}, {10, 5, 0}, 40, 10, {{2, 5, 0}});
    RopeRenderer::simulate(long_, 16);
    ASSERT_EQ(long_.points.size(), 11u);
    EXPECT_EQ(long_.points[2], glm::vec3(2, 5, 0));
    for (int frame = 0; frame < 30; frame++)
        RopeRenderer::simulate(long_, 16);
    EXPECT_EQ(long_.points[2], glm::vec3(2, 5, 0)) << "the bend is pinned";
    EXPECT_LT(long_.points[6].y, 4.0f) << "the free points sag";
}

TEST(RopeChain, StepsAtSixtyHertzCarryingTheRestAndAtMostFourAFrame) {
    Rope rope(nullptr);
    tie(rope, {0, 10, 0}, {10, 10, 0}, 20, 10);
    RopeRenderer::simulate(rope, 16); // the first frame lays the chain out straight
    EXPECT_EQ(rope.stepRemainder, 0.0f);
    std::vector<glm::vec3> laid = rope.points;
    RopeRenderer::simulate(rope, 16);
    EXPECT_NEAR(rope.stepRemainder, 0.016f, 1e-6f);
    EXPECT_EQ(rope.points, laid) << "no step ran";
    RopeRenderer::simulate(rope, 16);
    EXPECT_NEAR(rope.stepRemainder, 0.0153333f, 1e-6f);
    EXPECT_NE(rope.points, laid) << "one step ran";

    // After a stall only four steps run, whatever the frame's length beyond that.
    struct Chain {
        std::vector<glm::vec3> points;
        float stepRemainder;
    };
    auto afterOneFrame = [](float ms) {
        Rope fresh(nullptr);
        tie(fresh, {0, 10, 0}, {10, 10, 0}, 20, 10);
        RopeRenderer::simulate(fresh, 16);
        RopeRenderer::simulate(fresh, ms);
        return Chain{fresh.points, fresh.stepRemainder};
    };
    Chain stalled = afterOneFrame(250);
    EXPECT_NEAR(stalled.stepRemainder, 1.0f / 60.0f, 1e-6f);
    EXPECT_EQ(stalled.points, afterOneFrame(70).points) << "four steps";
    EXPECT_NE(stalled.points, afterOneFrame(55).points) << "three steps";
    // A frame time that is not a number steps nothing and leaves no NaN behind.
    Chain odd = afterOneFrame(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(odd.stepRemainder, 0.0f);
    for (glm::vec3 const& p : odd.points)
        EXPECT_LT(distanceToLine(p, {0, 10, 0}, {10, 10, 0}), 1e-4f);
}

TEST(RopeChain, ResetsStraightOnATeleportAPointCountChangeOrANaNPoint) {
    glm::vec3 a(0, 10, 0), b(10, 10, 0);
    Rope rope(nullptr);
    tie(rope, a, b, 60, 10); // slack enough to stay slack with an end moved 41 units
    auto settle = [&] {
        for (int frame = 0; frame < 60; frame++)
            RopeRenderer::simulate(rope, 16);
        ASSERT_FALSE(straight(rope, rope.getDrawnEnd(0, true), rope.getDrawnEnd(1, true)));
    };
    settle();
    // 39 units keeps the chain (it follows the end), 41 lays it out again.
    rope.tieToPoint(0, a + glm::vec3(0, 0, 39));
    RopeRenderer::simulate(rope, 16);
    EXPECT_FALSE(straight(rope, a + glm::vec3(0, 0, 39), b));
    rope.tieToPoint(0, a);
    settle();
    rope.tieToPoint(0, a + glm::vec3(41, 0, 0));
    RopeRenderer::simulate(rope, 16);
    EXPECT_TRUE(straight(rope, a + glm::vec3(41, 0, 0), b));
    EXPECT_EQ(rope.stepRemainder, 0.0f);

    rope.tieToPoint(0, a);
    settle();
    rope.setLinks(12);
    RopeRenderer::simulate(rope, 16);
    EXPECT_EQ(rope.points.size(), 13u);
    EXPECT_TRUE(straight(rope, a, b));

    settle();
    rope.points[5].y = std::numeric_limits<float>::quiet_NaN();
    RopeRenderer::simulate(rope, 16);
    EXPECT_TRUE(straight(rope, a, b));
}

TEST(RopeChain, TautRopeIsDrawnStraightAndASlackOneHangsWithinItsLength) {
    glm::vec3 a(0, 10, 0), b(10, 10, 0);
    Rope taut(nullptr);
    tie(taut, a, b, 10, 10);
    for (int frame = 0; frame < 125; frame++)
        RopeRenderer::simulate(taut, 16);
    EXPECT_TRUE(straight(taut, a, b));
    for (int i = 0; i <= 10; i++)
        EXPECT_LT(glm::length(taut.points[i] - (a + (b - a) * (i / 10.0f))), 1e-4f) << i;

    Rope slack(nullptr);
    tie(slack, a, b, 20, 10);
    for (int frame = 0; frame < 125; frame++)
        RopeRenderer::simulate(slack, 16);
    ASSERT_EQ(slack.points.size(), 11u);
    EXPECT_EQ(slack.points.front(), a);
    EXPECT_EQ(slack.points.back(), b);
    for (size_t i = 1; i + 1 < slack.points.size(); i++)
        EXPECT_LT(slack.points[i].y, 10.0f - 0.5f) << i << " hangs below the line between the ends";
    for (size_t i = 0; i + 1 < slack.points.size(); i++)
        EXPECT_LE(glm::length(slack.points[i + 1] - slack.points[i]), 2.0f * 1.01f) << "segment " << i;
    EXPECT_LT(slack.points[5].y, 10.0f - 5.0f) << "a rope twice the span hangs deep";
}

} // namespace
} // namespace qvl::render
