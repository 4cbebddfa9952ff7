// The client's off-screen images made from the graphics settings, the sun cascades and god rays
// they feed, and the state every scene pass leaves behind, in a client started in this process.
// Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <GL/glew.h>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "bricks/Brick.h"
#include "client/LoopClient.h"
#include "graphics/Material.h"
#include "graphics/ModelInstance.h"
#include "graphics/Program.h"
#include "graphics/RenderContext.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "render/Camera.h"
#include "render/Environment.h"
#include "render/GpuProfiler.h"
#include "render/InstancedBrickRenderer.h"
#include "render/PointLights.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "support/GameProcessFolder.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {
namespace {

using test::GameSetting;

void applyTargets(test::InProcessClient& game, std::vector<GameSetting> const& changes) {
    SettingManager& settings = *game.settings();
    test::applySettings(settings, changes);
    game.client().createWaterTargets(settings);
    game.client().createShadowTarget(settings);
    game.client().createGodRayTarget(settings);
}

glm::ivec2 sizeOf(std::shared_ptr<graphics::RenderTarget> const& target) {
    return target ? glm::ivec2(target->settings.width, target->settings.height) : glm::ivec2(0, 0);
}

// Picks and draws one frame's cascades with the profiler on; the names of the zones opened.
std::vector<std::string> drawCascades(test::InProcessClient& game) {
    render::GpuProfiler& profiler = *game.programData().gpuProfiler;
    profiler.zones.clear();
    profiler.setEnabled(true);
    profiler.beginFrame(16.0f);
    profiler.begin("Sun shadows");
    bool flags[3];
    game.client().pickShadowCascades(flags);
    game.client().renderShadowCascades(flags);
    profiler.end();
    profiler.endFrame();
    profiler.setEnabled(false);
    std::vector<std::string> names;
    for (auto const& zone : profiler.zones)
        names.push_back(zone.name);
    return names;
}

bool has(std::vector<std::string> const& names, char const* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(SceneTargets, FollowTheGraphicsSettingsUnderOpenGl45) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    ClientProgramData& data = game.programData();
    ASSERT_EQ(data.renderContext->width, 640);
    ASSERT_EQ(data.renderContext->height, 360);
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);

