// The weather with its rain map: the environment block entries, when the map asks to be
// redrawn, and pictures of drops and flakes kept out from under a roof that the map holds.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using test::RenderHarness;
using Pixels = std::vector<unsigned char>;

struct RainTest : testing::Test {
    RenderHarness harness;
    Rain* weather = nullptr;

    void SetUp() override {
        ASSERT_TRUE(harness.valid());
        harness.scene->weather = std::make_unique<Rain>(11u);
        weather = harness.scene->weather.get();
    }
};

TEST_F(RainTest, EnvironmentEntriesAndTheMapsRedraws) {
    weather->setQuality(1, harness.scene->textures);
    weather->rain = 0.5f;
    weather->wetness = 0.25f;
    weather->snow = 0.125f;
    weather->cover = 0.375f;
    weather->update(0.0f, 0.5f, 0.125f, glm::vec3(40.0f, 10.0f, -70.0f));
    ASSERT_NE(weather->map, nullptr);
    EXPECT_TRUE(weather->map->complete);
    EXPECT_EQ(weather->mapResolution, 1024u);
    EXPECT_EQ(weather->mapCentre, glm::vec3(32.0f, 0.0f, -64.0f));
    weather->passUniforms(harness.scene->shaders);
    graphics::EnvironmentUniforms const& block = harness.scene->shaders->environmentUniforms;
    auto at = [&block](size_t offset) {
        float value;
        std::memcpy(&value, reinterpret_cast<unsigned char const*>(&block) + offset, sizeof value);
        return value;
    };
    EXPECT_EQ(at(112), 0.5f);
    EXPECT_EQ(at(116), 0.25f);
    EXPECT_EQ(at(120), 400.0f);
    EXPECT_EQ(at(124), -400.0f);
    EXPECT_EQ(at(128), -96.0f);
    EXPECT_EQ(at(132), -192.0f);
    EXPECT_EQ(at(136), 256.0f);
    EXPECT_EQ(at(140), 0.25f);
    EXPECT_EQ(at(148), 0.125f);
    EXPECT_EQ(at(152), 0.375f);

    // Redraws: once per change, on a new brick key, and every 100 ms while timed.
    EXPECT_TRUE(weather->mapNeedsDrawing(5, false, 16.0f));
    EXPECT_FALSE(weather->mapNeedsDrawing(5, false, 16.0f));
    EXPECT_TRUE(weather->mapNeedsDrawing(6, false, 16.0f));
    int answers = 0;
    for (int n = 0; n < 25; n++)
        answers += weather->mapNeedsDrawing(6, true, 16.0f);
    EXPECT_EQ(answers, 3) << "400 ms of 16 ms frames";

    // The map is re-centred in 32-unit steps.
    weather->update(16.0f, 0.5f, 0.125f, glm::vec3(15.9f, 0.0f, 0.0f));
    EXPECT_EQ(weather->mapCentre.x, 0.0f);
    weather->update(16.0f, 0.5f, 0.125f, glm::vec3(16.0f, 0.0f, 0.0f));
    EXPECT_EQ(weather->mapCentre.x, 32.0f);

    // Qualities 1 and 2 share a resolution; 3 remakes the map at 2048.
    auto* first = weather->map.get();
    weather->setQuality(2, harness.scene->textures);
    EXPECT_EQ(weather->map.get(), first);
    weather->setQuality(3, harness.scene->textures);
    EXPECT_EQ(weather->map, nullptr);
    weather->update(16.0f, 0.5f, 0.125f, glm::vec3(0.0f));
    ASSERT_NE(weather->map, nullptr);
    EXPECT_EQ(weather->mapResolution, 2048u);

    // Inactive (quality 0 drops the map): the amounts go out as 0, the map entries all the same.
    weather->setQuality(0, harness.scene->textures);
    weather->passUniforms(harness.scene->shaders);
    EXPECT_EQ(block.rain, 0.0f);
    EXPECT_EQ(block.wetness, 0.0f);
    EXPECT_EQ(block.snow, 0.0f);
    EXPECT_EQ(block.cover, 0.0f);
    EXPECT_EQ(block.rainMapSize, 256.0f);
    EXPECT_TRUE(weather->getStats().ends_with(" (inactive)"));
}

struct RainPictures : RainTest {
    // A wall 12 units ahead of a camera 4 units up, optionally under a wide roof.
    void build(bool roof) {
        harness.addBrick(-60, -1, -60, 120, 120, 1, glm::u8vec4(90, 110, 90, 255));
        harness.addBrick(-40, 0, -14, 80, 2, 50, glm::u8vec4(200, 200, 200, 255));
        if (roof)
            harness.addBrick(-60, 30, -60, 120, 120, 3, glm::u8vec4(120, 60, 60, 255));
        harness.placeCamera(glm::vec3(0.0f, 4.0f, 0.0f), glm::vec3(0.0f, 0.0f, -1.0f));
    }

