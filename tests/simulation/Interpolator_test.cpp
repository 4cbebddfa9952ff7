#include <cmath>

#include <gtest/gtest.h>

#include "simulation/Interpolator.h"
#include "simulation/SimClock.h"

namespace qvl::simulation {
namespace {

glm::quat const identity(1, 0, 0, 0);

TEST(Interpolator, EmptyAndSingle) {
    Interpolator interpolator;
    EXPECT_EQ(interpolator.getPosition(10), glm::vec3(0));
    EXPECT_EQ(interpolator.getRotation(10), identity);

    glm::quat turned = glm::angleAxis(1.0f, glm::vec3(0, 1, 0));
    interpolator.addSnapshot({1, 2, 3}, turned, 4, 0, 100);
    for (double now : {50.0, 100.0, 500.0}) {
        EXPECT_EQ(interpolator.getPosition(now), glm::vec3(1, 2, 3)) << now;
        EXPECT_EQ(interpolator.getRotation(now), turned) << now;
    }
}

TEST(Interpolator, BlendsBetweenSurroundingSnapshots) {
    Interpolator interpolator;
    interpolator.addSnapshot({0, 0, 0}, identity, 4, 0, 100);
    interpolator.addSnapshot({10, 0, 0}, identity, 4, 100, 100); // scheduled at 200
    ASSERT_EQ(interpolator.getSnapshots().back().time, 200.0);
    EXPECT_EQ(interpolator.getPosition(150), glm::vec3(5, 0, 0));
    EXPECT_EQ(interpolator.getPosition(250), glm::vec3(10, 0, 0)); // no extrapolation
    EXPECT_EQ(interpolator.getPosition(90), glm::vec3(0, 0, 0));   // nothing past yet: the oldest
}

TEST(Interpolator, ZeroOr255IntervalStampsNowAndDropsLaterOnes) {
    for (unsigned interval : {0u, 255u, 400u}) {
        Interpolator interpolator;
        interpolator.addSnapshot({0, 0, 0}, identity, 4, 0, 100);
        interpolator.addSnapshot({1, 0, 0}, identity, 4, 50, 100);
        interpolator.addSnapshot({2, 0, 0}, identity, 4, 50, 100);
        interpolator.addSnapshot({9, 0, 0}, identity, 4, interval, 120);
        auto const& buffer = interpolator.getSnapshots();
        ASSERT_EQ(buffer.size(), 2u) << interval;
        EXPECT_EQ(buffer.back().time, 120.0);
        EXPECT_EQ(buffer.back().position, glm::vec3(9, 0, 0));
    }
}

// The time between the newest buffered snapshot (or now, when it is in the past) and the one an
// addition of `interval` ms at `now` schedules.
double scheduledStep(Interpolator& interpolator, unsigned interval, double now) {
    double last = interpolator.getSnapshots().back().time;
    double base = last > now ? last : now;
    interpolator.addSnapshot({0, 0, 0}, identity, 4, interval, now);
    return interpolator.getSnapshots().back().time - base;
}

TEST(Interpolator, PlayOutSteersTowardTarget) {
    {
        // Six future snapshots against a target of four: played faster at once.
        Interpolator interpolator;
        interpolator.addSnapshot({0, 0, 0}, identity, 4, 0, 0);
        for (int i = 0; i < 5; i++)
            interpolator.addSnapshot({0, 0, 0}, identity, 4, 10, 0);
        ASSERT_EQ(interpolator.getSnapshots().size(), 6u);
        EXPECT_NEAR(scheduledStep(interpolator, 50, 0), std::sqrt(0.8f) * 50.0, 1e-4);
    }
    {
        // Two buffered after more than four additions: played slower.
        Interpolator interpolator;
        for (int i = 0; i < 4; i++)
            interpolator.addSnapshot({0, 0, 0}, identity, 4, 0, 0);
        EXPECT_NEAR(scheduledStep(interpolator, 50, 1), 1.2 * 50.0, 1e-4);
        ASSERT_EQ(interpolator.getSnapshots().size(), 3u); // pruned to the two newest past ones first
    }
    {
        // Two buffered but only two added since the reset: unchanged.
        Interpolator interpolator;
        interpolator.addSnapshot({0, 0, 0}, identity, 4, 0, 0);
        interpolator.addSnapshot({0, 0, 0}, identity, 4, 10, 0);
        EXPECT_NEAR(scheduledStep(interpolator, 50, 1), 50.0, 1e-4);
    }
}

TEST(Interpolator, RotationsBlendAlongShorterArc) {
    Interpolator interpolator;
    glm::quat a = glm::angleAxis(0.2f, glm::vec3(0, 1, 0));
    glm::quat b = -glm::angleAxis(0.6f, glm::vec3(0, 1, 0)); // same rotation, negative dot
    interpolator.addSnapshot({0, 0, 0}, a, 4, 0, 100);
    interpolator.addSnapshot({0, 0, 0}, b, 4, 100, 100);
    glm::quat mid = interpolator.getRotation(150);
    glm::quat expected = glm::angleAxis(0.4f, glm::vec3(0, 1, 0));
    EXPECT_NEAR(std::fabs(glm::dot(mid, expected)), 1.0f, 1e-6f);
    EXPECT_GT(mid.w, 0.0f); // the second was negated, not the long way round
}

TEST(Interpolator, ReadsTheSimulationClock) {
    double now = 1000;
    ScopedSimulationClock clock([&] { return now; });
    Interpolator interpolator;
    interpolator.addSnapshot({0, 0, 0}, identity, 4, 0);
    interpolator.addSnapshot({4, 0, 0}, identity, 4, 40);
    now = 1020;
    EXPECT_EQ(interpolator.getPosition(), glm::vec3(2, 0, 0));
}

} // namespace
} // namespace qvl::simulation
