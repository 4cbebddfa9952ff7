// The client's frame in the test's own process: no OpenGL error at the menu and in a hosted
// game, the state every pass leaves behind, the zones the frame opens, the water and the post
// effect, and the sky paths handed on. Run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <GL/glew.h>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "bricks/PrintTypes.h"
#include "client/LoopClient.h"
#include "core/SettingManager.h"
#include "graphics/RenderContext.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "render/Camera.h"
#include "render/GpuProfiler.h"
#include "render/InstancedBrickRenderer.h"
#include "render/PointLightSource.h"
#include "render/PrintVideos.h"
#include "render/SimulatedSky.h"
#include "render/Skybox.h"
#include "simulation/Dynamic.h"
#include "simulation/Light.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/UserInterface.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {
namespace {

constexpr char const* oneTypeScript = "newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1)\n";

// What every pass leaves behind for the next one.
void expectRestingState(char const* where) {
    EXPECT_FALSE(glIsEnabled(GL_CLIP_DISTANCE0)) << where;
    GLint depthFunc = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    EXPECT_EQ(depthFunc, GL_LESS) << where;
    GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]) << where;
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE)) << where;
    GLint cull = 0;
    glGetIntegerv(GL_CULL_FACE_MODE, &cull);
    EXPECT_EQ(cull, GL_BACK) << where;
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << where;
}

// Runs frames, checking after each that no OpenGL error is pending and the state is at rest.
void runCheckedFrames(test::InProcessClient& game, int count, char const* where) {
    for (int frame = 0; frame < count; frame++) {
        ASSERT_EQ(game.runFrames(1, 16.0f), 1) << where;
        GLenum pending = glGetError();
        ASSERT_EQ(pending, static_cast<GLenum>(GL_NO_ERROR)) << where << " frame " << frame;
        if (frame == 0 || frame + 1 == count)
            expectRestingState(where);
    }
}

bool runUntil(test::InProcessClient& game, std::function<bool()> const& condition) {
    return game.runFramesUntil(condition);
}

// The lines the OpenGL debug output reported as errors.
std::vector<std::string> glErrorLines(test::LogCapture const& log) {
    std::vector<std::string> found;
    for (std::string const& line : log.texts('d'))
        if (line.rfind("OpenGL error, type: 33356", 0) == 0) // GL_DEBUG_TYPE_ERROR
            found.push_back(line);
    return found;
}

struct Context {
    char const* name;
    test::ClientProfile profile;
    int major, minor;
    int textureFiltering; // "graphics/texturefiltering"
};

class FrameRendering : public ::testing::TestWithParam<Context> {};

// A hundred frames at the main menu, a hundred with the menu demo behind it and a hundred in a
// hosted game with water, rain and a camera under the water part of the time. One context draws
// with 16x anisotropic filtering, which software drawing makes costly, the others trilinear.
TEST_P(FrameRendering, NoOpenGlErrorAtTheMenuAndInGame) {
    Context const& c = GetParam();
    test::LogCapture log;
    test::InProcessClient game(c.profile, {{"graphics/openglmajor", c.major},
                                           {"graphics/openglminor", c.minor},
                                           {"graphics/texturefiltering", c.textureFiltering}});
    ASSERT_TRUE(game.started()) << log.dump();
    runCheckedFrames(game, 100, "main menu");

    // The demo starts in the next frame at the menu once the setting allows it.
    test::writeFile(game.folder() / "menudemo.lua", test::readFile(test::sourceDir() / "game/menudemo.lua"));
    game.settings()->addBool("graphics/menudemo", true, true, "");
    // Its scene is in once its bricks are.
    ASSERT_TRUE(runUntil(game, [&] {
        return game.programData().inMenuDemo && game.arguments().connectionStage == ConnectionStage::inGame &&
               game.world().bricks && game.world().bricks->size() > 0;
    })) << log.dump();
    runCheckedFrames(game, 100, "menu demo");

    // Hosting a game leaves the demo.
    test::writeFile(game.folder() / "serverstart.lua", oneTypeScript);
    game.client().hosting().hostSinglePlayer(game.arguments(), game.settings());
    ASSERT_TRUE(runUntil(game, [&] {
        return !game.programData().inMenuDemo && game.arguments().connectionStage == ConnectionStage::inGame;
    })) << log.dump();
    Simulation& world = game.world();
    world.waterEnabled = true;
    world.waterLevel = 2.0f;
    world.windStrength = 0.5f;
    world.weatherKind = 1;
    world.weatherIntensity = 0.8f;
    runCheckedFrames(game, 50, "in game, above the water");
    world.waterLevel = world.camera->position.y + 20.0f;
    world.vignetteDurationMs = 400.0f;
    world.vignetteElapsed = 0.0f;
    runCheckedFrames(game, 50, "in game, under the water");
    EXPECT_EQ(glErrorLines(log), std::vector<std::string>{}) << c.name;
    for (std::string const& line : log.errors())
        EXPECT_EQ(line.find("OpenGL"), std::string::npos) << c.name << ": " << line;
}

