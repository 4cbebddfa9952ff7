// The client frame in the test's own process: its profiler zones, the shadow counts it reports
// and the audio step's rain. Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <GL/glew.h>
#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "audio/AudioSystem.h"
#include "audio/VoiceChat.h"
#include "bricks/BrickHolder.h"
#include "client/Client.h"
#include "client/LoopClient.h"
#include "client/Simulation.h"
#include "core/ProtocolIds.h"
#include "environment/WorldDecal.h"
#include "network/PacketChannel.h"
#include "render/Camera.h"
#include "render/GpuProfiler.h"
#include "render/InstancedBrickRenderer.h"
#include "render/WorldDecals.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/Rope.h"
#include "simulation/SimObject.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/PlainHost.h"
#include "ui/DebugMenu.h"

namespace qvl::client {
namespace {

TEST(ClientFrame, StartUpBuildsSoundCameraAndRenderers) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    ClientProgramData& data = game.programData();
    ASSERT_NE(data.audio, nullptr);
    EXPECT_TRUE(data.audio->ready) << "OpenAL Soft's null output opens";
    ASSERT_NE(data.voiceChat, nullptr);
    EXPECT_EQ(data.voiceChat->audio, data.audio);
    EXPECT_NE(data.masterServer, nullptr);
    EXPECT_NE(data.customDecalStore, nullptr);
    EXPECT_GT(data.brickTypes.loadCount, 0);
    ASSERT_NE(game.world().camera, nullptr);
    EXPECT_NEAR(game.world().camera->aspect, 640.0f / 360.0f, 1e-4f);
    ASSERT_NE(data.brickRenderer, nullptr);
    EXPECT_EQ(data.drawDistance, game.world().camera->farPlane);
    EXPECT_EQ(data.brickRenderer->drawDistance, data.drawDistance);
    EXPECT_NE(data.skybox, nullptr);
    // Without a physics world the sound ray finds nothing in the way.
    EXPECT_EQ(data.audio->occlusionQuery({0, 0, 0}, {0, 0, 10}, nullptr), 0.0f);
}

// The zones nest in the frame's order, and the shadow counts reach the debug lines and the
// profile report as the frame drew them, not as the reset for the next frame left them.
TEST(ClientFrame, ProfilerZonesAndTheShadowCountsOfTheFrameDrawn) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    game.arguments().profile = true;
    render::InstancedBrickRenderer& bricks = *game.programData().brickRenderer;
    // As if the frame's drawing had counted them.
    bricks.chunksDrawn = 7;
    bricks.chunksLookedAt = 9;
    game.runFrames(1, 20.0f);
    EXPECT_EQ(bricks.chunksDrawn, 0) << "reset for the next frame";
    EXPECT_EQ(game.members().shadowStats, "7 chunks drawn of 9 looked at");
    game.runFrames(1, 20.0f);
    std::vector<std::string> const& lines = game.programData().debugMenu->detailLines;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Time of day: 0.500000 (x1.000000)");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Shadows: 7 chunks drawn of 9 looked at"), lines.end());

    // Over 500 ms of frames, each drawing the same counts, closes the profiler's first window.
    for (int frame = 0; frame < 30; frame++) {
        bricks.chunksDrawn = 7;
        bricks.chunksLookedAt = 9;
        game.runFrames(1, 20.0f);
    }
    std::vector<std::pair<std::string, int>> zones;
    for (auto const& result : game.programData().gpuProfiler->getResults())
        if (result.depth <= 1) // the drawing's own zones lie inside "Rendering"
            zones.emplace_back(result.name, result.depth);
    std::vector<std::pair<std::string, int>> expected = {
        {"Whole frame", 0}, {"Networking", 1}, {"Controllers and input", 1},
        {"Physics", 1},     {"Rendering", 1},  {"Audio", 1}};
    EXPECT_EQ(zones, expected);
    // The debug menu gets each zone with its four times.
    std::vector<ui::PassTiming> const& timings = game.programData().debugMenu->passTimings;
    auto const& results = game.programData().gpuProfiler->getResults();
    ASSERT_EQ(timings.size(), results.size());
    for (size_t index = 0; index < timings.size(); index++) {
        EXPECT_EQ(timings[index].name, results[index].name);
        EXPECT_EQ(timings[index].depth, static_cast<uint32_t>(results[index].depth));
        EXPECT_EQ(timings[index].gpuMs, results[index].gpuAvg);
        EXPECT_EQ(timings[index].cpuMs, results[index].cpuAvg);
        EXPECT_EQ(timings[index].gpuWorstMs, results[index].gpuWorst);
        EXPECT_EQ(timings[index].cpuWorstMs, results[index].cpuWorst);
    }
    // The report of the first window: the zones, then the shadows of the frame just drawn.
    EXPECT_TRUE(log.contains("Whole frame")) << log.dump();
    EXPECT_TRUE(log.has("shadows: 7 chunks drawn of 9 looked at")) << log.dump();
}

