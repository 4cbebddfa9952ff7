// How far the picture is brightened for the light of the day cycle, and how the eyes follow a
// change of that light.
#include "render/EyeAdaptation.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "graphics/ShaderSpecification.h"
#include "render/Environment.h"

namespace qvl::render {
namespace {

float settledAt(double timeOfDay, graphics::SkyUniforms const& sky = {}) {
    Environment environment;
    environment.calc(timeOfDay, 1000.0f);
    return EyeAdaptation::settledExposure(EyeAdaptation::groundLight(environment, sky));
}

// The default day cycle's phases: the day is left exactly as drawn, the night is brightened
// many times but within the cap, and dusk lies between. A dimmer light is brightened more, but
// never so much that it shows brighter than a stronger one.
TEST(EyeAdaptation, TheDayIsLeftAsDrawnAndTheNightIsBrightened) {
    for (double day : {350.0, 500.0, 650.0})
        EXPECT_EQ(settledAt(day), 1.0f) << day;
    float const midnight = settledAt(0.0);
    EXPECT_GE(midnight, 8.0f);
    EXPECT_LE(midnight, EyeAdaptation::maxExposure);
    float const dusk = settledAt(760.0);
    EXPECT_GT(dusk, 1.0f);
    EXPECT_LT(dusk, midnight);

    float shownBefore = 0.0f;
    for (float level = 0.0005f; level < 2.0f; level *= 1.1f) {
        float const shown = level * EyeAdaptation::settledExposure(level);
        EXPECT_GT(shown, shownBefore) << level;
        shownBefore = shown;
    }
    EXPECT_EQ(EyeAdaptation::settledExposure(0.0f), EyeAdaptation::maxExposure);
    EXPECT_EQ(EyeAdaptation::settledExposure(-1.0f), EyeAdaptation::maxExposure);
    EXPECT_EQ(EyeAdaptation::settledExposure(std::numeric_limits<float>::quiet_NaN()), 1.0f);
    EXPECT_EQ(EyeAdaptation::settledExposure(std::numeric_limits<float>::infinity()), 1.0f);
}

// Where the skies light the scene, their irradiance on the open ground counts in place of the
// ambient colour: a bright night sky needs less brightening, and a dark one more.
TEST(EyeAdaptation, TheSkiesLightCountsAsFarAsTheirWeightsReach) {
    graphics::SkyUniforms sky;
    sky.nightWeight = 1.0f;
    sky.nightIrradiance[0] = glm::vec4(0.9f, 0.9f, 0.9f, 0.0f);
    EXPECT_LT(settledAt(0.0, sky), settledAt(0.0) * 0.5f);
    sky.nightIrradiance[0] = glm::vec4(0.0f);
    EXPECT_EQ(settledAt(0.0, sky), EyeAdaptation::maxExposure) << "no ambient light and a faint moon";
}

// The first frame takes the exposure at once; after that it follows the light over about a
// second, in proportion, and settles on the target exactly. A frame time that is not a finite
// positive number does not move it.
TEST(EyeAdaptation, TheEyesFollowAChangeOverAboutASecond) {
    EyeAdaptation eyes;
    float const dark = EyeAdaptation::settledExposure(0.03f);
    ASSERT_GT(dark, 4.0f);
    EXPECT_EQ(eyes.adapt(0.03f, 16.0f), dark);
    EXPECT_EQ(eyes.adapt(1.0f, std::numeric_limits<float>::quiet_NaN()), dark);
    EXPECT_EQ(eyes.adapt(1.0f, -500.0f), dark);
    float const afterOneFrame = eyes.adapt(1.0f, 16.0f);
    EXPECT_LT(afterOneFrame, dark);
    EXPECT_GT(afterOneFrame, dark * 0.95f);
    for (int frame = 1; frame < 62; frame++)
        eyes.adapt(1.0f, 16.0f);
    EXPECT_NEAR(eyes.exposure, std::exp(std::log(dark) * std::exp(-62 * 0.016f)), 0.05f) << "a second later";
    for (int frame = 0; frame < 60; frame++)
        eyes.adapt(1.0f, 250.0f);
    EXPECT_EQ(eyes.exposure, 1.0f);
}

} // namespace
} // namespace qvl::render