INSTANTIATE_TEST_SUITE_P(Contexts, FrameRendering,
                         ::testing::Values(Context{"low45", test::ClientProfile::low, 4, 5, 0},
                                           Context{"high45", test::ClientProfile::high, 4, 5, 0},
                                           Context{"low33", test::ClientProfile::low, 3, 3, 4},
                                           Context{"high33", test::ClientProfile::high, 3, 3, 0}),
                         [](auto const& info) { return std::string(info.param.name); });

// The zones the frame itself opens, nested in the frame's order; with water and a hosted game.
TEST(FrameRenderingZones, TheFrameOpensItsZonesInOrder) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    game.arguments().profile = true;
    game.world().waterEnabled = true;
    game.world().waterLevel = -50.0f;
    for (int frame = 0; frame < 40; frame++)
        game.runFrames(1, 20.0f);
    std::vector<std::string> inRendering;
    bool inside = false;
    for (auto const& result : game.programData().gpuProfiler->getResults()) {
        if (result.depth == 1)
            inside = result.name == "Rendering";
        else if (inside && result.depth == 2)
            inRendering.push_back(result.name);
    }
    std::vector<std::string> expected = {"Update, no drawing",
                                         "Brick chunk uploads",
                                         "Video prints",
                                         "Sun shadows",
                                         "Point light shadows",
                                         "Scene to screen",
                                         "Water surface",
                                         "Transparent, particles, coronae",
                                         "Rain and snow",
                                         "GUI",
                                         "Swap"};
    EXPECT_EQ(inRendering, expected);
}

// The environment block's water values, the stored sky paths reaching the sky box, and the
// screen copy of the post effect, made once per window size.
TEST(FrameRenderingState, WaterLineSkyPathsAndTheScreenCopy) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    ClientProgramData& data = game.programData();
    Simulation& world = game.world();
    graphics::EnvironmentUniforms const& block = data.shaderManager->environmentUniforms;
    world.camera->position = glm::vec3(0.0f, 50.0f, 0.0f); // above every water level below

    struct Case {
        bool water;
        float level, line;
    } const cases[] = {{false, 7.0f, 0.0f}, {true, 7.0f, 7.0f}, {true, -4.0f, 0.0f}};
    for (Case const& c : cases) {
        world.waterEnabled = c.water;
        world.waterLevel = c.level;
        game.runFrames(1, 16.0f);
        EXPECT_EQ(block.waterHeight, c.line) << c.water << " " << c.level;
        EXPECT_EQ(block.waterLevel, c.level);
        EXPECT_EQ(block.frameZero, glm::vec4(0.0f)) << "no clip plane outside the water passes";
        // What the shaders see is what the frame wrote.
        graphics::EnvironmentUniforms uploaded;
        glBindBuffer(GL_UNIFORM_BUFFER, data.shaderManager->environmentBuffer);
        glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof uploaded, &uploaded);
        EXPECT_EQ(uploaded.waterHeight, c.line);
    }

    world.skyboxDay = "Assets/sky/none";
    world.skyboxNight = "";
    game.runFrames(1, 16.0f);
    EXPECT_EQ(data.skybox->dayPath, "Assets/sky/none");
    EXPECT_EQ(data.skybox->nightPath, "");

    // Under the water the post effect copies the screen in every frame, into one target.
    world.waterEnabled = true;
    world.waterLevel = world.camera->position.y + 30.0f;
    EXPECT_EQ(data.screenCopyTarget, nullptr);
    game.runFrames(1, 16.0f);
    ASSERT_NE(data.screenCopyTarget, nullptr);
    graphics::RenderTarget const* first = data.screenCopyTarget.get();
    EXPECT_TRUE(data.screenCopyOk);
    EXPECT_EQ(first->settings.width, static_cast<uint32_t>(data.renderContext->width));
    EXPECT_EQ(first->settings.height, static_cast<uint32_t>(data.renderContext->height));
    game.runFrames(3, 16.0f);
    EXPECT_EQ(data.screenCopyTarget.get(), first);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_FALSE(log.contains("Couldn't copy the screen")) << log.dump();
}

