/*
 * Checks a water surface made of a level and four sine wave trains. The constructor takes the
 * level, the wind's strength and direction, and the time, and `waves` then holds one vector per
 * train: x and y give the direction and wave number, z the amplitude and w the angular speed. The
 * tests compare these with worked numbers, and the height and slope with sums over the trains.
 */
#include "simulation/WaterSurface.h"

#include <cmath>

#include <gtest/gtest.h>

namespace qvl::simulation {
namespace {

TEST(WaterSurface, FullStrengthTrainsMatchTheWorkedValues) {
    WaterSurface water(5, 1, 0, 0);
    float const amplitudes[4] = {0.7488f, 0.4158f, 0.2268f, 0.1092f};
    // Whole cycles per 100 seconds: 46 of them make 46 * 2 pi / 100, about 2.89 radians per
    // second.
    int const cycles[4] = {46, 58, 73, 93};
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(water.waves[i].z, amplitudes[i], 1e-5f) << i;
        EXPECT_NEAR(water.waves[i].w, cycles[i] * 6.2831855f / 100, 1e-5f) << i;
    }
    // The highest wave is the sum of the four amplitudes, reached when all crests meet.
    EXPECT_NEAR(water.maxWaveHeight(), 1.5006f, 1e-4f);
    // A wind direction of 0 sends train 0 along +x.
    EXPECT_NEAR(water.waves[0].x, 6.2831855f / 52, 1e-6f);
    EXPECT_EQ(water.waves[0].y, 0.0f);
    // Train 1 heads 22 degrees off the wind.
    EXPECT_NEAR(std::atan2(water.waves[1].y, water.waves[1].x), 22 * 0.017453292f, 1e-5f);
}

TEST(WaterSurface, HalfStrengthAmplitudes) {
    WaterSurface water(0, 0.5f, 1, 0);
    // Not half of the full values: train 0 falls to about 31 percent, train 3 only to about 66.
    float const amplitudes[4] = {0.2305f, 0.1689f, 0.1215f, 0.0720f};
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(water.waves[i].z, amplitudes[i], 1e-4f) << i;
}

TEST(WaterSurface, HeightAndSlopeFollowTheSumOfTrains) {
    WaterSurface water(3, 0.8f, 0.7f, 12.5f);
    float x = 13.25f, z = -41.5f;
    float height = 3, slopeX = 0, slopeZ = 0;
    for (auto const& w : water.waves) {
        float phase = w.x * x + w.y * z + w.w * 12.5f;
        height += w.z * std::sin(phase);
        slopeX += w.z * std::cos(phase) * w.x;
        slopeZ += w.z * std::cos(phase) * w.y;
    }
    EXPECT_NEAR(water.waveHeightAt(x, z), height, 1e-5f);
    EXPECT_NEAR(water.slopeAt(x, z).x, slopeX, 1e-5f);
    EXPECT_NEAR(water.slopeAt(x, z).y, slopeZ, 1e-5f);

    // The slope is the height's derivative.
    float step = 0.001f;
    // The difference is taken across both sides of x. Float rounding is magnified by the small
    // step, hence the wider tolerance.
    float numericX = (water.waveHeightAt(x + step, z) - water.waveHeightAt(x - step, z)) / (2 * step);
    EXPECT_NEAR(water.slopeAt(x, z).x, numericX, 2e-3f);

    // Whole cycles per 100 seconds: the clock can wrap at 100.
    WaterSurface later(3, 0.8f, 0.7f, 112.5f);
    EXPECT_NEAR(later.waveHeightAt(x, z), water.waveHeightAt(x, z), 2e-3f);
}

TEST(WaterSurface, CalmAndMissingWaterHaveNoWaves) {
    struct Case {
        float strength;
        char const* what;
    };
    // NaN fails every ordered comparison, so a plain test for negative strength would let it
    // through.
    for (Case c : {Case{0, "zero"}, Case{-0.5f, "negative"}, Case{NAN, "not a number"}}) {
        WaterSurface water(7, c.strength, 1, 30);
        EXPECT_EQ(water.windStrength, 0.0f) << c.what;
        EXPECT_EQ(water.waveHeightAt(12, -4), 7.0f) << c.what;
        EXPECT_EQ(water.slopeAt(12, -4), glm::vec2(0, 0)) << c.what;
        EXPECT_EQ(water.maxWaveHeight(), 0.0f) << c.what;
    }

    WaterSurface none;
    EXPECT_FALSE(none.enabled);
    EXPECT_EQ(none.waveHeightAt(3, 3), 0.0f);
    glm::vec4 components[4];
    // All four vectors have to be written even when there is no water.
    none.getComponents(components);
    for (auto const& c : components)
        EXPECT_EQ(c, glm::vec4(0));
}

TEST(WaterSurface, StrengthAboveOneIsOneAndBadAnglesStayNumbers) {
    WaterSurface strong(0, 1.7f, 0.3f, 4);
    WaterSurface full(0, 1, 0.3f, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(strong.waves[i], full.waves[i]);
    EXPECT_EQ(strong.windStrength, 1.0f);

    // The sine of an infinite or NaN angle is NaN and would spread into every height.
    WaterSurface odd(1, 0.5f, INFINITY, NAN);
    EXPECT_TRUE(std::isfinite(odd.waveHeightAt(10, 10)));
    EXPECT_TRUE(std::isfinite(odd.slopeAt(10, 10).x));

    glm::vec4 components[4];
    full.getComponents(components);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(components[i], full.waves[i]);
}

} // namespace
} // namespace qvl::simulation
