// The simulated sky under Xvfb at quality 0 in small windows: tables made once, the read-back
// lighting the frame, the cube refreshed a step a frame, the cloud layer following the window,
// and the sky pass in pictures.
#include <regex>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "SkyFolder.h"
#include "render/Camera.h"
#include "render/Environment.h"
#include "render/SimulatedSky.h"
#include "support/LogCapture.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

// Starts each test with the simulated sky in the day slot at quality 0 but with no frame run, so
// the first call of frame() inside a test is the one that makes the tables and fills the cube.
class SimulatedSkyTest : public SkyFolder {
protected:
    void SetUp() override {
        SkyFolder::SetUp();
        skybox->setSkyQuality(0);
        skybox->update("simulated", "", true);
        // A fatal failure in SetUp keeps the test body from running, so sky() can dereference this
        // pointer without a check.
        ASSERT_NE(skybox->simulatedSky, nullptr);
        camera.setPosition({0, 10, 0});
        camera.setDirection({0, 0, 1});
        camera.render(shaders, 16, nullptr);
    }
    // One frame of the client loop's sky share.
    void frame(glm::ivec2 window, double time = 500.0) {
        // The order matters: calc sets the environment for the time, simulate reads it, and
        // applyTo then puts the sky's light into it before passUniforms hands it to the shaders.
        // The cube maps are bound on both sides of the sky pass.
        environment.calc(time, 1000.0f);
        sky().simulate(0.016f, environment, 0, 0, 0.3f, 1.0f, 0, camera.position);
        sky().applyTo(environment, 1000.0f);
        sky().setGround(nullptr, 10.0f, environment);
        environment.passUniforms(shaders);
        skybox->passUniforms(shaders, environment.nightAmount);
        skybox->bind();
        shaders->updateEnvironmentUBO();
        sky().render(window);
        skybox->bind();
        shaders->updateSkyUBO();
    }
    // Hides SkyFolder::sky(), which returns the Skybox; here that object is reached through the
    // member `skybox`.
    SimulatedSky& sky() { return *skybox->simulatedSky; }

    // frame() passes on just the position, so a test that turns the camera must call
    // camera.render() again before the next frame.
    Camera camera{16.0f / 9.0f, 90.0f, 0.5f, 1000.0f};
    Environment environment;
};

// Reads level 0 back as floats, since a difference of 1e-3 would be lost in 8-bit channels, whose
// step is about 0.004. A 40 x 22 layer gives 40 * 22 * 4 = 3520 values.
std::vector<float> texels(uint32_t texture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    std::vector<float> values(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, values.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return values;
}

GLint textureWidth(uint32_t texture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_2D, 0);
    return width;
}

