// Point lights in pictures at night (time of day 0): the lit pool, spot cones, cube shadows
// (also tinted by translucent bricks), the lamp brick that holds its light, and coronae.
// Every picture is kept in test-output/render/ of the build folder.
#include <cmath>
#include <string>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using Pixels = std::vector<unsigned char>;

class PointLightPictures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.valid());
        harness.scene->timeOfDay = 0;
        harness.scene->pointShadowResolution = 256;
        // A grey baseplate from -18 to 22 on x and z, its top at y 0.4.
        harness.addBrick(-18, 0, -18, 40, 40, 1, {128, 128, 128, 255});
        harness.placeCamera({2, 22, -8}, glm::normalize(glm::vec3(0, -22, 10)));
    }
    PointLightSource light(glm::vec3 const& position, bool shadows = false) {
        PointLightSource source;
        source.id = 1;
        source.position = position;
        // A light's range is where brightness / (1 + d^2) is down to 0.02, as a Light works it out.
        source.brightness = 20.0f;
        source.range = std::sqrt(source.brightness / 0.02f - 1.0f);
        source.castsShadows = shadows;
        return source;
    }
    float brightness(Pixels const& pixels, glm::vec3 const& world, int half = 2) {
        glm::vec2 at = harness.project(world);
        glm::vec4 m =
            harness.mean(pixels, int(at.x) - half, int(at.y) - half, int(at.x) + half + 1, int(at.y) + half + 1);
        return (m.r + m.g + m.b) / 3.0f;
    }
    glm::vec4 colour(Pixels const& pixels, glm::vec3 const& world, int half = 1) {
        glm::vec2 at = harness.project(world);
        return harness.mean(pixels, int(at.x) - half, int(at.y) - half, int(at.x) + half + 1, int(at.y) + half + 1);
    }
    test::RenderHarness harness;
};

TEST_F(PointLightPictures, PoolAndSpotCone) {
    glm::vec3 under(0, 0.4f, 0), far(15, 0.4f, 0), aside(5, 0.4f, 0);
    harness.scene->lights = {light({0, 4.4f, 0})};
    Pixels pool = harness.drawFrame("_pool");
    EXPECT_GT(brightness(pool, under), 3.0f * brightness(pool, far))
        << brightness(pool, under) << " against " << brightness(pool, far);

    PointLightSource spot = light({0, 4.4f, 0});
    spot.direction = {0, -1, 0};
    spot.coneCosine = std::cos(glm::radians(30.0f)); // reaches the floor within 2.3 units
    harness.scene->lights = {spot};
    Pixels cone = harness.drawFrame("_spot");
    EXPECT_GT(brightness(cone, under), 3.0f * brightness(cone, aside));
    EXPECT_NEAR(brightness(cone, aside), brightness(cone, far), 3.0f) << "outside the cone nothing is lit";
    EXPECT_GT(brightness(pool, aside), brightness(cone, aside) + 10.0f);
}

// A brick lit from straight above at two heights: what the light adds goes as 1 / (1 + d^2) less
// its value at the range, the flashlight's brightness of 150 no brighter than that.
TEST_F(PointLightPictures, WhatALightAddsFallsOffWithTheSquareOfTheDistance) {
    glm::vec3 under(0, 0.4f, 0);
    float unlit = brightness(harness.drawFrame("_unlit"), under);
    auto added = [&](float height) {
        PointLightSource overhead = light({0, 0.4f + height, 0});
        overhead.brightness = 150.0f;
        overhead.range = std::sqrt(150.0f / 0.02f - 1.0f);
        overhead.direction = {0, -1, 0};
        overhead.coneCosine = std::cos(glm::radians(40.0f));
        harness.scene->lights = {overhead};
        float lit = brightness(harness.drawFrame("_" + std::to_string(int(height))), under) - unlit;
        return std::pair(lit, 1.0f / (1.0f + height * height) - 1.0f / (1.0f + overhead.range * overhead.range));
    };
    auto [near, nearFall] = added(12.0f);
    auto [far, farFall] = added(18.0f);
    EXPECT_LT(near + unlit, 200.0f) << "not washed out";
    EXPECT_GT(far, 20.0f);
    EXPECT_NEAR(near / far, nearFall / farFall, 0.1f * nearFall / farFall) << near << " against " << far;
}

