// Point lights and reflection probes: PointLights::update with 1,000 offered lights (32 kept,
// 8 shadowed) and ReflectionProbes::place with 2,000 shiny spots within 150 units, each with its
// allocations once warmed up; and, on a seeded world of 100,000 bricks on 1,000 x 1,000 studs,
// eight shadow slots of six faces redrawn at 256 and 512 and one probe face with its bricks,
// reported with the GPU profiler's zones. Needs a display: run under xvfb-run with
// LIBGL_ALWAYS_SOFTWARE=1 (LP_NUM_THREADS sets the llvmpipe threads).
#include <chrono>
#include <cstdlib>
#include <random>

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include "BenchClock.h"
#include "CountedAllocations.h"
#include "bricks/BrickHolder.h"
#include "graphics/ShaderManager.h"
#include "render/GpuProfiler.h"
#include "render/PointLights.h"
#include "render/ReflectionProbes.h"
#include "support/RenderHarness.h"

namespace {

using namespace qvl;

using bench::nowMs;

test::RenderHarness& harness() {
    // Built on the first call and kept until the program ends, so the benchmarks share one scene.
    // What one of them changes there, the next one sees, unless it is put back.
    static test::RenderHarness h = [] {
        test::RenderHarness::Options options;
        options.scene.width = 640;
        options.scene.height = 360;
        return test::RenderHarness(options);
    }();
    return h;
}

// 100,000 bricks of 1 to 4 studs, 1 to 3 plates, heights 0 to 60 plates, 1 % Chrome.
void fillWorld(test::RenderHarness& h) {
    // The benchmark library may call a benchmark function several times, and two benchmarks ask
    // for this world, so the flag keeps the bricks from being added again.
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    // A fixed seed repeats the same sequence of numbers from run to run, which keeps timings
    // comparable.
    std::mt19937 random(20261216);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // The holder has no renderer while the bricks go in. They are handed to the renderer by the
    // loop further down, once it is attached again.
    h.scene->holder->setRenderer(nullptr);
    for (int i = 0; i < 100000; i++) {
        glm::u8vec4 colour{static_cast<uint8_t>(pick(0, 255)), static_cast<uint8_t>(pick(0, 255)), 90, 255};
        int material = pick(0, 99) == 0 ? bricks::materialChrome : 0;
        // x and z run from -496 to 496, so a brick of at most 4 studs stays within 500 of the
        // origin on both axes.
        h.addBrick(pick(0, 992) - 496, pick(0, 60), pick(0, 992) - 496, pick(1, 4), pick(1, 4), pick(1, 3), colour,
                   material);
    }
    h.scene->holder->setRenderer(h.scene->renderer.get());
    for (auto const& brick : h.scene->holder->getBricks())
        h.scene->renderer->addBrick(brick.get());
    // Repeats until no chunk is dirty, so that building this world's chunks falls before the timed
    // loops.
    while (!h.scene->renderer->dirtyChunks.empty())
        h.scene->renderer->rebuildDirty(1000.0f);
}

void BM_PointLightsUpdate(benchmark::State& state) {
    test::RenderHarness& h = harness();
    if (!h.valid()) {
        state.SkipWithError("no render context");
        return;
    }
    render::PointLights lights;
    lights.setShadowSettings(8, 256, false, h.scene->textures);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-100.0f, 100.0f);
    std::vector<render::PointLightSource> offered(1000);
    for (size_t i = 0; i < offered.size(); i++) {
        render::PointLightSource& light = offered[i];
        light.id = static_cast<uint32_t>(i);
        // x spans -100 to 100, y 0 to 40 (20 plus or minus 100 * 0.2) and z 10 to 210. The camera
        // stands at z = 0 looking along +z, so the light centres lie in front of it, though some
        // fall outside the view to the sides.
        light.position = {spread(random), spread(random) * 0.2f + 20.0f, spread(random) + 110.0f};
        light.range = 12.0f;
        light.coronaWidth = 1.0f;
        // Multiples of 3 from 0 to 999 give 334 shadow casters, far more than the 8 shadow slots,
        // so there is a choice to make. The 500 odd lights also get a cone.
        light.castsShadows = i % 3 == 0;
        if (i % 2)
            light.coneCosine = 0.7f;
    }
    glm::mat4 vp = glm::perspective(glm::radians(90.0f), 16.0f / 9.0f, 0.1f, 1000.0f) *
                   glm::lookAt(glm::vec3(0, 20, 0), glm::vec3(0, 20, 1), glm::vec3(0, 1, 0));
    for (int i = 0; i < 3; i++)
        lights.update(offered, h.scene->shaders, {0, 20, 0}, vp, 1000.0f);
    // Read after the three warm-up updates, so that growing lists for the first time is not
    // charged to the timed ones.
    size_t before = allocations.load();
    for (auto _ : state)
        lights.update(offered, h.scene->shaders, {0, 20, 0}, vp, 1000.0f);
    state.counters["allocations_per_update"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
    state.counters["lit"] = lights.litCount;
    state.counters["shadowed"] = lights.shadowedCount;
    state.counters["coronae"] = lights.coronaCount;
}
BENCHMARK(BM_PointLightsUpdate)->Unit(benchmark::kMillisecond);

void BM_ProbesPlace(benchmark::State& state) {
    test::RenderHarness& h = harness();
    if (!h.valid()) {
        state.SkipWithError("no render context");
        return;
    }
    render::InstancedBrickRenderer::Chunk fake;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> spread(-100.0f, 100.0f);
    for (int i = 0; i < 2000; i++) {
        render::InstancedBrickRenderer::ShinySpot spot;
        // Seen from the camera at (0, 5, 0), the farthest corner is about 145 units away (102,
        // 16.2 and 102 along the axes), so the spots stay inside the 150 units.
        spot.boundsMin = {spread(random), spread(random) * 0.2f, spread(random)};
        spot.boundsMax = spot.boundsMin + glm::vec3(2.0f, 1.2f, 2.0f);
        spot.shininess = 4.0f;
        // Integer division puts 50 spots in a row under one key: 0 to 49 get key 0, 1950 to 1999
        // get key 39, which makes 40 keys. The cell keys are all different.
        spot.chunkKey = static_cast<uint64_t>(i / 50);
        spot.cellKey = i;
        fake.shinySpots.push_back(spot);
    }
    auto& list = h.scene->renderer->chunkList;
    std::vector<render::InstancedBrickRenderer::ChunkBounds> saved = list;
    // The shared renderer's list is swapped for one entry whose bounds reach far beyond the spots.
    // It points at the local `fake`, so the saved list must be back before this function returns,
    // or the renderer would keep a dangling pointer.
    list = {{glm::vec3(-1e6f), glm::vec3(1e6f), &fake, 1.0f}};
    render::ReflectionProbes probes(h.scene->shaders);
    probes.setQuality(1);
    uint32_t now = 1000;
    // The probes read this variable instead of real time. It moves 16 per timed pass, so the time
    // they see does not depend on the machine's speed.
    probes.clock = [&now] { return now; };
    glm::mat4 vp = glm::perspective(glm::radians(90.0f), 16.0f / 9.0f, 0.1f, 1000.0f) *
                   glm::lookAt(glm::vec3(0, 5, 0), glm::vec3(0, 5, 1), glm::vec3(0, 1, 0));
    for (int i = 0; i < 3; i++)
        probes.place(*h.scene->renderer, {0, 5, 0}, vp);
    size_t before = allocations.load();
    for (auto _ : state) {
        now += 16;
        probes.place(*h.scene->renderer, {0, 5, 0}, vp);
        probes.candidates.clear(); // as testVisibility does, without drawing
    }
    state.counters["allocations_per_place"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
    state.counters["spots"] = static_cast<double>(probes.spots.size());
    list = saved;
}
BENCHMARK(BM_ProbesPlace)->Unit(benchmark::kMillisecond);

// Eight all-round lights over the world, every slot redrawn each frame (the scene version moves).
void BM_PointShadows(benchmark::State& state) {
    test::RenderHarness& h = harness();
    if (!h.valid()) {
        state.SkipWithError("no render context");
        return;
    }
    fillWorld(h);
    int resolution = static_cast<int>(state.range(0));
    h.scene->pointShadowCount = 8;
    h.scene->pointShadowResolution = resolution;
    h.scene->pointLights->setShadowSettings(8, resolution, false, h.scene->textures);
    h.scene->lights.clear();
    for (uint32_t i = 0; i < 8; i++) {
        render::PointLightSource light;
        light.id = i;
        // x goes from -60 to 52 in steps of 16. With a range of 20, neighbouring lights overlap.
        light.position = {-60.0f + 16.0f * static_cast<float>(i), 14.0f, 20.0f};
        light.range = 20.0f;
        light.castsShadows = true;
        h.scene->lights.push_back(light);
    }
    h.placeCamera({0, 30, -40}, glm::normalize(glm::vec3(0, -0.5f, 1)));
    h.scene->drawFrame();
    graphics::CameraUniforms const& view = h.scene->shaders->cameraUniforms;
    render::GpuProfiler profiler;
    profiler.setEnabled(true);
    double last = nowMs();
    for (auto _ : state) {
        double now = nowMs();
        // The frame time runs from one iteration's start to the next, so it includes the wait in
        // glFinish. The first value is close to zero.
        profiler.beginFrame(static_cast<float>(now - last));
        last = now;
        h.scene->pointLights->update(h.scene->lights, h.scene->shaders, h.scene->camera->position,
                                     view.projection * view.view, 1000.0f);
        h.scene->sceneCounter++;
        profiler.begin("Point light shadows");
        h.scene->drawPointShadows();
        profiler.end();
        profiler.endFrame();
        // Waits until the drawing is done. Without it an iteration could end with commands still
        // queued, and its time would cover little more than issuing them.
        glFinish();
    }
    for (auto const& result : profiler.getResults())
        state.counters[result.name] = result.gpuAvg;
    state.counters["faces"] = h.scene->pointLights->facesDrawn;
    char const* threads = std::getenv("LP_NUM_THREADS");
    // getenv returns null when the variable is unset, and a null pointer must not reach the
    // string.
    state.SetLabel(std::string("LP_NUM_THREADS=") + (threads ? threads : "default"));
    // The scene is shared, so the lights and their shadows are switched off again for the
    // benchmarks that follow.
    h.scene->lights.clear();
    h.scene->pointShadowCount = 0;
}
BENCHMARK(BM_PointShadows)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// One probe face at 128 and 512: the sky and the bricks within 150 units, as the frame draws it.
void BM_ProbeFace(benchmark::State& state) {
    test::RenderHarness& h = harness();
    if (!h.valid()) {
        state.SkipWithError("no render context");
        return;
    }
    fillWorld(h);
    render::ReflectionProbes probes(h.scene->shaders);
    probes.setQuality(state.range(0) == 128 ? 1 : 2);
    // Set by hand, because `place` is not called here to choose a position.
    probes.slots[0].probes[1].position = {0, 10, 0};
    h.placeCamera({0, 10, 0}, glm::vec3(0, 0, 1));
    h.scene->drawFrame();
    // startFace receives the shared camera uniforms by reference, so a copy is kept to restore
    // after the loop.
    graphics::CameraUniforms saved = h.scene->shaders->cameraUniforms;
    render::GpuProfiler profiler;
    profiler.setEnabled(true);
    double last = nowMs();
    int face = 0;
    // The first draws into a cube face of a new format make llvmpipe build its code: not timed.
    for (int warm = 0; warm < 6; warm++) {
        probes.slots[0].step = warm;
        bool follows = false;
        probes.startFace(0, h.scene->shaders->cameraUniforms, follows);
        h.scene->shaders->updateCameraUBO();
        h.scene->renderer->drawDistance = 150.0f;
        h.scene->shaders->brick->use();
        h.scene->renderer->render(h.scene->shaders, false);
        h.scene->renderer->drawDistance = 0.0f;
        probes.finishFace(0);
    }
    // Keeps warm-up work still in the queue out of the first timed iteration.
    glFinish();
    for (auto _ : state) {
        double now = nowMs();
        profiler.beginFrame(static_cast<float>(now - last));
        last = now;
        probes.slots[0].step = face;
        // Runs through 0 to 5 and starts over. The 24 iterations fixed below draw each of the six
        // faces four times, so no direction weighs more in the average.
        face = (face + 1) % 6;
        profiler.begin("Reflection probe");
        bool follows = false;
        probes.startFace(0, h.scene->shaders->cameraUniforms, follows);
        // Must come after startFace and before the bricks are drawn, so that the shaders get the
        // face's camera and not the previous one.
        h.scene->shaders->updateCameraUBO();
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        h.scene->renderer->drawDistance = 150.0f;
        h.scene->shaders->brick->use();
        h.scene->renderer->render(h.scene->shaders, false);
        h.scene->renderer->render(h.scene->shaders, true);
        h.scene->renderer->drawDistance = 0.0f;
        probes.finishFace(0);
        profiler.end();
        profiler.endFrame();
        glFinish();
    }
    // Restoring the copy alone would leave the probe's camera in the uniform buffer, so it is
    // uploaded again as well.
    h.scene->shaders->cameraUniforms = saved;
    h.scene->shaders->updateCameraUBO();
    for (auto const& result : profiler.getResults())
        state.counters[result.name] = result.gpuAvg;
}
BENCHMARK(BM_ProbeFace)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(24)->UseRealTime();

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