// The frame as a game draws it reaches the bricks of many chunks with a few draw calls a pass
// (one per material and program), where one draw a chunk's run took one or more a chunk.
TEST(ClientFrame, BricksOfManyChunksAreDrawnWithAFewCallsAPass) {
    test::LogCapture log;
    test::InProcessClient game(test::ClientProfile::low,
                               {{"graphics/startresolutionx", 320}, {"graphics/startresolutiony", 180}});
    ASSERT_TRUE(game.started()) << log.dump();
    ClientProgramData& data = game.programData();
    Simulation& world = game.world();
    data.physicsWorld = std::make_shared<simulation::PhysicsWorld>();
    world.bricks = std::make_unique<bricks::BrickHolder>(data.physicsWorld, &data.brickTypes, nullptr);
    world.bricks->setRenderer(data.brickRenderer.get());
    // A field of 8 x 8 bricks, each in a chunk of its own, the odd ones half clear.
    uint32_t id = 1;
    for (int row = 0; row < 8; row++)
        for (int column = 0; column < 8; column++) {
            bricks::Brick brick;
            brick.id = id++;
            brick.x = (column - 4) * render::InstancedBrickRenderer::chunkSize;
            brick.z = (row - 4) * render::InstancedBrickRenderer::chunkSize;
            brick.width = brick.length = 8;
            brick.height = 6;
            brick.color = {uint8_t(30 * column), uint8_t(30 * row), 200, uint8_t((row + column) % 2 ? 128 : 255)};
            ASSERT_NE(world.bricks->addFromServer(brick), nullptr);
        }
    world.timeOfDay = 400.0;
    world.timeScale = 0.0f;
    game.arguments().connectionStage = ConnectionStage::inGame;
    render::InstancedBrickRenderer& renderer = *data.brickRenderer;
    game.runFrames(4, 16.0f); // the chunks built and their faces merged
    ASSERT_GE(renderer.chunkList.size(), 64u);
    // Above the near edge of the field, looking across it.
    glm::vec3 low(1e30f), high(-1e30f);
    for (auto const& chunk : renderer.chunkList) {
        low = glm::min(low, chunk.boundsMin);
        high = glm::max(high, chunk.boundsMax);
    }
    glm::vec3 const centre = (low + high) * 0.5f;
    glm::vec3 const eye(centre.x, high.y + 0.6f * (high.x - low.x), low.z - 0.3f * (high.z - low.z));
    world.camera->setPosition(eye);
    world.camera->setDirection(glm::normalize(centre - eye));
    game.runFrames(1, 16.0f);
    ASSERT_TRUE(renderer.multiDraw) << "an OpenGL 4.6 context has multi-draw indirect calls";

    using Passes = std::array<int64_t, render::InstancedBrickRenderer::drawPassCount>;
    auto frameDraws = [&] {
        Passes before = renderer.passDrawCalls;
        game.runFrames(1, 16.0f);
        for (size_t pass = 0; pass < before.size(); pass++)
            before[pass] = renderer.passDrawCalls[pass] - before[pass];
        return before;
    };
    Passes multi = frameDraws();
    renderer.multiDraw = false;
    Passes each = frameDraws();
    renderer.multiDraw = true;
    using Renderer = render::InstancedBrickRenderer;
    EXPECT_GT(each[Renderer::opaquePass], 32) << "the frame sees most of the field";
    EXPECT_LE(multi[Renderer::depthPass], 2);
    EXPECT_LE(multi[Renderer::opaquePass], 3 * 2);
    EXPECT_LE(multi[Renderer::translucentPass], 3);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    world.bricks.reset();
}