    // The frame with rain or snow of 1 (no wetness or cover), and the share of pixels that
    // differ by more than `by` in some channel from the dry frame drawn before it.
    double changedShare(float rain, float snow, std::string const& name, int by = 8) {
        std::unique_ptr<Rain> kept = std::move(harness.scene->weather);
        Pixels dry = harness.drawFrame(name + "_dry");
        harness.scene->weather = std::move(kept);
        weather->setQuality(1, harness.scene->textures);
        weather->rain = rain;
        weather->snow = snow;
        weather->update(500.0f, rain, snow, glm::vec3(0.0f, 4.0f, 0.0f));
        weather->wetness = weather->cover = 0.0f;
        Pixels wet = harness.drawFrame(name);
        size_t changed = 0;
        for (size_t i = 0; i < dry.size(); i += 4)
            for (size_t c = 0; c < 3; c++)
                if (std::abs(int(dry[i + c]) - int(wet[i + c])) > by) {
                    changed++;
                    break;
                }
        return static_cast<double>(changed) / static_cast<double>(dry.size() / 4);
    }
};

TEST_F(RainPictures, RainFallsInTheOpen) {
    build(false);
    EXPECT_GE(changedShare(1.0f, 0.0f, "_rain"), 0.005);
}

TEST_F(RainPictures, SnowFallsInTheOpen) {
    build(false);
    EXPECT_GE(changedShare(0.0f, 1.0f, "_snow"), 0.005);
}

TEST_F(RainPictures, NoDropUnderARoof) {
    build(true);
    EXPECT_EQ(changedShare(1.0f, 0.0f, "_roofed", 2), 0.0);
}

// A drop, splash or flake program that is missing draws nothing (and crashes nothing).
TEST_F(RainPictures, MissingProgramsDrawNothing) {
    build(false);
    graphics::ShaderManager& shaders = *harness.scene->shaders;
    graphics::Program* const kept[3] = {shaders.rain, shaders.rainSplash, shaders.snow};
    shaders.rain = shaders.rainSplash = shaders.snow = nullptr;
    double changed = changedShare(1.0f, 1.0f, "_noPrograms", 2);
    shaders.rain = kept[0];
    shaders.rainSplash = kept[1];
    shaders.snow = kept[2];
    EXPECT_EQ(changed, 0.0);
}

// Lit bricks: an open floor darkens when wet and whitens under snow cover; the part of it under
// a roof that the rain map holds stays as it was.
TEST_F(RainPictures, OpenSurfacesGetWetAndSnowedOn) {
    harness.addBrick(-60, -1, -60, 120, 120, 1, glm::u8vec4(90, 110, 90, 255));
    harness.addBrick(-60, 30, -10, 120, 70, 3, glm::u8vec4(120, 60, 60, 255));
    harness.placeCamera(glm::vec3(0.0f, 4.0f, 0.0f), glm::normalize(glm::vec3(0.0f, -0.5f, -1.0f)));
    std::unique_ptr<Rain> kept = std::move(harness.scene->weather);
    Pixels dry = harness.drawFrame("_dry");
    harness.scene->weather = std::move(kept);
    weather->setQuality(1, harness.scene->textures);
    weather->wetness = 1.0f;
    weather->update(0.0f, 0.0f, 0.0f, glm::vec3(0.0f, 4.0f, 0.0f));
    Pixels wet = harness.drawFrame("_wet");
    weather->wetness = 0.0f;
    weather->cover = 1.0f;
    Pixels snowed = harness.drawFrame("_snowed");

    auto at = [&](Pixels const& pixels, glm::vec3 const& point) {
        glm::vec2 p = harness.project(point);
        return glm::ivec3(harness.mean(pixels, int(p.x) - 1, int(p.y) - 1, int(p.x) + 2, int(p.y) + 2));
    };
    glm::vec3 const open(0.0f, 0.0f, -20.0f), covered(0.0f, 0.0f, -4.0f);
    for (int c = 0; c < 3; c++) {
        EXPECT_LT(at(wet, open)[c], at(dry, open)[c] * 0.8) << "channel " << c;
        EXPECT_GT(at(snowed, open)[c], at(dry, open)[c] + 20) << "channel " << c;
        EXPECT_NEAR(at(wet, covered)[c], at(dry, covered)[c], 2) << "channel " << c;
        EXPECT_NEAR(at(snowed, covered)[c], at(dry, covered)[c], 2) << "channel " << c;
    }
}

} // namespace
} // namespace qvl::render