// The frame's "Video prints" step advances the video prints that bricks in view show, and only
// those.
TEST(FrameRenderingState, VideoPrintsOnBricksInViewAdvance) {
    QVL_REQUIRE_TESTDATA();
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    ClientProgramData& data = game.programData();
    bricks::PrintType print;
    print.name = "Test/clip";
    print.imagePath = (test::testdataDir() / "media" / "vp8_64x64_noaudio.webm").string();
    print.isVideo = true;
    data.printVideos.clear();
    ASSERT_TRUE(data.printVideos.add(0, print, 1, data.textureManager)) << log.dump();

    game.runFrames(1, 16.0f);
    EXPECT_EQ(data.printVideos.visible, 0) << "no brick shows it";
    data.brickRenderer->printUsage[1] = 1; // bricks carry the print index + 1
    game.runFrames(1, 16.0f);
    EXPECT_EQ(data.printVideos.visible, 1);
    EXPECT_EQ(data.printVideos.playing, 1);
}

// The frame's light list: a light follows the dynamic it is fixed to (found by id once, then
// through its weak reference), and one whose dynamic or vehicle is missing is left out.
TEST(FrameRenderingLights, AttachedLightsFollowOrAreLeftOut) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    test::writeFile(game.folder() / "serverstart.lua", oneTypeScript);
    game.client().hosting().hostSinglePlayer(game.arguments(), game.settings());
    ASSERT_TRUE(runUntil(game, [&] {
        return game.arguments().connectionStage == ConnectionStage::inGame && game.world().dynamics;
    })) << log.dump();
    Simulation& world = game.world();
    ASSERT_FALSE(world.netTypes.empty());
    std::shared_ptr<simulation::Dynamic> body = world.dynamics->createWithID(
        9000, game.programData().physicsWorld, world.netTypes.front(), btVector3(4, 5, 6), btQuaternion(0, 0, 0, 1));
    ASSERT_NE(body, nullptr);
    auto addLight = [&](uint32_t id, glm::vec3 position) {
        return world.lights->createWithID(id, position, glm::vec3(1.0f), 1.0f, 0.0f, 0.0f);
    };
    auto standing = addLight(9001, {1, 2, 3});
    auto onMissingDynamic = addLight(9002, {0, 0, 0});
    onMissingDynamic->dynamicId = 424242;
    auto onMissingVehicle = addLight(9003, {0, 0, 0});
    onMissingVehicle->vehicleId = 424242;
    auto onBody = addLight(9004, {0, 0, 0});
    onBody->dynamicId = static_cast<int32_t>(body->getID());
    onBody->meshIndex = 0;
    // A vehicle drawn a quarter turn about y at (10, 0, 0), away from where its body would be:
    // the light goes where the vehicle is drawn.
    ASSERT_NE(world.vehicles, nullptr);
    std::shared_ptr<vehicles::Vehicle> car = world.vehicles->createWithID(9100);
    ASSERT_NE(car, nullptr);
    car->drawnPosition = {10, 0, 0};
    car->drawnRotation = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0));
    car->hasDrawnTransform = true;
    car->interpolator.addSnapshot(car->drawnPosition, car->drawnRotation, 1, 0); // the frame keeps it there
    auto onCar = addLight(9005, {1, 0, 0});
    onCar->vehicleId = static_cast<int32_t>(car->getID());

    game.runFrames(1, 16.0f);
    std::vector<uint32_t> ids;
    for (render::PointLightSource const& light : game.members().frameLights)
        ids.push_back(light.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{9001, 9004, 9005}));
    EXPECT_EQ(game.members().frameLights[0].position, glm::vec3(1, 2, 3));
    EXPECT_EQ(onBody->attachedDynamic.lock(), body) << "remembered for the next frame";
    EXPECT_EQ(game.members().frameLights[1].position, body->getMeshCenter(0));
    if (ids.size() == 3) {
        glm::vec3 carLight = game.members().frameLights[2].position;
        EXPECT_NEAR(carLight.x, 10.0f, 1e-4f);
        EXPECT_NEAR(carLight.y, 0.0f, 1e-4f);
        EXPECT_NEAR(carLight.z, -1.0f, 1e-4f);
    }
    onCar->vehicleId = 424244;

    // Gone from the registry: the remembered body no longer answers to the id.
    onBody->dynamicId = 424243;
    game.runFrames(1, 16.0f);
    EXPECT_EQ(game.members().frameLights.size(), 1u);
}