TEST_F(SimulatedSkyTest, FirstFrameMakesTheTablesThenEachFrameStepsTheCube) {
    EXPECT_EQ(sky().cloudDivisor, 4);
    ::qvl::test::LogCapture log;
    frame({160, 90});
    // The whole line must match, and only the milliseconds may vary.
    int made = 0;
    for (auto const& line : log.lines)
        made += std::regex_match(line.text, std::regex("Made the simulated sky's tables and cloud noise in \\d+ ms"));
    EXPECT_EQ(made, 1) << log.dump();
    EXPECT_TRUE(sky().irradianceValid);
    EXPECT_TRUE(sky().cubeReady);
    // The first frame runs a full round of 13 steps at once, so the cube is complete before
    // anything samples it; later frames run one step each.
    EXPECT_EQ(sky().cubeStepsRun, 13u);

    // A fresh environment gets its light from what the frame above left in the sky, without
    // another simulate.
    Environment lit;
    lit.calc(500, 1000.0f);
    sky().applyTo(lit, 1000.0f);
    EXPECT_GT(lit.ambientColor.r + lit.ambientColor.g + lit.ambientColor.b, 0.0f);
    EXPECT_GT(lit.skyColor.b, lit.skyColor.r) << lit.skyColor.r << " " << lit.skyColor.b;

    // One more round: cubeStep counts 0 to 12 before the frames and wraps to 0, while the total
    // climbs from 13 to 26.
    for (int step = 0; step < 13; step++) {
        EXPECT_EQ(sky().cubeStep, step);
        frame({160, 90});
        EXPECT_EQ(sky().cubeStepsRun, 14u + static_cast<unsigned>(step));
    }
    EXPECT_EQ(sky().cubeStep, 0);
    int madeAgain = 0;
    // The log spans all 14 frames, so a count of one also proves that the later frames made no
    // tables.
    for (auto const& line : log.lines)
        madeAgain += line.text.rfind("Made the simulated sky's tables", 0) == 0;
    EXPECT_EQ(madeAgain, 1);
    // OpenGL holds an error until it is read, so one check at the end covers the frames above.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SimulatedSkyTest, CloudLayerFollowsTheWindow) {
    frame({1, 1});
    // A quarter of one pixel would round down to an empty texture, so the layer keeps at least one
    // texel a side.
    EXPECT_EQ(sky().cloudSize, glm::ivec2(1, 1));
    for (uint32_t texture : {sky().cloudTarget, sky().cloudHistory[0], sky().cloudHistory[1]})
        EXPECT_EQ(textureWidth(texture), 1);
    EXPECT_TRUE(sky().haveHistory);
    frame({160, 90});
    // The divisor of 4 rounds down: 160 / 4 = 40 and 90 / 4 = 22.
    EXPECT_EQ(sky().cloudSize, glm::ivec2(40, 22));
    EXPECT_EQ(textureWidth(sky().cloudTarget), 40);
    // The history went with the old size: the accumulated layer is this frame's clouds alone.
    std::vector<float> clouds = texels(sky().cloudTarget), accumulated = texels(sky().cloudHistory[sky().historyIndex]);
    // The loop indexes both vectors by the size of the first, so a mismatch has to stop the test.
    ASSERT_EQ(clouds.size(), accumulated.size());
    float largest = 0.0f;
    for (size_t i = 0; i < clouds.size(); i++)
        largest = std::max(largest, std::abs(clouds[i] - accumulated[i]));
    EXPECT_LT(largest, 1e-3f);
    // The next frame blends with it again.
    camera.setDirection(glm::normalize(glm::vec3(0.3f, 0.4f, 1)));
    // The turned view makes the new clouds differ from the stored ones, so blending shows up as a
    // difference. The window stays the same, which keeps the history.
    camera.render(shaders, 16, nullptr);
    frame({160, 90});
    clouds = texels(sky().cloudTarget);
    // historyIndex is read after the frame because it tells which of the two textures holds the
    // newest result.
    accumulated = texels(sky().cloudHistory[sky().historyIndex]);
    largest = 0.0f;
    for (size_t i = 0; i < clouds.size(); i++)
        largest = std::max(largest, std::abs(clouds[i] - accumulated[i]));
    EXPECT_GT(largest, 1e-3f);
}

TEST(SimulatedSkyPicture, BlueAboveAndDarkAtNight) {
    ::qvl::test::RenderHarness::Options options;
    options.scene.width = 160;
    options.scene.height = 90;
    ::qvl::test::RenderHarness harness(options);
    ASSERT_TRUE(harness.valid());
    harness.scene->skybox->setSkyQuality(0);
    harness.scene->skyDay = "simulated";
    harness.placeCamera({0, 10, 0}, glm::normalize(glm::vec3(0, 0.05f, 1)));
    auto brightness = [&](std::vector<unsigned char> const& pixels) {
        glm::vec4 mean = harness.mean(pixels, 0, 0, harness.width(), harness.height());
        return mean.r + mean.g + mean.b;
    };
    harness.scene->timeOfDay = 500;
    harness.drawFrame();
    auto noon = harness.drawFrame("_noon");
    // The camera looks slightly upwards, which puts the horizon just below the middle row 45; rows
    // 40 to 47 are therefore mostly low sky.
    glm::vec4 top = harness.mean(noon, 0, 0, 160, 10);
    glm::vec4 horizon = harness.mean(noon, 0, 40, 160, 48);
    // Blue minus red compares tint rather than brightness: a grey of any brightness gives zero.
    EXPECT_GT(top.b - top.r, horizon.b - horizon.r)
        << "top " << top.r << "," << top.b << " horizon " << horizon.r << "," << horizon.b;
    // The cube behind the read-back is redrawn over 13 frames.
    harness.scene->timeOfDay = 0;
    // Any 13 frames in a row run each cube step once, so no step is left from noon, wherever the
    // round stood.
    for (int i = 0; i < SimulatedSky::cubeSteps; i++)
        harness.scene->drawFrame();
    auto night = harness.drawFrame("_midnight");
    EXPECT_LE(brightness(night), brightness(noon) / 4.0f) << brightness(night) << " at night, " << brightness(noon);
}

} // namespace
} // namespace qvl::render