// A darkness's range is its reach (the brightness's size), not a fall-off's: it takes most of
// the daylight away well out into it.
TEST_F(PointLightPictures, ADarknessTakesTheLightAwayOverItsReach) {
    harness.scene->timeOfDay = 500; // day, so that there is light to take
    glm::vec3 near(5, 0.4f, 0), middle(10, 0.4f, 0);
    Pixels day = harness.drawFrame("_day");
    PointLightSource darkness = light({0, 1.4f, 0});
    darkness.brightness = -20.0f;
    darkness.range = 20.0f;
    harness.scene->lights = {darkness};
    Pixels dark = harness.drawFrame("_darkness");
    auto taken = [&](glm::vec3 const& at) { return 1.0f - brightness(dark, at) / brightness(day, at); };
    EXPECT_GT(brightness(day, middle), 40.0f);
    EXPECT_GT(taken(near), 0.9f);
    EXPECT_GT(taken(middle), 0.5f);
}

TEST_F(PointLightPictures, BrickCastsCubeShadow) {
    harness.scene->pointShadowCount = 1;
    harness.scene->lights = {light({0, 4.4f, 0}, true)};
    // Floor in the brick's shadow (which reaches 1.67 units out) that the camera sees past it.
    glm::vec3 under(0, 0.4f, -1.4f);
    float open = brightness(harness.drawFrame("_open"), under, 1);
    harness.addBrick(-1, 5, -1, 2, 2, 1, {128, 128, 128, 255}); // y 2.0 to 2.4
    harness.scene->sceneCounter++;
    Pixels shaded = harness.drawFrame("_shaded");
    float shadow = brightness(shaded, under, 1);
    EXPECT_LT(shadow, 0.5f * open) << shadow << " against " << open;
    EXPECT_GT(brightness(shaded, {4, 0.4f, 0}), 0.6f * brightness(harness.drawFrame(), {4, 0.4f, 0}));
}

TEST_F(PointLightPictures, TranslucentPaneTintsTheShadow) {
    harness.scene->pointShadowCount = 1;
    harness.scene->coloredShadows = true;
    harness.scene->lights = {light({0, 4.4f, 0}, true)};
    harness.addBrick(-1, 5, -1, 2, 2, 1, {255, 0, 0, 128});
    // Seen from below the pane's edge, so the camera looks at the floor past the pane.
    harness.placeCamera({6, 6, -6}, glm::normalize(glm::vec3(-6, -5.6f, 6)));
    Pixels pixels = harness.drawFrame();
    glm::vec4 floor = colour(pixels, {0.5f, 0.4f, -0.5f}, 1);
    EXPECT_GT(floor.r, 1.5f * floor.g) << floor.r << " " << floor.g;
    EXPECT_GT(floor.r, 20.0f);
}

TEST_F(PointLightPictures, LampBrickHoldsItsLight) {
    harness.scene->pointShadowCount = 1;
    harness.addBrick(0, 10, 0, 1, 1, 1, {255, 255, 255, 255}); // y 4.0 to 4.4
    glm::vec3 around(2.5f, 0.4f, 2.5f), far(15, 0.4f, 0);
    Pixels dark = harness.drawFrame("_dark");
    harness.scene->lights = {light({0.5f, 4.2f, 0.5f}, true)};
    Pixels lit = harness.drawFrame("_lit");
    EXPECT_GT(brightness(lit, around), 3.0f * brightness(lit, far));
    EXPECT_GT(brightness(lit, around), brightness(dark, around) + 20.0f);
}

TEST_F(PointLightPictures, CoronaBrightensItsCentre) {
    glm::vec3 at(4, 3, 4);
    Pixels before = harness.drawFrame("_none");
    PointLightSource halo = light(at);
    halo.range = 0.0f;
    halo.coronaWidth = 2.0f;
    halo.brightness = 20.0f;
    harness.scene->lights = {halo};
    Pixels after = harness.drawFrame("_corona");
    EXPECT_GT(brightness(after, at, 1), brightness(before, at, 1) + 40.0f);
    EXPECT_NEAR(brightness(after, {15, 0.4f, 0}), brightness(before, {15, 0.4f, 0}), 2.0f) << "a corona lights nothing";
}

} // namespace
} // namespace qvl::render