    struct Case {
        char const* what;
        std::vector<GameSetting> settings;
        bool shadowsOn;
        int sunSize;
        int tintSize;
        int pointSize;
        int lightLimit;
        int godRaySamples;
        glm::ivec2 waterSize;
    } const cases[] = {
        {"shadows off",
         {{"graphics/shadowresolution", 0},
          {"graphics/shadowcolor", true},
          {"graphics/pointshadowquality", 0},
          {"graphics/extrapointlights", false},
          {"graphics/godrayquality", 0},
          {"graphics/waterquality", 0}},
         false,
         1,
         1,
         256,
         8,
         0,
         {0, 0}},
        {"shadows below off",
         {{"graphics/shadowresolution", -1},
          {"graphics/pointshadowquality", 1},
          {"graphics/extrapointlights", true},
          {"graphics/godrayquality", 1},
          {"graphics/waterquality", 1}},
         false,
         1,
         1,
         512,
         32,
         32,
         {320, 180}},
        {"2k with coloured shadows",
         {{"graphics/shadowresolution", 1},
          {"graphics/shadowcolor", true},
          {"graphics/pointshadowquality", 2},
          {"graphics/godrayquality", 2},
          {"graphics/waterquality", 2}},
         true,
         2048,
         1024,
         1024,
         32,
         64,
         {640, 360}},
        {"2k without coloured shadows",
         {{"graphics/shadowcolor", false}, {"graphics/pointshadowquality", 5}, {"graphics/godrayquality", 3}},
         true,
         2048,
         1,
         1024,
         32,
         96,
         {640, 360}},
        {"4k",
         {{"graphics/shadowresolution", 2}, {"graphics/godrayquality", 4}},
         true,
         std::min(4096, int(maxTexture)),
         1,
         1024,
         32,
         128,
         {640, 360}},
        {"beyond 4k",
         {{"graphics/shadowresolution", 3}, {"graphics/godrayquality", 5}},
         true,
         std::min(4096, int(maxTexture)),
         1,
         1024,
         32,
         128,
         {640, 360}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        applyTargets(game, c.settings);
        EXPECT_EQ(data.shadowsEnabled, c.shadowsOn);
        EXPECT_EQ(data.shadowResolution, c.sunSize);
        ASSERT_TRUE(data.shadowTarget);
        EXPECT_EQ(sizeOf(data.shadowTarget), glm::ivec2(c.sunSize, c.sunSize));
        EXPECT_EQ(data.shadowTarget->settings.layers, 3u);
        EXPECT_TRUE(data.shadowTarget->depthTexture && !data.shadowTarget->colorTexture);
        ASSERT_TRUE(data.shadowTintTarget);
        EXPECT_EQ(sizeOf(data.shadowTintTarget), glm::ivec2(c.tintSize, c.tintSize));
        EXPECT_TRUE(data.shadowTintTarget->depthTexture && data.shadowTintTarget->colorTexture);
        EXPECT_EQ(data.pointLights->shadowResolution, c.pointSize);
        EXPECT_EQ(data.pointLights->maxLights, c.lightLimit);
        EXPECT_EQ(data.godRaySamples, c.godRaySamples);
        EXPECT_EQ(sizeOf(data.godRayTarget), c.godRaySamples ? glm::ivec2(320, 180) : glm::ivec2(0, 0));
        EXPECT_EQ(sizeOf(data.waterReflectionTarget), c.waterSize);
        EXPECT_EQ(sizeOf(data.waterRefractionTarget), c.waterSize);

        std::vector<std::string> zones = drawCascades(game);
        EXPECT_TRUE(has(zones, "Sun shadows"));
        EXPECT_EQ(has(zones, "Cascade 0 (near)"), c.shadowsOn);
        // The frame's tinted flag needs translucent bricks, which this empty world has none of.
        EXPECT_FALSE(data.drawTintedShadows);
        if (!c.shadowsOn) {
            for (glm::mat4 const& matrix : data.shadowCascadeMatrices)
                EXPECT_EQ(matrix[3], glm::vec4(10000000.0f, 10000000.0f, 0.0f, 1.0f));
        }
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }

    // Settings that keep the sun map's size keep the map itself (and what it holds).
    graphics::RenderTarget* kept = data.shadowTarget.get();
    applyTargets(game, {{"graphics/shadowsoftness", 3}});
    EXPECT_EQ(data.shadowTarget.get(), kept);
    EXPECT_EQ(data.shadowSoftness, 3);
    applyTargets(game, {{"graphics/shadowsoftness", 9}});
    EXPECT_EQ(data.shadowSoftness, 3);

    // With a translucent brick in the world the frame's tinted flag follows coloured shadows.
    bricks::Brick glass;
    glass.id = 1;
    glass.color = {100, 200, 255, 128};
    data.brickRenderer->addBrick(&glass);
    data.brickRenderer->rebuildDirty(1000.0f);
    for (bool coloured : {true, false}) {
        SCOPED_TRACE(coloured);
        applyTargets(game, {{"graphics/shadowresolution", 1}, {"graphics/shadowcolor", coloured}});
        drawCascades(game);
        EXPECT_EQ(data.drawTintedShadows, coloured);
        EXPECT_EQ(sizeOf(data.shadowTintTarget), coloured ? glm::ivec2(1024, 1024) : glm::ivec2(1, 1));
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    data.brickRenderer->removeBrick(&glass);
    data.brickRenderer->rebuildDirty(1000.0f);

    applyTargets(game, {{"graphics/watertessellation", true}});
    EXPECT_TRUE(data.waterTessellation);
    applyTargets(game, {{"graphics/watertessellation", false}});
    EXPECT_FALSE(data.waterTessellation);
    for (std::string const& line : log.errors())
        EXPECT_NE(line.find("SDL_GL_SetSwapInterval failed"), std::string::npos) << line;
}

// Under OpenGL 3.3 every program of the shipped list but the tessellated water builds, and the
// water is never tessellated, whatever the setting says.
TEST(SceneTargets, OpenGl33BuildsEveryProgramButTessellatedWater) {
    // Mesa answers a request for 3.3 with its newest core version; only this caps it. Each test
    // runs in a process of its own, so nothing else sees the cap.
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 1);
    test::LogCapture log;
    test::InProcessClient game(test::ClientProfile::high, {{"graphics/openglmajor", 3},
                                                           {"graphics/openglminor", 3},
                                                           {"graphics/watertessellation", true},
                                                           {"graphics/waterquality", 1}});
    ASSERT_TRUE(game.started()) << log.dump();
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    EXPECT_EQ(major, 3);
    ClientProgramData& data = game.programData();
    EXPECT_EQ(data.shaderManager->waterTess, nullptr);
    EXPECT_FALSE(data.waterTessellation);
    for (graphics::Program* program :
         {data.shaderManager->modelShadowCascade, data.shaderManager->water, data.shaderManager->underwater,
          data.shaderManager->outline, data.shaderManager->godRayMask, data.shaderManager->godRay,
          data.shaderManager->sky, data.shaderManager->model, data.shaderManager->brick})
        EXPECT_TRUE(program && program->compiled);
    EXPECT_EQ(sizeOf(data.waterReflectionTarget), glm::ivec2(320, 180));
    EXPECT_FALSE(log.has("Error loading shaders, see error log.")) << log.dump();
    game.runFrames(3, 16.0f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(SceneTargets, AMaskThatCannotBeMadeTurnsTheGodRaysOff) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    ClientProgramData& data = game.programData();
    // A target without a texture manager stays incomplete: the seam for a driver that refuses.
    auto textures = data.textureManager;
    data.textureManager.reset();
    test::applySettings(*game.settings(), {{"graphics/godrayquality", 2}});
    game.client().createGodRayTarget(*game.settings());
    data.textureManager = textures;
    EXPECT_EQ(log.count("Couldn't make the god ray mask, there won't be any god rays"), 1) << log.dump();
    EXPECT_EQ(data.godRaySamples, 0);
    EXPECT_EQ(data.godRayTarget, nullptr);
    game.client().renderGodRays(); // nothing to draw, and nothing breaks
    game.client().createGodRayTarget(*game.settings());
    EXPECT_EQ(data.godRaySamples, 64);
    EXPECT_NE(data.godRayTarget, nullptr);
}

// The usual state that every pass must hand back: clip distance 0 off, depth test less, colour
// writes on, back faces culled, blending off.
void expectUsualState(char const* pass) {
    SCOPED_TRACE(pass);
    EXPECT_FALSE(glIsEnabled(GL_CLIP_DISTANCE0));
    GLint depthFunction = 0, cullMode = 0, blendEquation = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    EXPECT_EQ(depthFunction, GL_LESS);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLboolean colourMask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
    for (GLboolean channel : colourMask)
        EXPECT_EQ(channel, GL_TRUE);
    GLboolean depthMask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_EQ(depthMask, GL_TRUE);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    glGetIntegerv(GL_CULL_FACE_MODE, &cullMode);
    EXPECT_EQ(cullMode, GL_BACK);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &blendEquation);
    EXPECT_EQ(blendEquation, GL_FUNC_ADD);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A client with every effect on, looking at a low sun in daylight.
class ScenePassesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(game.started()) << log.dump();
        game.runFrames(2, 16.0f);
        applyTargets(game, {{"graphics/shadowresolution", 1},
                            {"graphics/shadowcolor", true},
                            {"graphics/godrayquality", 2},
                            {"graphics/waterquality", 1},
                            {"graphics/pointshadows", 2}});
        graphics::ShaderManager& shaders = *game.programData().shaderManager;
        render::Camera& camera = *game.world().camera;
        camera.setPosition(glm::vec3(0.0f, 5.0f, 0.0f));
        camera.setDirection(sun);
        camera.render(game.programData().shaderManager, 16.0f, nullptr);
        shaders.environmentUniforms.sunDirection = sun;
        shaders.environmentUniforms.lightDirection = sun;
        shaders.environmentUniforms.lightColor = glm::vec3(1.0f);
        shaders.environmentUniforms.ambientColor = glm::vec3(0.5f);
        shaders.updateEnvironmentUBO();
        shaders.skyUniforms.nightAmount = 0.0f;
        shaders.skyUniforms.dayKind = 1;
        shaders.updateSkyUBO();
        // The frame's usual state around the passes.
        game.programData().renderContext->select();
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glDisable(GL_BLEND);
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    // The middle pixel of the back buffer.
    std::array<int, 3> centrePixel() {
        unsigned char pixel[4] = {};
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(320, 180, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return {pixel[0], pixel[1], pixel[2]};
    }

    glm::vec3 const sun = glm::normalize(glm::vec3(0.3f, 0.4f, -1.0f));
    test::LogCapture log;
    test::InProcessClient game{test::ClientProfile::high};
};

TEST_F(ScenePassesTest, EveryPassLeavesTheUsualState) {
    LoopClient& client = game.client();
    client.renderScene(false);
    expectUsualState("screen scene");
    client.renderScene(true);
    expectUsualState("water scene");
    game.members().refractionDrawn = true;
    client.renderScene(true);
    game.members().refractionDrawn = false;
    expectUsualState("refraction scene");
    game.members().capturingProbe = true;
    client.renderScene(false);
    game.members().capturingProbe = false;
    expectUsualState("probe face");
    client.renderTransparent(false);
    expectUsualState("screen transparent");
    client.renderTransparent(true);
    expectUsualState("water transparent");
    client.renderPartModels(true);
    expectUsualState("part models");
    bool flags[3] = {true, true, true};
    game.programData().coloredShadows = true;
    client.renderShadowCascades(flags);
    glDisable(GL_POLYGON_OFFSET_FILL);
    game.programData().renderContext->select();
    expectUsualState("sun cascades");
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_CLAMP));
    client.renderGodRays();
    expectUsualState("god rays");
    LoopClient::PointLightShadowCallbacks callbacks = client.pointLightShadowCallbacks();
    ASSERT_TRUE(callbacks.movingCastersNear && callbacks.drawDepth && callbacks.drawTint);
    glm::mat4 face = render::PointLights::faceProjection(1.0f, 20.0f);
    callbacks.drawDepth(face, glm::vec3(0, 3, 0), true);
    expectUsualState("point light depth");
    callbacks.drawTint(face, glm::vec3(0, 3, 0));
    expectUsualState("point light tint");
}

