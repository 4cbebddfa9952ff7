// Particles and weather: the particle system's update (cull, sort, upload) at the particle counts
// the client allows, emitters bursting their 512 particles a call, and the GPU time of rain,
// splashes and snow at each quality under the rendering tests' harness (llvmpipe under Xvfb).
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include "BenchClock.h"
#include "CountedAllocations.h"
#include "render/GpuProfiler.h"
#include "render/ParticleSystem.h"
#include "render/Rain.h"
#include "support/RenderHarness.h"

namespace {

using namespace qvl;

using bench::nowMs;

test::RenderHarness& harness() {
    static std::unique_ptr<test::RenderHarness> made = [] {
        test::RenderHarness::Options options;
        options.scene.width = 640;
        options.scene.height = 360;
        return std::make_unique<test::RenderHarness>(options);
    }();
    return *made;
}

// update with `count` live particles of one type spread over 200 units around the camera,
// sorted back to front or not (argument 1), uploading into the instance buffer.
void BM_ParticleUpdate(benchmark::State& state) {
    test::RenderHarness& h = harness();
    if (!h.valid()) {
        state.SkipWithError("no render context");
        return;
    }
    auto count = static_cast<size_t>(state.range(0));
    render::ParticleSystem system(h.scene->textures, 1u);
    simulation::ParticleTypeData type;
    type.lifetimeMS = 60000.0f;
    type.gravity = glm::vec3(0.0f, -2.0f, 0.0f);
    type.drag = glm::vec3(0.5f);
    type.needsSorting = state.range(1) != 0;
    system.setParticleType(0, type);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> spread(-100.0f, 100.0f);
    for (size_t i = 0; i < count; i++) {
        render::ParticleSystem::Particle particle;
        particle.position = glm::vec3(spread(random), spread(random) * 0.2f, spread(random));
        particle.velocity = glm::vec3(spread(random), spread(random), spread(random)) * 0.05f;
        particle.birthMS = 0.0;
        particle.lifetimeMS = 60000.0f;
        system.particleTypes[0].particles.push_back(particle);
    }
    double now = 1.0;
    for (int i = 0; i < 3; i++)
        system.update(now += 16.0, glm::vec3(0.0f), 1000.0f);
    glFinish();
    size_t before = allocations.load();
    for (auto _ : state) {
        system.update(now += 16.0, glm::vec3(0.0f), 1000.0f);
        glFinish();
    }
    state.counters["allocations"] = static_cast<double>(allocations.load() - before);
    state.counters["drawn"] = system.drawnCount;
    state.SetLabel(type.needsSorting ? "sorted" : "unsorted");
}
BENCHMARK(BM_ParticleUpdate)->Args({20000, 1})->Args({100000, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 emitters each emitting its 512-particle limit in one call (no drawing).
void BM_EmitterBurst(benchmark::State& state) {
    render::ParticleSystem system(nullptr, 1u);
    system.setMaxParticles(100000000);
    simulation::ParticleTypeData particle;
    particle.lifetimeMS = 60000.0f;
    system.setParticleType(0, particle);
    simulation::EmitterTypeData emitter;
    emitter.particles = {0};
    emitter.ejectionPeriodMS = 1.0f;
    system.setEmitterType(0, emitter);
    std::vector<simulation::EmitterClock> clocks(100);
    glm::quat const identity(1.0f, 0.0f, 0.0f, 0.0f);
    double now = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        system.particleTypes[0].particles.clear();
        system.particleTypes[0].particles.reserve(51200);
        system.liveCount = 0;
        state.ResumeTiming();
        now += 1000.0;
        for (size_t i = 0; i < clocks.size(); i++)
            system.emit(clocks[i], 0, glm::vec3(static_cast<float>(i), 0.0f, 0.0f), identity, glm::vec3(0.0f), now,
                        glm::vec4(1.0f), nullptr, 1.0f);
    }
    state.counters["particles"] = static_cast<double>(system.particleTypes[0].particles.size());
}
BENCHMARK(BM_EmitterBurst)->Unit(benchmark::kMillisecond);

// Full frames of the harness with rain (argument 1 = 0) or snow (1) of 1 at a quality, the
// profiler's zones "Rain map" and "Rain and snow" reported as counters (GPU ms).
void BM_WeatherFrame(benchmark::State& state) {
    test::RenderHarness& h = harness();
    if (!h.valid()) {
        state.SkipWithError("no render context");
        return;
    }
    int quality = static_cast<int>(state.range(0));
    bool snow = state.range(1) != 0;
    h.scene->weather = std::make_unique<render::Rain>(3u);
    render::Rain& weather = *h.scene->weather;
    weather.setQuality(quality, h.scene->textures);
    weather.rain = snow ? 0.0f : 1.0f;
    weather.snow = snow ? 1.0f : 0.0f;
    h.placeCamera({0, 4, 0}, glm::normalize(glm::vec3(0, -0.1f, -1)));
    render::GpuProfiler profiler;
    profiler.setEnabled(true);
    h.scene->profiler = &profiler;
    for (int i = 0; i < 3; i++) {
        weather.update(16.0f, weather.rain, weather.snow, h.scene->camera->position);
        weather.mapDirty = true; // time the map's redraw in every frame
        h.scene->drawFrame();
    }
    glFinish();
    double last = nowMs();
    for (auto _ : state) {
        double now = nowMs();
        profiler.beginFrame(static_cast<float>(now - last));
        last = now;
        weather.update(16.0f, weather.rain, weather.snow, h.scene->camera->position);
        weather.mapDirty = true;
        h.scene->drawFrame();
        profiler.endFrame();
        glFinish();
    }
    h.scene->profiler = nullptr;
    for (auto const& result : profiler.getResults())
        state.counters[result.name] = result.gpuAvg;
    h.scene->weather.reset();
    char const* threads = std::getenv("LP_NUM_THREADS");
    state.SetLabel(std::string(snow ? "snow" : "rain and splashes") + ", quality " + std::to_string(quality) +
                   ", LP_NUM_THREADS=" + (threads ? threads : "default"));
}
BENCHMARK(BM_WeatherFrame)
    ->ArgsProduct({{1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