// The first frame of the simulated sky makes its tables and reads its light back: the sky block
// the bricks are lit with holds that light in the same frame, not the zeros from before.
TEST(FrameRenderingSky, TheFirstSimulatedSkyFrameLightsWithItsReadBack) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    game.world().skyboxDay = "simulated";
    game.runFrames(1, 16.0f);
    render::Skybox* skybox = game.programData().skybox.get();
    ASSERT_TRUE(skybox && skybox->simulatedSky) << log.dump();
    ASSERT_TRUE(skybox->simulatedSky->irradianceValid);
    glm::vec3 light = skybox->simulatedSky->irradiance[0];
    ASSERT_GT(light.r + light.g + light.b, 0.0f);
    auto& shaders = *game.programData().shaderManager;
    glm::vec4 uploaded(0.0f);
    glBindBuffer(GL_UNIFORM_BUFFER, shaders.skyBuffer);
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof uploaded, &uploaded);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    EXPECT_EQ(glm::vec3(uploaded), light);
}

// A lightning flash lights the simulated sky's clouds in the frame it happens, and no flash
// leaves them dark.
TEST(FrameRenderingSky, TheSimulatedSkyTakesTheLightningFlash) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    game.world().skyboxDay = "simulated";
    game.runFrames(1, 16.0f);
    render::Skybox* skybox = game.programData().skybox.get();
    ASSERT_TRUE(skybox && skybox->simulatedSky) << log.dump();
    for (float flash : {0.5f, 0.0f}) {
        game.programData().rain.lightning = flash;
        game.runFrames(1, 16.0f);
        EXPECT_EQ(skybox->simulatedSky->lightningLight, glm::vec3(3.2f, 3.4f, 4.0f) * flash) << flash;
    }
}

// The eyes do not follow a lightning flash: with the skies lighting the scene at night, a frame
// after a flash is seen at the exposure the night had before it (the flash's light is added to
// the skies' block for its own frame only, and the eyes read the block once it is set anew).
TEST(FrameRenderingSky, TheEyesDoNotFollowALightningFlash) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    Simulation& world = game.world();
    world.skyboxDay = "simulated";
    world.timeOfDay = 0.0;
    world.timeScale = 0.0f;
    game.runFrames(1, 16.0f);
    render::Skybox* skybox = game.programData().skybox.get();
    ASSERT_TRUE(skybox && skybox->simulatedSky) << log.dump();
    skybox->imageBasedLighting = true;
    ASSERT_TRUE(game.runFramesUntilAdapted());
    float const night = game.programData().eyeAdaptation.exposure;
    ASSERT_GT(night, 1.5f) << "the night is not dark enough for the eyes to adapt";
    for (float flash : {1.0f, 0.0f, 0.0f}) {
        game.programData().rain.lightning = flash;
        game.runFrames(1, 100.0f);
        EXPECT_NEAR(game.programData().eyeAdaptation.exposure, night, night * 1e-3f) << flash;
    }
}

} // namespace
} // namespace qvl::client