// The rays over a black picture: the empty world leaves the whole mask open sky, so looking at
// the sun brightens the middle of the screen, by no more than their strength's share of what the
// noon sun gives a white surface facing it (the sun's light is kept at a high range, which the lit
// programs scale by 0.06; unscaled, the rays washed the screen white); an HDR day sky, the night
// (also under the simulated sky) or a back turned on the sun leave it black.
TEST_F(ScenePassesTest, GodRaysBrightenThePictureOnlyTowardADaylightSun) {
    graphics::ShaderManager& shaders = *game.programData().shaderManager;
    glm::vec3 const noonLight = render::Environment().lightColor;
    ASSERT_GT(noonLight.r, 1.0f);
    shaders.environmentUniforms.lightColor = noonLight;
    shaders.updateEnvironmentUBO();
    auto raysOver = [&]() {
        game.programData().renderContext->select();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        game.client().renderGodRays();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return centrePixel();
    };
    std::array<int, 3> lit = raysOver();
    // Strength 0.35 of the sun on a facing white surface, times the mask's open sky and the
    // samples' fall-off.
    float const facingWhite = 0.06f * 255.0f;
    EXPECT_GT(lit[0], 25) << log.dump();
    for (int channel = 0; channel < 3; channel++)
        EXPECT_LE(lit[channel], static_cast<int>(0.35f * facingWhite * noonLight[channel]) + 1) << channel;
    EXPECT_GT(lit[0], lit[2]) << "the sun's colour";

    shaders.skyUniforms.dayKind = 2;
    EXPECT_EQ(raysOver(), (std::array<int, 3>{0, 0, 0}));
    // The night is the day cycle's: under the simulated sky the sky block's night stays 0.
    shaders.skyUniforms.dayKind = 3;
    shaders.skyUniforms.nightAmount = 0.0f;
    game.members().frameNightAmount = 1.0f;
    EXPECT_EQ(raysOver(), (std::array<int, 3>{0, 0, 0}));
    game.members().frameNightAmount = 0.0f;
    shaders.skyUniforms.dayKind = 1;
    game.world().camera->setDirection(-sun);
    game.world().camera->render(game.programData().shaderManager, 16.0f, nullptr);
    EXPECT_EQ(raysOver(), (std::array<int, 3>{0, 0, 0}));
}

