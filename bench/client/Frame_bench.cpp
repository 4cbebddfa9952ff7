// The client's whole frame in process under Xvfb with software OpenGL (llvmpipe), 640 x 360,
// over the bricks of the Disease save (shared test data) as a server sends them (packets 17),
// seen from a fixed camera above the build at a fixed time of day.
//  - Frames, low and high profile: the median "Whole frame" (target for the low profile: at most
//    50 ms, 20 frames a second) and the mean CPU milliseconds of every profiler zone, taken from
//    each frame's own zone times; the GPU averages of the last profiler window beside them; the
//    brick draw calls a frame; the CPU time a frame of the main thread and of llvmpipe's raster
//    threads, which tells a frame bound by its draw calls from one bound by its fragments; the
//    vertex shader runs and the triangles that reach the clipper a frame (pipeline statistics,
//    where the context has them): the software rasteriser's main thread works per vertex and
//    per triangle, so these count its work the same on any machine.
//  - The low profile from within the build, where the eye lies among the chunks' faces.
//  - A new player's settings at midnight with the flashlight on: over the save, and in a
//    single-player game of the shipped default game (1024 x 1024), the latter also with every
//    zone waiting for the drawing before it, which is what tells a zone's own cost on llvmpipe.
//  - For comparison only, the low profile with trilinear filtering and no depth pre-pass.
//  - Allocations: after 100 frames, operator new counted around renderEverything alone (target:
//    none; the frame's lists keep their capacity).
//  - A burst of 100,000 bricks (the save four times side by side, cut at 100,000) applied at once:
//    the worst "Brick chunk uploads" zone of any frame (target: its 4 ms budget plus 1 ms) and the
//    frames until every chunk is built.
// Run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1; LP_NUM_THREADS sets llvmpipe's threads.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <glm/gtc/matrix_transform.hpp>

#include "BenchClock.h"
#include "BenchFixtures.h"
#include "ClientTypes.h"
#include "CountedAllocations.h"
#include "bricks/BrickHolder.h"
#include "client/LoopClient.h"
#include "client/packets/ServerPacketTable.h"
#include "core/Logger.h"
#include "render/Camera.h"
#include "render/GpuProfiler.h"
#include "render/GpuTimerQueries.h"
#include "render/InstancedBrickRenderer.h"
#include "render/PointLights.h"
#include "saves/BlocklandSaves.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/Light.h"
#include "simulation/PhysicsWorld.h"
#include "support/InProcessClient.h"
#include "support/TestSupport.h"

