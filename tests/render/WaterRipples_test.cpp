// Water ripples on the CPU: clamping, replacing the faintest when full, and ageing out.
#include "render/WaterRipples.h"

#include <gtest/gtest.h>

namespace qvl::render {
namespace {

TEST(WaterRipples, AddClampsStrengthAndSizeAndUpdateDropsTheFaded) {
    WaterRipples water;
    water.add({1, 2}, 2.0f, 0.1f, 0.5f);
    water.add({3, 4}, -1.0f, 20.0f, 1.2f);
    ASSERT_EQ(water.ripples.size(), 2u);
    EXPECT_EQ(water.ripples[0].strength, 1.0f);
    EXPECT_EQ(water.ripples[0].size, 0.3f);
    EXPECT_EQ(water.ripples[0].x, 1.0f);
    EXPECT_EQ(water.ripples[0].z, 2.0f);
    EXPECT_EQ(water.ripples[0].decay, 0.5f);
    EXPECT_EQ(water.ripples[1].strength, 0.0f);
    EXPECT_EQ(water.ripples[1].size, 8.0f);
    water.update(0.0f);
    ASSERT_EQ(water.ripples.size(), 1u) << "a ripple of strength 0 has faded below 0.03";
    EXPECT_EQ(water.ripples[0].x, 1.0f);
}

TEST(WaterRipples, RipplesOlderThanEightSecondsGoWhateverTheirStrength) {
    WaterRipples water;
    water.add({0, 0}, 1.0f, 8.0f, 0.0f); // fade at 8 s: 1 / sqrt(24 / 9 + 1) = 0.52
    water.update(7.9f);
    EXPECT_EQ(water.ripples.size(), 1u);
    EXPECT_NEAR(water.ripples[0].age, 7.9f, 1e-6f);
    water.update(0.2f);
    EXPECT_TRUE(water.ripples.empty());
}

TEST(WaterRipples, AFullListReplacesItsFaintestOnlyForAStrongerRipple) {
    WaterRipples water;
    for (int i = 0; i < 64; i++)
        water.add({float(i), 0}, 1.0f, 1.0f, 0.0f);
    // Ripple 10 is the faintest: 0.6 strength, so a 0.5 ripple does not replace it.
    water.ripples[10].strength = 0.6f;
    water.ripples[20].strength = 0.7f;
    water.add({100, 0}, 0.5f, 1.0f, 0.0f);
    ASSERT_EQ(water.ripples.size(), 64u);
    EXPECT_EQ(water.ripples[10].x, 10.0f);
    // At 0.4 it is fainter than the newcomer and gives up its place (the order is kept).
    water.ripples[10].strength = 0.4f;
    water.add({100, 0}, 0.5f, 1.0f, 0.0f);
    ASSERT_EQ(water.ripples.size(), 64u);
    EXPECT_EQ(water.ripples[10].x, 100.0f);
    EXPECT_EQ(water.ripples[10].strength, 0.5f);
    EXPECT_EQ(water.ripples[11].x, 11.0f);
}

} // namespace
} // namespace qvl::render