// Without a terrain the flat ground is drawn, and the sky, drawn last, only fills what nothing
// else covered: looking down at the ground shows the ground, not the sky over it.
TEST_F(ScenePassesTest, TheSkyStaysBehindTheFlatGround) {
    ASSERT_TRUE(game.programData().grassMaterial);
    render::Camera& camera = *game.world().camera;
    camera.setDirection(glm::normalize(glm::vec3(0.0f, -1.0f, -1.0f)));
    camera.render(game.programData().shaderManager, 16.0f, nullptr);
    auto sceneCentre = [&]() {
        game.programData().renderContext->select();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        game.client().renderScene(false);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return centrePixel();
    };
    std::array<int, 3> ground = sceneCentre();
    auto material = std::move(game.programData().grassMaterial);
    std::array<int, 3> skyOnly = sceneCentre();
    game.programData().grassMaterial = std::move(material);
    EXPECT_NE(ground, skyOnly) << log.dump();
    EXPECT_GT(ground[1], 20); // lit grass; the sky without a sky box is the black fallback
}

// A vehicle counts as a moving caster near a light from a speed of 0.05; one out of reach never.
TEST_F(ScenePassesTest, MovingCastersAreVehiclesInReachAndOnTheMove) {
    LoopClient& client = game.client();
    EXPECT_FALSE(client.movingCastersNear(glm::vec3(0.0f), 100.0f)); // no world at all
    game.world().buildRegistries();
    auto shape = std::make_shared<btBoxShape>(btVector3(1, 1, 1));
    btRigidBody body(1.0f, nullptr, shape.get());
    btTransform place;
    place.setIdentity();
    place.setOrigin(btVector3(10, 0, 0));
    body.setWorldTransform(place);
    auto vehicle = game.world().vehicles->create();
    vehicle->body = &body;
    struct Case {
        float speed;
        glm::vec3 light;
        float range;
        bool near;
    } const cases[] = {
        {0.04f, {0, 0, 0}, 20, false},  {0.05f, {0, 0, 0}, 20, true},    {1.0f, {0, 0, 0}, 9.5f, true},
        {1.0f, {0, 0, 0}, 8.9f, false}, {1.0f, {10, 0, 0}, 0.01f, true}, {1.0f, {10, 5, 5}, 6.0f, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.speed << " " << c.range);
        vehicle->netVelocity = {0, 0, c.speed}; // a client vehicle moves as its records say
        EXPECT_EQ(client.movingCastersNear(c.light, c.range), c.near);
        EXPECT_EQ(client.pointLightShadowCallbacks().movingCastersNear(c.light, c.range), c.near);
    }
    vehicle->body = nullptr;
}