namespace {

using namespace qvl;
namespace fs = std::filesystem;

constexpr float frameMs = 16.0f;
constexpr int warmUpFrames = 100;
constexpr int allocationFrames = 20;
constexpr char const* uploadZone = "Brick chunk uploads";

void quietLogs() {
    info = [](std::string const&) {};
    debug = [](std::string const&) {};
    error = [](std::string const&) {};
}

fs::path diseaseSave() { return test::testdataDir() / "bls/megadump/Gamemode_Disease/save.bls"; }

// The packets 17 a server makes for the save loaded `copies` times side by side along x, the
// bricks cut at `limit`.
std::vector<std::string> addBricksPackets(bricks::BrickTypes& types, int copies, size_t limit) {
    std::ifstream in(diseaseSave(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string const bytes = text.str();
    bricks::BrickHolder server(nullptr, &types, nullptr);
    for (int copy = 0; copy < copies; copy++) {
        std::istringstream stream(bytes);
        saves::loadBlocklandBricks(server, types, nullptr, stream, "save.bls", {}, copy * 1024, 0, 0);
    }
    return bench::addPacketsOf(server, limit);
}

// A client in game without a server: its own physics world and brick store drawn by its brick
// renderer, the server's brick types and prints mapped one to one.
void enterGame(test::InProcessClient& game) {
    client::ClientProgramData& data = game.programData();
    client::Simulation& world = game.world();
    data.physicsWorld = std::make_shared<simulation::PhysicsWorld>();
    world.bricks = std::make_unique<bricks::BrickHolder>(data.physicsWorld, &data.brickTypes, nullptr);
    world.bricks->setRenderer(data.brickRenderer.get());
    world.specialTypeToLocal.resize(data.brickTypes.specials.size() + 1);
    std::iota(world.specialTypeToLocal.begin(), world.specialTypeToLocal.end(), uint16_t{0});
    world.printToLocal.resize(data.printTypes.prints.size() + 1);
    std::iota(world.printToLocal.begin(), world.printToLocal.end(), uint16_t{0});
    world.timeOfDay = 450;                                      // mid-morning: the sun casts long shadows
    game.arguments().connectionStage = ConnectionStage::inGame; // the main menu closes as in a game
    game.arguments().profile = true;
}

// As received: each packet becomes its held handler and is applied.
void applyPackets(test::InProcessClient& game, std::vector<std::string> const& packets) {
    for (std::string const& packet : packets) {
        auto held = client::makeHeldServerPacket(
            0, enet_packet_create(packet.data(), packet.size(), ENET_PACKET_FLAG_RELIABLE));
        held->applyPacket(game.programData(), game.world(), game.arguments());
    }
}

// The CPU milliseconds of every zone measured in the frame just run.
template <typename Visit>
void zonesOfLastFrame(render::GpuProfiler const& profiler, Visit visit) {
    int slot = (profiler.ring + render::GpuProfiler::ringSize - 1) % render::GpuProfiler::ringSize;
    for (auto const& zone : profiler.zones)
        if (zone.waiting[static_cast<size_t>(slot)])
            visit(zone.name, zone.cpuMs[static_cast<size_t>(slot)]);
}

void cleanUp(test::InProcessClient& game) {
    game.world().bricks.reset();
    game.arguments().connectionStage = ConnectionStage::menu;
    game.programData().physicsWorld.reset();
}

// The CPU time in nanoseconds that this process's main thread (raster false) or llvmpipe's
// raster threads (raster true) have run so far, from each thread's schedstat. A frame whose
// main thread runs for most of it waits on its own work; one with a short main thread waits on
// the raster threads.
double threadRunNanoseconds(bool raster) {
    double sum = 0;
    std::string const mainThread = std::to_string(getpid());
    std::error_code failed;
    for (auto const& entry : fs::directory_iterator("/proc/self/task", failed)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        bool isRaster = name.rfind("llvmpipe", 0) == 0;
        if (raster ? !isRaster : entry.path().filename() != mainThread)
            continue;
        std::ifstream schedstat(entry.path() / "schedstat");
        double ns = 0;
        if (schedstat >> ns)
            sum += ns;
    }
    return sum;
}

// The Disease save's bricks applied and built in a client in game; false (skipped) without the
// save or a client.
bool diseaseGame(benchmark::State& state, std::unique_ptr<test::InProcessClient>& game, test::ClientProfile profile,
                 std::vector<test::GameSetting> const& changes) {
    quietLogs();
    if (test::testdataDir().empty() || !fs::exists(diseaseSave())) {
        state.SkipWithError("no Disease save in shared/testdata");
        return false;
    }
    std::vector<test::GameSetting> settings = {{"graphics/debug", false}, {"logger/verbose", false}};
    settings.insert(settings.end(), changes.begin(), changes.end());
    game = std::make_unique<test::InProcessClient>(profile, settings);
    if (!game->started()) {
        state.SkipWithError("the client did not start (run under xvfb-run)");
        return false;
    }
    quietLogs(); // start-up set the game's own loggers
    client::ClientProgramData& data = game->programData();
    enterGame(*game);
    applyPackets(*game, addBricksPackets(data.brickTypes, 1, SIZE_MAX));
    render::InstancedBrickRenderer& renderer = *data.brickRenderer;
    while (!renderer.dirtyChunks.empty())
        renderer.rebuildDirty(1e9f);
    return true;
}

void buildBounds(render::InstancedBrickRenderer const& renderer, glm::vec3& low, glm::vec3& high) {
    low = glm::vec3(1e30f);
    high = glm::vec3(-1e30f);
    for (auto const& chunk : renderer.chunkList) {
        low = glm::min(low, chunk.boundsMin);
        high = glm::max(high, chunk.boundsMax);
    }
}

// `beforeEachFrame`, when set, runs before every measured frame.
void measureFrames(benchmark::State& state, test::InProcessClient& game, int warmUp = warmUpFrames,
                   std::function<void()> const& beforeEachFrame = {});

// Where the camera stands for a frame over the Disease save.
enum class DiseaseView { overTheNearEdge, withinTheBuild };

// `oneDrawPerRun`: the brick renderer draws as on a context without multi-draw calls.
void frameOverDisease(benchmark::State& state, test::ClientProfile profile,
                      std::vector<test::GameSetting> const& changes = {}, bool oneDrawPerRun = false,
                      DiseaseView view = DiseaseView::overTheNearEdge) {
    std::unique_ptr<test::InProcessClient> game;
    if (!diseaseGame(state, game, profile, changes))
        return;
    if (oneDrawPerRun)
        game->programData().brickRenderer->multiDraw = false;
    glm::vec3 low, high;
    buildBounds(*game->programData().brickRenderer, low, high);
    glm::vec3 centre = (low + high) * 0.5f;
    render::Camera& camera = *game->world().camera;
    if (view == DiseaseView::overTheNearEdge) {
        // Above the near edge of the build, looking down across it.
        camera.position = {centre.x, high.y + 20.0f, low.z - 10.0f};
        camera.direction = glm::normalize(glm::vec3(centre.x, low.y, centre.z) - camera.position);
    } else {
        // Two thirds of the way up at the centre, looking across the build to its far corner.
        camera.position = {centre.x, low.y + (high.y - low.y) * 2.0f / 3.0f, centre.z};
        camera.direction = glm::normalize(glm::vec3(high.x, low.y, high.z) - camera.position);
    }
    camera.target.reset();
    // From within the build, close faces fill the picture and a frame takes far longer.
    measureFrames(state, *game, view == DiseaseView::withinTheBuild ? 10 : warmUpFrames);
    cleanUp(*game);
}

// Runs the warm-up, then one frame an iteration, and reports the frame's counters.
void measureFrames(benchmark::State& state, test::InProcessClient& game, int warmUp,
                   std::function<void()> const& beforeEachFrame) {
    client::ClientProgramData& data = game.programData();
    render::InstancedBrickRenderer& renderer = *data.brickRenderer;
    render::GpuProfiler& profiler = *data.gpuProfiler;
    game.runFrames(warmUp, frameMs);
    std::vector<double> wholeFrames;
    std::map<std::string, std::pair<double, int>> zoneSums;
    int64_t drawsBefore = renderer.drawCalls, specialBefore = renderer.specialDraws;
    auto passesBefore = renderer.passDrawCalls;
    int64_t facesBefore = 0;
    double rasterBefore = threadRunNanoseconds(true), mainBefore = threadRunNanoseconds(false);
    // Vertex shader runs and triangles reaching the clipper, over each measured frame.
    bool const statistics = GLEW_ARB_pipeline_statistics_query;
    GLenum const statisticKinds[2] = {GL_VERTEX_SHADER_INVOCATIONS_ARB, GL_CLIPPING_INPUT_PRIMITIVES_ARB};
    GLuint statisticQueries[2] = {0, 0};
    double statisticSums[2] = {0, 0};
    if (statistics)
        glGenQueries(2, statisticQueries);
    for (auto _ : state) {
        if (beforeEachFrame)
            beforeEachFrame();
        if (statistics)
            for (int kind = 0; kind < 2; kind++)
                glBeginQuery(statisticKinds[kind], statisticQueries[kind]);
        game.runFrames(1, frameMs);
        if (statistics)
            for (int kind = 0; kind < 2; kind++) {
                glEndQuery(statisticKinds[kind]);
                GLuint64 count = 0;
                glGetQueryObjectui64v(statisticQueries[kind], GL_QUERY_RESULT, &count);
                statisticSums[kind] += static_cast<double>(count);
            }
        zonesOfLastFrame(profiler, [&](std::string const& name, double ms) {
            if (name == "Whole frame")
                wholeFrames.push_back(ms);
            zoneSums[name].first += ms;
            zoneSums[name].second++;
        });
        if (data.pointLights)
            facesBefore += data.pointLights->facesDrawn;
    }
    double frames = std::max<double>(1.0, static_cast<double>(state.iterations()));
    if (statistics) {
        glDeleteQueries(2, statisticQueries);
        state.counters["vertex shader runs per frame"] = statisticSums[0] / frames;
        state.counters["triangles to the clipper per frame"] = statisticSums[1] / frames;
    }
    state.counters["main thread CPU ms per frame"] = (threadRunNanoseconds(false) - mainBefore) / 1e6 / frames;
    state.counters["raster threads CPU ms per frame"] = (threadRunNanoseconds(true) - rasterBefore) / 1e6 / frames;
    state.counters["brick draw calls per frame"] = static_cast<double>(renderer.drawCalls - drawsBefore) / frames;
    state.counters["special mesh draws per frame"] =
        static_cast<double>(renderer.specialDraws - specialBefore) / frames;
    char const* const passNames[] = {"depth pre-pass", "opaque", "translucent", "shadow views", "other"};
    for (size_t pass = 0; pass < renderer.passDrawCalls.size(); pass++)
        state.counters[std::string("brick draws, ") + passNames[pass]] =
            static_cast<double>(renderer.passDrawCalls[pass] - passesBefore[pass]) / frames;
    state.counters["point shadow faces drawn per frame"] = static_cast<double>(facesBefore) / frames;
    // The frame's own steps, counted around renderEverything alone; the profiler framed as the
    // loop frames it.
    size_t counted = 0;
    for (int frame = 0; frame < allocationFrames; frame++) {
        profiler.beginFrame(frameMs);
        profiler.begin("Whole frame");
        size_t before = allocations.load();
        game.client().renderEverything(frameMs);
        counted += allocations.load() - before;
        profiler.end();
        profiler.endFrame();
    }
    if (!wholeFrames.empty()) {
        std::nth_element(wholeFrames.begin(), wholeFrames.begin() + wholeFrames.size() / 2, wholeFrames.end());
        state.counters["Whole frame median ms"] = wholeFrames[wholeFrames.size() / 2];
    }
    for (auto const& [name, sum] : zoneSums)
        state.counters[name + " ms"] = sum.first / sum.second;
    for (auto const& result : profiler.getResults())
        state.counters[result.name + " GPU ms"] = result.gpuAvg;
    state.counters["allocations per frame"] = static_cast<double>(counted) / allocationFrames;
    state.counters["bricks"] = game.world().bricks ? static_cast<double>(game.world().bricks->size()) : 0.0;
    state.counters["chunks drawn"] = static_cast<double>(renderer.chunkList.size());
}

void BM_FrameOverDiseaseLowProfile(benchmark::State& state) { frameOverDisease(state, test::ClientProfile::low); }
BENCHMARK(BM_FrameOverDiseaseLowProfile)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_FrameWithinDiseaseLowProfile(benchmark::State& state) {
    frameOverDisease(state, test::ClientProfile::low, {}, false, DiseaseView::withinTheBuild);
}
BENCHMARK(BM_FrameWithinDiseaseLowProfile)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same with every draw of a run on its own, as on a context without multi-draw calls.
void BM_FrameOverDiseaseLowProfileOneDrawPerRun(benchmark::State& state) {
    frameOverDisease(state, test::ClientProfile::low, {}, true);
}
BENCHMARK(BM_FrameOverDiseaseLowProfileOneDrawPerRun)->Unit(benchmark::kMillisecond)->Iterations(60);

// The settings a new player starts with, where the test profile differs from the preferences'
// defaults: 1024 x 1024, eight samples, 4k sun shadows, four point-light shadows, reflection
// probes, grass.
std::vector<test::GameSetting> newPlayerSettings() {
    return {
        {"graphics/multisamplebuffers", 1},  {"graphics/multisamplesamples", 8}, {"graphics/startresolutionx", 1024},
        {"graphics/startresolutiony", 1024}, {"graphics/shadowresolution", 2},   {"graphics/waterquality", 1},
        {"graphics/pointshadows", 4},        {"graphics/reflectionprobes", 1},   {"graphics/skyquality", 1},
        {"graphics/spritedensity", 2},       {"graphics/itemicons3d", true},
    };
}

// A new player's settings at midnight, standing still on the build with the flashlight on (a
// spot light carried by the player, casting shadows), the camera behind the player.
void frameAtNightWithFlashlight(benchmark::State& state, bool oneDrawPerRun) {
    std::unique_ptr<test::InProcessClient> game;
    if (!diseaseGame(state, game, test::ClientProfile::low, newPlayerSettings()))
        return;
    if (oneDrawPerRun)
        game->programData().brickRenderer->multiDraw = false;
    client::Simulation& world = game->world();
    world.timeOfDay = 0; // midnight
    world.buildRegistries();
    glm::vec3 low, high;
    buildBounds(*game->programData().brickRenderer, low, high);
    glm::vec3 centre = (low + high) * 0.5f;
    auto playerType = bench::clientDynamicType("Assets/vazovevuv/vazovevuv.txt", glm::vec3(0.02f), 0);
    world.netTypes.push_back(playerType);
    glm::vec3 standing(centre.x, high.y + 2.0f, low.z + 8.0f);
    glm::vec3 forward = glm::normalize(glm::vec3(centre.x, low.y, centre.z) - standing);
    auto player = world.dynamics->createWithID(1, game->programData().physicsWorld, playerType,
                                               simulation::toBullet(standing), btQuaternion(0, 0, 0, 1));
    player->setDrawnTransform(standing, glm::quat(1, 0, 0, 0));
    auto light = world.lights->createWithID(2, glm::vec3(0.0f), glm::vec3(1.0f), 150.0f, 0.0f, 0.8f);
    light->setConeAngle(80.0f);
    light->setDirection(forward);
    light->holderId = 1;
    render::Camera& camera = *world.camera;
    camera.position = standing - 6.0f * forward + glm::vec3(0, 3, 0);
    camera.direction = forward;
    camera.target.reset();
    // A frame takes seconds on a software rasteriser: the shadows and probes settle in a few.
    measureFrames(state, *game, 12);
    world.leave();
    cleanUp(*game);
}
void BM_FrameAtNightWithFlashlightDefaultSettings(benchmark::State& state) { frameAtNightWithFlashlight(state, false); }
BENCHMARK(BM_FrameAtNightWithFlashlightDefaultSettings)->Unit(benchmark::kMillisecond)->Iterations(10);
void BM_FrameAtNightWithFlashlightDefaultSettingsOneDrawPerRun(benchmark::State& state) {
    frameAtNightWithFlashlight(state, true);
}
BENCHMARK(BM_FrameAtNightWithFlashlightDefaultSettingsOneDrawPerRun)->Unit(benchmark::kMillisecond)->Iterations(10);

// Timer queries that first wait for everything drawn so far: a zone's CPU time then spans the
// drawing of its own commands. A software rasteriser runs a frame's commands long after they
// were issued and stamps its timer queries as it reaches them tile by tile, so its GPU times
// fall on other zones than the ones that cost them; this tells each zone's own share.
class FinishingTimerQueries : public render::GpuTimerQueries {
public:
    std::chrono::steady_clock::time_point now() override {
        glFinish();
        return std::chrono::steady_clock::now();
    }
};

// The view of the play-test: a new player's settings in a single-player game of the shipped
// default game (its start script, with the clock stopped at midnight so that every frame shows
// the same sky), the player standing where the server put it at the spawn point, its flashlight
// switched on by the night as a joining player's is, the camera the game bound to the body.
// `finishedZones`: each zone waits for the drawing before it and its own (FinishingTimerQueries).
// `lookingAround`: the player turns 2 degrees a frame, and the flashlight with the look.
void frameAtNightInDefaultGame(benchmark::State& state, bool finishedZones, bool lookingAround = false) {
    quietLogs();
    std::vector<test::GameSetting> settings = newPlayerSettings();
    settings.push_back({"graphics/debug", false});
    settings.push_back({"logger/verbose", false});
    test::InProcessClient game(test::ClientProfile::low, settings, {{"network/username", std::string("Ann")}});
    if (!game.started()) {
        state.SkipWithError("the client did not start (run under xvfb-run)");
        return;
    }
    quietLogs();
    test::writeFile(game.folder() / "serverstart.lua", test::readFile(test::sourceDir() / "game/serverstart.lua") +
                                                           "\nsetTimeOfDay(0)\nsetTimeScale(0)\n");
    client::ClientProgramData& data = game.programData();
    if (finishedZones)
        data.gpuProfiler = std::make_unique<render::GpuProfiler>(std::make_unique<FinishingTimerQueries>());
    game.arguments().profile = true;
    game.client().hosting().hostSinglePlayer(game.arguments(), game.settings());
    client::Simulation& world = game.world();
    auto lightHeld = [&] {
        if (game.arguments().connectionStage != ConnectionStage::inGame || !world.lights || !data.pointLights)
            return false;
        for (auto const& light : world.lights->objects)
            if (light->holderId != -1)
                return data.pointLights->shadowedCount > 0;
        return false;
    };
    if (!game.runFramesUntil(lightHeld, frameMs, std::chrono::seconds(300))) {
        state.SkipWithError("the player never stood in the game with the flashlight on");
        return;
    }
    // The body drops onto the ground at the spawn point and settles: until then its light's
    // shadow is redrawn, as it should be.
    int stillFrames = 0;
    game.runFramesUntil(
        [&] {
            stillFrames = data.pointLights->facesDrawn == 0 ? stillFrames + 1 : 0;
            return stillFrames >= 5;
        },
        frameMs, std::chrono::seconds(120));
    render::Camera& camera = *world.camera;
    auto turn = [&camera] {
        camera.direction = glm::vec3(glm::rotate(glm::mat4(1.0f), glm::radians(2.0f), glm::vec3(0, 1, 0)) *
                                     glm::vec4(camera.direction, 0.0f));
    };
    measureFrames(state, game, 12, lookingAround ? std::function<void()>(turn) : std::function<void()>());
    game.client().leaveServer(game.arguments());
}
void BM_FrameAtNightWithFlashlightInDefaultGame(benchmark::State& state) { frameAtNightInDefaultGame(state, false); }
BENCHMARK(BM_FrameAtNightWithFlashlightInDefaultGame)->Unit(benchmark::kMillisecond)->Iterations(10);
void BM_FrameAtNightWithFlashlightInDefaultGameZonesFinished(benchmark::State& state) {
    frameAtNightInDefaultGame(state, true);
}
BENCHMARK(BM_FrameAtNightWithFlashlightInDefaultGameZonesFinished)->Unit(benchmark::kMillisecond)->Iterations(10);
void BM_FrameAtNightWithFlashlightInDefaultGameLookingAroundZonesFinished(benchmark::State& state) {
    frameAtNightInDefaultGame(state, true, true);
}
BENCHMARK(BM_FrameAtNightWithFlashlightInDefaultGameLookingAroundZonesFinished)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// Not the low profile: what its two settings that cost the most on a software rasteriser are worth.
// Anisotropic filtering (16x by default) makes every shaded fragment many times dearer, which is
// why the low profile needs its depth pre-pass; without either the frame is mostly geometry.
void BM_FrameOverDiseaseLowProfileTrilinearWithoutPrePass(benchmark::State& state) {
    frameOverDisease(state, test::ClientProfile::low,
                     {{"graphics/texturefiltering", 0}, {"graphics/depthprepass", false}});
}
BENCHMARK(BM_FrameOverDiseaseLowProfileTrilinearWithoutPrePass)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_FrameOverDiseaseHighProfile(benchmark::State& state) { frameOverDisease(state, test::ClientProfile::high); }
BENCHMARK(BM_FrameOverDiseaseHighProfile)->Unit(benchmark::kMillisecond)->Iterations(30);

// 100,000 bricks arrive at once; the frames build their chunks within the upload budget.
void BM_FramesAfterBurstOf100000Bricks(benchmark::State& state) {
    quietLogs();
    if (test::testdataDir().empty() || !fs::exists(diseaseSave())) {
        state.SkipWithError("no Disease save in shared/testdata");
        return;
    }
    test::InProcessClient game(test::ClientProfile::low, {{"graphics/debug", false}, {"logger/verbose", false}});
    if (!game.started()) {
        state.SkipWithError("the client did not start (run under xvfb-run)");
        return;
    }
    quietLogs();
    client::ClientProgramData& data = game.programData();
    std::vector<std::string> packets = addBricksPackets(data.brickTypes, 4, 100000);
    render::InstancedBrickRenderer& renderer = *data.brickRenderer;
    render::GpuProfiler& profiler = *data.gpuProfiler;
    double worstUpload = 0, uploadSum = 0;
    int frames = 0;
    size_t chunks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        cleanUp(game);
        enterGame(game);
        game.runFrames(10, frameMs); // the zones exist and the profiler reads back
        state.ResumeTiming();
        applyPackets(game, packets);
        double began = bench::nowMs();
        frames = 0;
        while (!renderer.dirtyChunks.empty() && frames < 100000) {
            game.runFrames(1, frameMs);
            frames++;
            zonesOfLastFrame(profiler, [&](std::string const& name, double ms) {
                if (name == uploadZone) {
                    worstUpload = std::max(worstUpload, ms);
                    uploadSum += ms;
                }
            });
        }
        state.counters["ms until built"] = bench::nowMs() - began;
        chunks = renderer.chunkList.size();
    }
    state.counters["bricks"] = static_cast<double>(game.world().bricks->size());
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["frames until built"] = frames;
    state.counters["worst upload zone ms"] = worstUpload;
    state.counters["mean upload zone ms"] = frames > 0 ? uploadSum / frames : 0.0;
    cleanUp(game);
}
BENCHMARK(BM_FramesAfterBurstOf100000Bricks)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
