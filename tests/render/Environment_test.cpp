// The day cycle: sun path, phase colours, main light, night amount and fitted fog.
#include "render/Environment.h"

#include <cmath>

#include <gtest/gtest.h>

namespace qvl::render {
namespace {

// Runs the day cycle at chosen times and compares the resulting sun, light, colours and fog with
// values worked out by hand. calc takes the time, with 1000 units to a day, and the draw distance,
// and refreshes the public fields that the tests read. expectNear compares vectors by component,
// and a tolerance of 0 asks for equal values.
void expectNear(glm::vec3 const& a, glm::vec3 const& b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(Environment, SunPathAndDayFraction) {
    Environment environment;
    environment.calc(500, 1000);
    // At half a day the sun is at its highest, tilted 20 degrees towards +z: cos 20 = 0.9397 and
    // sin 20 = 0.3420.
    expectNear(environment.sunDirection, {0, 0.9396926f, 0.34202012f}, 1e-6f);
    EXPECT_FLOAT_EQ(environment.dayFraction, 0.5f);
    environment.calc(-250, 1000);
    // Times outside one day wrap, negative ones too: -0.25 becomes 0.75 and 2.25 becomes 0.25.
    EXPECT_FLOAT_EQ(environment.dayFraction, 0.75f);
    environment.calc(2250, 1000);
    EXPECT_FLOAT_EQ(environment.dayFraction, 0.25f);
}

TEST(Environment, SunriseBlendsNightAndDawn) {
    Environment environment;
    environment.calc(250, 1000);
    EXPECT_EQ(environment.lightStrength, 0.0f);
    expectNear(environment.lightDirection, environment.sunDirection, 0);
    DayPhase const& night = environment.phases[Environment::night];
    DayPhase const& dawn = environment.phases[Environment::dawn];
    // Dawn's share of the blend, 25 / 27, which leaves 2 / 27 to the night.
    float const s = 0.9259259f;
    expectNear(environment.skyColor, night.skyColor * (1 - s) + dawn.skyColor * s, 1e-5f);
    expectNear(environment.fogColor, night.fogColor * (1 - s) + dawn.fogColor * s, 1e-5f);
    expectNear(environment.ambientColor, night.ambientColor * (1 - s) + dawn.ambientColor * s, 1e-5f);
    expectNear(environment.lightColor, glm::vec3(0), 0);

    // By night the main light is the moon, opposite the sun, in the night phase's colour.
    environment.calc(0, 1000);
    expectNear(environment.lightDirection, -environment.sunDirection, 0);
    expectNear(environment.lightColor, night.sunColor * environment.lightStrength, 1e-6f);
    EXPECT_EQ(environment.nightAmount, 1.0f);
}

TEST(Environment, FogFitsTheDrawDistance) {
    struct Case {
        // The full fog runs from 150 to 290. A shorter draw distance becomes the end and scales
        // the start with it: 150 * 100 / 290 = 51.724. A longer one changes nothing.
        float drawDistance, start, end;
    } const cases[] = {{100, 51.724f, 100}, {500, 150, 290}, {290, 150, 290}};
    for (Case const& c : cases) {
        Environment environment;
        environment.calc(500, c.drawDistance);
        EXPECT_NEAR(environment.fogStart, c.start, 0.001f) << c.drawDistance;
        EXPECT_NEAR(environment.fogEnd, c.end, 0.001f) << c.drawDistance;
        EXPECT_EQ(environment.fogHeight, 40.0f);
    }
    Environment environment;
    environment.calc(500, 1000);
    environment.fitFog(145);
    EXPECT_NEAR(environment.fogStart, 75.0f, 1e-4f);
    EXPECT_EQ(environment.fogEnd, 145.0f);
}

TEST(Environment, NightAmountFollowsTheSunHeight) {
    // Times at which the sun's height is the wanted y: y = 0.9396926 sin((f - 0.25) 2 pi).
    struct Case {
        // The night amount falls from 1 at a height of -0.15 to 0 at 0.10 and is held beyond both
        // ends; -0.025 is the middle.
        float y, night;
    } const cases[] = {{-0.15f, 1.0f}, {-0.025f, 0.5f}, {0.10f, 0.0f}, {-0.5f, 1.0f}, {0.6f, 0.0f}};
    for (Case const& c : cases) {
        // Inverts the height formula on the rising half of the day: y = -0.025 gives f = 0.2458, a
        // time of about 245.8.
        double f = 0.25 + std::asin(c.y / 0.9396926) / (2 * 3.14159265358979323846);
        Environment environment;
        environment.calc(f * 1000, 1000);
        ASSERT_NEAR(environment.sunDirection.y, c.y, 1e-5f);
        EXPECT_NEAR(environment.nightAmount, c.night, 1e-4f) << c.y;
    }
}

} // namespace
} // namespace qvl::render