// A body in reach of a light counts as a moving caster only when its drawn copy moved (or turned
// a node) since the shadows last looked: a holder standing still with its flashlight leaves the
// light's shadow as drawn.
TEST_F(ScenePassesTest, BodiesAreMovingCastersOnlyWhenTheirCopyMoved) {
    LoopClient& client = game.client();
    ClientProgramData& data = game.programData();
    Simulation& world = game.world();
    data.physicsWorld = std::make_shared<simulation::PhysicsWorld>();
    world.buildRegistries();
    simulation::DynamicType server;
    server.serverSideLoad(simulation::DynamicType::cubeModelPath, 0, glm::vec3(1.0f));
    auto type = std::make_shared<simulation::DynamicType>();
    std::string const packet = server.createTypePacket();
    std::string popup;
    type->loadFromPacket({reinterpret_cast<unsigned char const*>(packet.data()), packet.size()}, nullptr, popup);
    auto body = world.dynamics->createWithID(4, data.physicsWorld, type, btVector3(5, 0, 0), btQuaternion(0, 0, 0, 1));
    ASSERT_TRUE(body->modelInstance);
    body->setDrawnTransform({5, 0, 0}, glm::quat(1, 0, 0, 0));
    glm::vec3 const light(0.0f);
    EXPECT_TRUE(client.movingCastersNear(light, 10.0f)) << "new in reach";
    client.noteCasterPoses();
    EXPECT_FALSE(client.movingCastersNear(light, 10.0f)) << "standing still";
    body->setDrawnTransform({5, 0, 0}, glm::quat(1, 0, 0, 0));
    EXPECT_FALSE(client.movingCastersNear(light, 10.0f)) << "placed where it stood";
    body->setDrawnTransform({5, 0.5f, 0}, glm::quat(1, 0, 0, 0));
    EXPECT_TRUE(client.movingCastersNear(light, 10.0f)) << "moved";
    EXPECT_FALSE(client.movingCastersNear(glm::vec3(100.0f), 10.0f)) << "out of reach";
    client.noteCasterPoses();
    body->modelInstance->setNodeRotation(0, glm::angleAxis(0.3f, glm::vec3(0, 1, 0)));
    EXPECT_TRUE(client.movingCastersNear(light, 10.0f)) << "a node turned";
    world.leave();
    data.physicsWorld.reset();
}

} // namespace
} // namespace qvl::client
