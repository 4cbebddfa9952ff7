// The frame's small rules: the lightning flash, the vignette's clock, the water passes and the
// slant of rain and snow.
#include <cmath>

#include <gtest/gtest.h>

#include "client/FrameRules.h"
#include "client/Simulation.h"
#include "render/Environment.h"

namespace qvl::client {
namespace {

void expectNear(glm::vec3 a, glm::vec3 b, char const* what, float f) {
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what << " f=" << f;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what << " f=" << f;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what << " f=" << f;
}

TEST(FrameRules, LightningBrightensAndPullsTowardPaleBlue) {
    glm::vec3 const ambient(0.1f, 0.2f, 0.3f), sky(0.2f, 0.4f, 0.8f), fog(0.5f, 0.5f, 0.5f);
    glm::vec3 const pale(0.8f, 0.85f, 1.0f);
    for (float f : {0.0f, 0.25f, 1.0f, -1.0f}) {
        render::Environment environment;
        environment.ambientColor = ambient;
        environment.skyColor = sky;
        environment.fogColor = fog;
        FrameRules::applyLightning(environment, f);
        float g = f > 0 ? f : 0.0f; // no flash changes nothing
        float k = 0.6f * g;
        expectNear(environment.ambientColor, ambient + glm::vec3(3.2f, 3.4f, 4.0f) * g, "ambient", f);
        expectNear(environment.skyColor, (1 - k) * sky + k * pale, "sky", f);
        expectNear(environment.fogColor, (1 - k) * fog + k * pale, "fog", f);
    }
}

TEST(FrameRules, VignetteRunsFadesAndStops) {
    struct Case {
        float duration, elapsed, frame;
        bool running;
        float fade, elapsedAfter;
    } const cases[] = {
        {0, 0, 10, false, 0, 0},                                      // duration 0 never runs
        {-5, 0, 10, false, 0, 0},                                     // nor a negative one
        {100, 0, 25, true, 0.75f, 25},                                // fades linearly
        {100, 50, 25, true, 0.25f, 75}, {100, 90, 10, false, 0, 100}, // reaching the duration stops it in that frame
        {100, 100, 10, false, 0, 100},                                // already over: the clock stands still
    };
    for (Case const& c : cases) {
        Simulation simulation;
        simulation.vignetteDurationMs = c.duration;
        simulation.vignetteElapsed = c.elapsed;
        FrameRules::Vignette v = FrameRules::advanceVignette(simulation, c.frame);
        EXPECT_EQ(v.running, c.running) << c.duration << " " << c.elapsed;
        EXPECT_NEAR(v.fade, c.fade, 1e-6f) << c.duration << " " << c.elapsed;
        EXPECT_NEAR(simulation.vignetteElapsed, c.elapsedAfter, 1e-6f) << c.duration << " " << c.elapsed;
    }
}

TEST(FrameRules, WaterPassesAboveBelowAndWithout) {
    // Above the water: the reflection is drawn and the refraction keeps what lies below.
    FrameRules::Water above = FrameRules::water(true, 2.0f, 2.5f, {0, 5, 0});
    EXPECT_FALSE(above.underwater);
    EXPECT_TRUE(above.drawReflection);
    EXPECT_EQ(above.reflectionClip, glm::vec4(0, 1, 0, 0.25f - 2.0f));
    EXPECT_EQ(above.refractionClip, glm::vec4(0, -1, 0, 2.0f + 0.25f));
    EXPECT_EQ(above.waterLine, 2.0f);

    // Below the waves (not the level): no reflection, and the refraction shows what is above.
    FrameRules::Water below = FrameRules::water(true, 2.0f, 5.5f, {0, 5, 0});
    EXPECT_TRUE(below.underwater);
    EXPECT_FALSE(below.drawReflection);
    EXPECT_EQ(below.refractionClip, glm::vec4(0, 1, 0, 0.25f - 2.0f));

    // A level below 0 keeps the water line at 0; no water at all gives 0 and never underwater.
    EXPECT_EQ(FrameRules::water(true, -3.0f, -3.0f, {0, 5, 0}).waterLine, 0.0f);
    FrameRules::Water none = FrameRules::water(false, 8.0f, 8.0f, {0, 5, 0});
    EXPECT_FALSE(none.underwater);
    EXPECT_EQ(none.waterLine, 0.0f);
}

TEST(FrameRules, PrecipitationSlantsAlongTheWind) {
    float const angle = 0.5f;
    glm::vec2 withWater = FrameRules::precipitationWind(true, 0.8f, angle);
    EXPECT_NEAR(withWater.x, 0.8f * std::cos(angle), 1e-6f);
    EXPECT_NEAR(withWater.y, 0.8f * std::sin(angle), 1e-6f);
    EXPECT_EQ(FrameRules::precipitationWind(false, 0.8f, angle), glm::vec2(0.8f, 0.0f));
}

} // namespace
} // namespace qvl::client