// The debug menu gets the camera, the connection's figures (none without a connection, though
// the last server's tick times are kept) and the lines of every renderer that reports.
TEST(ClientFrame, DebugDetailsOfTheFrame) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    game.world().serverTickMaxMs = 12.5f;
    game.world().serverTickMeanMs = 3.25f;
    game.runFrames(2, 20.0f); // the shadow counts are those of the frame drawn before
    ui::DebugMenu const& menu = *game.programData().debugMenu;
    EXPECT_EQ(menu.cameraPosition, game.world().camera->position);
    EXPECT_EQ(menu.netInfo.serverTickMaxMs, 0.0f) << "no connection";
    auto starts = [&menu](std::string const& prefix) {
        return std::count_if(menu.detailLines.begin(), menu.detailLines.end(),
                             [&prefix](std::string const& line) { return line.rfind(prefix, 0) == 0; });
    };
    for (char const* prefix :
         {"Time of day: ", "Environmental audio: ", "Weather: ", "Point lights: ", "Shadows: ", "Particles: "})
        EXPECT_EQ(starts(prefix), 1) << prefix;
    for (char const* prefix : {"Grass: ", "Prints: ", "First other snaps: ", "Total queued packets: "})
        EXPECT_EQ(starts(prefix), 0) << prefix;

    test::PlainHost host;
    ASSERT_NE(host.host, nullptr);
    host.whileServing(
        [&] { game.members().client = std::make_unique<client::Client>("127.0.0.1", host.port, 10000, nullptr); });
    ASSERT_TRUE(game.members().client->connected);
    game.runFrames(1, 20.0f);
    EXPECT_EQ(menu.netInfo.roundTripMs, static_cast<float>(game.members().client->serverPeer->roundTripTime));
    EXPECT_EQ(menu.netInfo.serverTickMaxMs, 12.5f);
    EXPECT_EQ(menu.netInfo.serverTickMeanMs, 3.25f);
    // The server's next performance packet (13: longest and average frame), which waits for the
    // game to be joined, replaces them.
    std::string ticks{char(wireId(ServerPacketId::serverPerformanceDetails))};
    for (float value : {20.0f, 4.5f})
        ticks.append(reinterpret_cast<char const*>(&value), 4);
    // The host learns of its peer from the connect event, which may still wait in its queue.
    for (int attempt = 0; attempt < 200 && !host.peer; attempt++)
        host.service(50);
    ASSERT_NE(host.peer, nullptr);
    host.send(ticks, static_cast<unsigned>(network::PacketChannel::events));
    game.arguments().connectionStage = ConnectionStage::inGame;
    host.whileServing(
        [&] { EXPECT_TRUE(game.runFramesUntil([&] { return menu.netInfo.serverTickMaxMs == 20.0f; })) << log.dump(); });
    game.arguments().connectionStage = ConnectionStage::menu;
    EXPECT_EQ(menu.netInfo.serverTickMeanMs, 4.5f);
    for (char const* prefix : {"Total queued packets: ", "Ping variance: ", "Packet loss: "})
        EXPECT_EQ(starts(prefix), 1) << prefix;
    host.whileServing([&] { game.members().client.reset(); });
}

