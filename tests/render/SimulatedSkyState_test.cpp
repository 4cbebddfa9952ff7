// The simulated sky's CPU side: sun, weather, fog, atmosphere transmittance, cloud drift and the
// ground's albedo, against values worked out by hand.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "SkyTestImages.h"
#include "graphics/Material.h"
#include "graphics/ShaderSpecification.h"
#include "render/Environment.h"
#include "render/SimulatedSkyState.h"
#include "support/TestSupport.h"

namespace qvl::render {
namespace {

void expectNear(glm::vec3 const& actual, glm::vec3 const& wanted, float tolerance, std::string const& what) {
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(actual[c], wanted[c], tolerance) << what << " channel " << c;
}

Environment environmentAt(double time) {
    Environment environment;
    environment.calc(time, 1000.0f);
    return environment;
}

TEST(SimulatedSkyState, SunHeightAndWeather) {
    SimulatedSkyState sky;
    // The numbers after the environment are rain, snow, wind strength, wind direction and
    // fogginess, followed by the view position.
    sky.simulate(0.016f, environmentAt(500), 0, 0, 0, 0, 0, {0, 100, 0});
    expectNear(sky.sunRadiance, {20, 19.2f, 18.4f}, 1e-4f, "noon");
    Environment low;
    // Both heights are below the horizon and both expect 120, so the radiance no longer changes
    // between them. The channels keep the noon ratio of 1 : 0.96 : 0.92.
    for (float height : {-0.1f, -0.5f}) {
        low.sunDirection = glm::normalize(glm::vec3(std::sqrt(1 - height * height), height, 0));
        sky.simulate(0.016f, low, 0, 0, 0, 0, 0, {0, 100, 0});
        expectNear(sky.sunRadiance, {120, 115.2f, 110.4f}, 1e-3f, "sun at " + std::to_string(height));
    }
    sky.simulate(0.016f, environmentAt(500), 0, 0, 0, 0, 0, {0, 3, 0});
    EXPECT_FLOAT_EQ(sky.viewHeight, 0.002f);

    // Rain and draw distance go in, the rest is expected. In the dry rows the fog ends at 600 for
    // a draw distance of 1000 but at 300 for one of 300, so it does not reach past what is drawn,
    // and it starts at 45 % of its end: 270 and 135.
    struct Case {
        float rain;
        float drawDistance;
        float coverage, mieScale, shadeA, fogStart, fogEnd, fogHeight;
    } const cases[] = {
        {0.0f, 1000.0f, 0.55f, 1.0f, 1.0f, 270.0f, 600.0f, 30.0f},
        {0.0f, 300.0f, 0.55f, 1.0f, 1.0f, 135.0f, 300.0f, 30.0f},
        {1.0f, 1000.0f, 0.97f, 4.0f, 1.8f, 78.39f, 268.01f, 107.0f},
    };
    for (Case const& entry : cases) {
        // A new state for each row keeps one row's weather out of the next. Coverage has to reach
        // 0.97 after one call, so easing the rain in over time would need more steps here.
        SimulatedSkyState weather;
        Environment environment = environmentAt(500);
        weather.simulate(0.016f, environment, entry.rain, 0, 0, 0, 0, {0, 10, 0});
        weather.applyTo(environment, entry.drawDistance);
        std::string what = "rain " + std::to_string(entry.rain) + " distance " + std::to_string(entry.drawDistance);
        EXPECT_NEAR(weather.cloudCoverage, entry.coverage, 1e-5f) << what;
        EXPECT_NEAR(weather.mieScale, entry.mieScale, 1e-5f) << what;
        EXPECT_NEAR(weather.cloudShadeA, entry.shadeA, 1e-5f) << what;
        EXPECT_NEAR(environment.fogStart, entry.fogStart, 0.01f) << what;
        EXPECT_NEAR(environment.fogEnd, entry.fogEnd, 0.01f) << what;
        EXPECT_NEAR(environment.fogHeight, entry.fogHeight, 1e-3f) << what;
    }
}

TEST(SimulatedSkyState, QualityIsClamped) {
    // Values outside 0 to 2 act as the nearest end: -5 gives the row of 0 and 9 the row of 2.
    // Higher quality lowers the divisor and raises the step count.
    struct Case {
        int quality, divisor, steps;
    } const cases[] = {{-5, 4, 32}, {0, 4, 32}, {1, 3, 48}, {2, 2, 64}, {9, 2, 64}};
    for (Case const& entry : cases) {
        SimulatedSkyState sky;
        sky.setQuality(entry.quality);
        EXPECT_EQ(sky.cloudDivisor, entry.divisor) << entry.quality;
        EXPECT_EQ(sky.cloudSteps, entry.steps) << entry.quality;
    }
}

TEST(SimulatedSkyState, AtmosphereTransmittanceAndToneMapping) {
    float const diagonal = std::sqrt(0.5f);
    // The slanted ray crosses about 1 / 0.7071 = 1.41 times as much air, and 0.94183 to that power
    // is 0.9187, close to the 0.91883 expected. Four times the haze dims all three channels by the
    // same factor, 0.988. The last ray points just below the horizon and gets no light.
    struct Case {
        glm::vec3 direction;
        float mieScale;
        glm::vec3 wanted;
    } const cases[] = {
        {{0, 1, 0}, 1.0f, {0.94183f, 0.86934f, 0.76455f}},
        {{diagonal, diagonal, 0}, 1.0f, {0.91883f, 0.82060f, 0.68437f}},
        {{0, 1, 0}, 4.0f, {0.93039f, 0.85878f, 0.75526f}},
        {glm::normalize(glm::vec3(1, -0.01f, 0)), 1.0f, {0, 0, 0}},
    };
    for (Case const& entry : cases)
        expectNear(SimulatedSkyState::atmosphereTransmittance(0.0f, entry.direction, entry.mieScale), entry.wanted,
                   1e-4f, "direction y " + std::to_string(entry.direction.y));
    expectNear(SimulatedSkyState::toneMapped(glm::vec3(1.0f)), glm::vec3(0.72974f), 1e-5f, "tone mapped 1");
}

TEST(SimulatedSkyState, CloudDriftStaysInItsRange) {
    SimulatedSkyState sky;
    Environment environment = environmentAt(500);
    // Ten thousand steps of 100 seconds make a million seconds of wind, so a drift that only added
    // up would have all that time to leave the range.
    for (int i = 0; i < 10000; i++)
        sky.simulate(100.0f, environment, 0, 0, 1.0f, 0.7f, 0, {0, 10, 0});
    for (double offset : sky.cloudOffset) {
        EXPECT_GE(offset, 0.0);
        EXPECT_LE(offset, 63.0);
    }
}

// Weather values come from the server: one frame with a non-finite one must not leave the
// accumulated drift, cloud time, sun visibility or the light NaN. Nor may that frame itself hand
// the GPU a NaN: its clouds go into the history, which carries 90 % of itself into every later
// frame.
TEST(SimulatedSkyState, NonFiniteWeatherDoesNotStick) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    // Each row spoils one argument, so a failure names its input. The infinite frame time matters
    // even without wind, because infinity times zero is NaN.
    struct Case {
        char const* what;
        float seconds, rain, snow, windStrength, windDirection, fogginess;
    } const cases[] = {
        {"wind strength", 0.016f, 0, 0, nan, 0, 0}, {"wind direction", 0.016f, 0, 0, 1, nan, 0},
        {"rain", 0.016f, nan, 0, 0, 0, 0},          {"snow", 0.016f, 0, nan, 0, 0, 0},
        {"fogginess", 0.016f, 0, 0, 0, 0, nan},     {"frame time", nan, 0, 0, 0, 0, 0},
        {"endless frame time", inf, 0, 0, 0, 0, 0},
    };
    for (Case const& entry : cases) {
        SimulatedSkyState sky;
        sky.sunVisibilityTarget = 0.5f;
        Environment environment = environmentAt(500);
        sky.simulate(entry.seconds, environment, entry.rain, entry.snow, entry.windStrength, entry.windDirection,
                     entry.fogginess, {0, 10, 0});
        graphics::SkyUniforms block;
        sky.passUniforms(block);
        float fields[16]; // offsets 320 to 383: every one a float
        // The copy starts at one member and runs on through those behind it: 16 floats of 4 bytes
        // fill the 64 bytes. Reordering the block or putting a non-float member in that span makes
        // this check read something else.
        std::memcpy(fields, &block.sunRadianceViewHeight, sizeof fields);
        for (int i = 0; i < 16; i++)
            EXPECT_TRUE(std::isfinite(fields[i])) << entry.what << ": sky block float " << i << " of the bad frame";
        EXPECT_TRUE(std::isfinite(sky.mieScale) && std::isfinite(sky.fogginess) && std::isfinite(sky.rain))
            << entry.what << ": haze and fog of the bad frame";
        // Good frames follow because NaN survives addition: had one entered the drift or the cloud
        // time, it would still be there after these steps.
        for (int frame = 0; frame < 3; frame++)
            sky.simulate(0.016f, environment, 0, 0, 0.5f, 1.0f, 0, {0, 10, 0});
        sky.applyTo(environment, 1000.0f);
        EXPECT_TRUE(std::isfinite(sky.cloudOffset[0]) && std::isfinite(sky.cloudOffset[1])) << entry.what;
        EXPECT_TRUE(std::isfinite(sky.cloudTime)) << entry.what;
        EXPECT_TRUE(std::isfinite(sky.sunVisibility)) << entry.what;
        EXPECT_TRUE(std::isfinite(environment.lightColor.r) && std::isfinite(environment.fogEnd)) << entry.what;
    }
}

TEST(SimulatedSkyState, GroundAlbedo) {
    Environment environment = environmentAt(500);
    SimulatedSkyState sky;
    sky.setGround(nullptr, 5.0f, environment);
    expectNear(sky.groundAlbedo, glm::vec3(0.3f), 1e-6f, "no material");

    graphics::Material flat("flat", "", "", "", "", "", nullptr, false);
    // The albedo is raised to the power 2.2 channel by channel: 0.5 gives 0.21764, 0.25 gives
    // 0.04737 and 1 stays 1.
    flat.albedo = glm::vec4(0.5f, 0.25f, 1.0f, 1.0f);
    sky.setGround(&flat, 5.0f, environment);
    expectNear(sky.groundAlbedo, {0.21764f, 0.04737f, 1.0f}, 1e-5f, "flat albedo");
    EXPECT_FLOAT_EQ(sky.groundDepth, 5.0f);
    sky.setGround(&flat, 0.2f, environment);
    EXPECT_FLOAT_EQ(sky.groundDepth, 1.0f);

    // An image refused for its size counts as unreadable.
    test::TempDir folder;
    std::filesystem::path wide = folder / "wide.png";
    // The image is white, so had it been read the albedo would be 1 and not 0.3.
    test::writeSolidPng(wide, 16385, 1, {255, 255, 255});
    graphics::Material refused("refused", "", "", "", "", "", nullptr, false);
    refused.albedoPath = wide.string();
    // The same sky held the flat material's colour until now, so a failed read has to put the
    // fallback in place and not keep the old value.
    sky.setGround(&refused, 5.0f, environment);
    expectNear(sky.groundAlbedo, glm::vec3(0.3f), 1e-6f, "refused image");
}

TEST(SimulatedSkyState, GroundAlbedoFromARealPhoto) {
    QVL_REQUIRE_TESTDATA();
    test::TempDir folder;
    std::filesystem::path photo = folder / "photo.jpg";
    std::filesystem::copy_file(test::testdataDir() / "media/photo_baseline_96x64.jpg", photo);
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load(photo.c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    glm::dvec3 sum(0.0);
    int samples = 0;
    // The samples have to match what setGround takes: every seventh pixel, 878 of them in a 96x64
    // image. Each is raised to 2.2 before averaging, since the order changes the result: black and
    // white average 0.5 this way, but 0.218 when averaged first.
    for (int i = 0; i < width * height; i += 7, samples++)
        for (int c = 0; c < 3; c++)
            sum[c] += std::pow(pixels[i * 3 + c] / 255.0, 2.2);
    stbi_image_free(pixels);
    glm::vec3 wanted(sum / static_cast<double>(samples));

    graphics::Material ground("ground", "", "", "", "", "", nullptr, false);
    ground.albedoPath = photo.string();
    Environment environment = environmentAt(500);
    SimulatedSkyState sky;
    sky.setGround(&ground, 5.0f, environment);
    expectNear(sky.groundAlbedo, wanted, 1e-4f, "photo");
    EXPECT_GT(sky.groundRadiance.g, 0.0f);

    // With the file gone a second read would fail and give 0.3, so getting the photo's colour
    // again shows that the first result was kept.
    std::filesystem::remove(photo);
    sky.setGround(&ground, 5.0f, environment);
    expectNear(sky.groundAlbedo, wanted, 1e-4f, "cached after the file went");
}

} // namespace
} // namespace qvl::render
