// World decals and ropes per frame: decal `update` (prune, rebuild, clip and upload) with
// 256 decals on bricks (the server's default maximum), 4,096 and 65,535, and the rope chains
// of 100 ropes of 50 links stepped with 16 ms frames. Allocations per frame are counted once
// warmed up. Decals upload through OpenGL: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>

#include "CountedAllocations.h"
#include "bricks/BrickHolder.h"
#include "render/RopeRenderer.h"
#include "render/WorldDecals.h"
#include "simulation/Rope.h"
#include "support/RenderHarness.h"

namespace {

using namespace qvl;

// Decals on the tops and sides of random bricks, of four types with a flat material each.
void DecalUpdate(benchmark::State& state) {
    int count = static_cast<int>(state.range(0));
    test::RenderHarness::Options options;
    options.scene.loadCatalogue = false;
    test::RenderHarness harness(options);
    if (!harness.valid()) {
        state.SkipWithError("no render context (run under xvfb-run)");
        return;
    }
    test::writeFile("flat.txt", "albedo\t0.8 0.7 0.6\nroughness\t0.9\n");
    render::WorldDecals decals;
    for (uint16_t type = 0; type < 4; type++)
        decals.setType(type, "Flat" + std::to_string(type), "flat.txt", harness.scene->textures);
    harness.scene->holder->setRenderer(nullptr);
    std::mt19937 random(34);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    glm::vec3 const normals[3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}};
    for (int i = 0; i < count; i++) {
        bricks::Brick* brick = harness.addBrick(pick(0, 2000), pick(0, 60), pick(0, 2000), pick(1, 8), pick(1, 8),
                                                pick(1, 9), {200, 100, 50, 255}, 0, pick(0, 3));
        environment::WorldDecal decal;
        decal.type = static_cast<uint16_t>(i % 4);
        glm::vec3 centre = brick->center();
        decal.normal = normals[i % 3];
        decal.position = centre + decal.normal * 0.5f;
        decal.size = static_cast<float>(pick(1, 6));
        decal.roll = static_cast<float>(pick(0, 628)) / 100.0f;
        decal.brick = static_cast<int32_t>(brick->id);
        decals.append(decal);
    }
    bricks::BrickHolder const* holder = harness.scene->holder.get();
    decals.update(holder); // warm: buffers made, lists grown
    size_t before = allocations.load();
    double least = 1e30;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        decals.update(holder);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        least = std::min(least, ms);
    }
    state.counters["least_ms"] = least;
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
    int drawn = 0;
    for (auto const& draw : decals.typeDraws)
        drawn += draw.count;
    state.counters["vertices"] = drawn;
}
BENCHMARK(DecalUpdate)->Arg(256)->Arg(4096)->Arg(65535)->Unit(benchmark::kMillisecond);

// 100 slack ropes of 50 links between points, some through bends, stepped like a 60 Hz frame.
void RopeSimulate(benchmark::State& state) {
    std::vector<std::unique_ptr<simulation::Rope>> ropes;
    for (int i = 0; i < 100; i++) {
        auto rope = std::make_unique<simulation::Rope>(nullptr);
        float x = static_cast<float>(i) * 3.0f;
        rope->tieToPoint(0, {x, 20, 0});
        rope->tieToPoint(1, {x + 20, 18, 5});
        if (i % 4 == 0)
            rope->setBends({{x + 10, 22, 2}});
        rope->setLength(40);
        rope->setLinks(50);
        ropes.push_back(std::move(rope));
    }
    // Settle past the first frames, then time one 16 ms frame of every rope per iteration.
    for (int frame = 0; frame < 30; frame++)
        for (auto& rope : ropes)
            render::RopeRenderer::simulate(*rope, 16.0f);
    size_t before = allocations.load();
    double least = 1e30;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (auto& rope : ropes)
            render::RopeRenderer::simulate(*rope, 16.0f);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        least = std::min(least, ms);
    }
    state.counters["least_ms"] = least;
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
    benchmark::DoNotOptimize(ropes.front()->points.data());
}
BENCHMARK(RopeSimulate)->Unit(benchmark::kMillisecond);

// The worst frame: a 250 ms stall, four steps for every rope.
void RopeSimulateStall(benchmark::State& state) {
    std::vector<std::unique_ptr<simulation::Rope>> ropes;
    for (int i = 0; i < 100; i++) {
        auto rope = std::make_unique<simulation::Rope>(nullptr);
        rope->tieToPoint(0, {static_cast<float>(i), 20, 0});
        rope->tieToPoint(1, {static_cast<float>(i) + 20, 18, 5});
        rope->setLength(40);
        rope->setLinks(50);
        render::RopeRenderer::simulate(*rope, 16.0f);
        ropes.push_back(std::move(rope));
    }
    for (auto _ : state)
        for (auto& rope : ropes)
            render::RopeRenderer::simulate(*rope, 250.0f);
}
BENCHMARK(RopeSimulateStall)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