// The physics step ties ropes between the bodies they name, and the world decals that the
// server sent are rebuilt for drawing every frame.
TEST(ClientFrame, PhysicsStepTiesRopesAndBuildsTheDecals) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    ClientProgramData& data = game.programData();
    Simulation& world = game.world();
    data.physicsWorld = std::make_shared<simulation::PhysicsWorld>();
    world.buildRegistries();
    auto type = std::make_shared<simulation::DynamicType>();
    type->serverSideLoad(simulation::DynamicType::cubeModelPath, 0, glm::vec3(1.0f));
    world.netTypes.push_back(type);
    world.dynamics->createWithID(4, data.physicsWorld, type, btVector3(0, 5, 0), btQuaternion(0, 0, 0, 1));
    world.dynamics->createWithID(5, data.physicsWorld, type, btVector3(3, 5, 0), btQuaternion(0, 0, 0, 1));
    auto rope = world.ropes->createWithID(9, data.physicsWorld);
    for (int end = 0; end < 2; end++) {
        rope->ends[end].kind = simulation::RopeEnd::kindDynamic;
        rope->ends[end].targetId = static_cast<uint32_t>(4 + end);
    }

    world.worldDecals = std::make_unique<render::WorldDecals>();
    world.worldDecals->setType(0, "Mark", "Assets/cube/cubeMaterial.txt", data.textureManager);
    environment::WorldDecal decal;
    decal.size = 2;
    ASSERT_TRUE(world.worldDecals->append(decal));

    game.runFrames(1, 20.0f);
    EXPECT_NE(rope->constraint, nullptr) << "the rope holds its two bodies";
    ASSERT_EQ(world.worldDecals->typeDraws.size(), 1u);
    EXPECT_EQ(world.worldDecals->typeDraws[0].count, 6) << "two triangles to draw";

    world.leave();
    data.physicsWorld.reset();
}

// In game with a physics world, the rain and thunder loops follow the rain's strength and the
// listener can be under water; at the menu the rain is silent whatever the weather.
TEST(ClientFrame, RainAndWaterInTheAudioStep) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    game.world().weatherKind = 1;
    struct Case {
        float intensity, rain, heavy;
    } const cases[] = {
        {0.3f, 0.3f, 0.0f}, {0.75f, 0.75f, 0.5f}, {1.0f, 1.0f, 1.0f}, {1.7f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};
    audio::AudioSystem& audio = *game.programData().audio;
    for (Case const& c : cases) {
        game.world().weatherIntensity = c.intensity;
        game.arguments().connectionStage = ConnectionStage::menu;
        game.programData().physicsWorld.reset();
        game.runFrames(1, 20.0f);
        EXPECT_EQ(audio.rain.level, 0.0f) << "at the menu, " << c.intensity;
        EXPECT_EQ(audio.thunder.level, 0.0f) << "at the menu, " << c.intensity;

        game.programData().physicsWorld = std::make_shared<simulation::PhysicsWorld>();
        game.arguments().connectionStage = ConnectionStage::inGame;
        game.runFrames(1, 20.0f);
        EXPECT_NEAR(audio.rain.level, c.rain, 1e-6f) << c.intensity;
        EXPECT_NEAR(audio.thunder.level, c.heavy, 1e-6f) << c.intensity;
        // The shipped recordings play while it rains that hard.
        EXPECT_EQ(audio.rain.playing, c.rain > 0) << c.intensity;
        EXPECT_EQ(audio.thunder.playing, c.heavy > 0) << c.intensity;
    }
    EXPECT_FALSE(audio.rain.loadFailed);
    EXPECT_FALSE(audio.thunder.loadFailed);
    EXPECT_FALSE(log.contains("Couldn't load the sound")) << log.dump();

    // Under water is where the water stands above the camera, and only in game.
    game.world().waterEnabled = true;
    game.world().waterLevel = game.world().camera->position.y + 1.0f;
    game.runFrames(1, 20.0f);
    EXPECT_TRUE(audio.underwater);
    game.world().waterLevel = game.world().camera->position.y - 1.0f;
    game.runFrames(1, 20.0f);
    EXPECT_FALSE(audio.underwater);
    game.world().waterLevel = game.world().camera->position.y + 1.0f;
    game.programData().physicsWorld.reset();
    game.arguments().connectionStage = ConnectionStage::menu;
    game.runFrames(1, 20.0f);
    EXPECT_FALSE(audio.underwater);
}

} // namespace
} // namespace qvl::client
