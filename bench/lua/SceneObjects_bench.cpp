// The tick's upkeep of lights, emitters and ropes on a real server loop: 10,000 lights (half of
// them fastened to dynamics), 10,000 emitters (half on dynamics, a quarter on bricks, every
// type with a lifetime that is not yet over) and 1,000 ropes between pairs of 2,000 dynamics.
// Nothing is removed in the timed loop: it measures the walk that every tick makes.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchServer.h"
#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "lua/ScriptHost.h"
#include "network/Server.h"
#include "server/LoopServer.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "simulation/Rope.h"

namespace {

using namespace qvl;

char const* const sceneScript = R"(
cube = newDynamicType('cube', 'Assets/cube/cube.txt', 1, 1, 1)
addParticleType('spark', {texture = 'spark.png'})
addEmitterType('sparks', {particles = 'spark', lifetimeMS = 86400000})
ds = {}
for i = 1, 2000 do ds[i] = createDynamic(cube, (i % 50) * 4, 2, (i // 50) * 4) end
for i = 1, 10000 do
  local l = createLight(i % 100, 5, i // 100, 1, 1, 1, 10, 0, 0)
  if i % 2 == 0 then l:attachToDynamic(ds[i % 2000 + 1], 0, 1, 0) end
end
for i = 1, 1000 do createRope(ds[2 * i - 1], ds[2 * i], 6) end
)";

struct Scene {
    Scene() {
        // Emitters: half on dynamics, a quarter on bricks, a quarter free.
        auto& data = loop->data();
        for (int i = 0; i < 2500; i++) {
            bricks::Brick brick;
            brick.x = (i % 50) * 2;
            brick.y = 0;
            brick.z = 300 + (i / 50) * 2;
            bricks.push_back(data.bricks->add(brick));
        }
        loop->scripts()->runString("for i = 1, 10000 do local e = addEmitter('sparks', i % 100, 3, i // 100) "
                                   "if i % 2 == 0 then e:attachToDynamic(ds[i % 2000 + 1]) end end");
        for (int i = 0; i < 2500; i++)
            if (bricks[static_cast<size_t>(i)])
                data.emitters->objects[static_cast<size_t>(4 * i)]->attachToBrick(
                    bricks[static_cast<size_t>(i)]->id, bricks[static_cast<size_t>(i)]->center());
        loop->updateRopes();
    }

    bench::BenchServer host{"scene", sceneScript, {{"spark.png", "png"}}};
    std::unique_ptr<server::LoopServer>& loop = host.loop;
    std::vector<bricks::Brick*> bricks;
};

Scene& scene() {
    static Scene made;
    return made;
}

void counts(benchmark::State& state) {
    auto& data = scene().loop->data();
    state.counters["lights"] = static_cast<double>(data.lights->objects.size());
    state.counters["emitters"] = static_cast<double>(data.emitters->objects.size());
    state.counters["ropes"] = static_cast<double>(data.ropes->objects.size());
}

void BM_UpdateLights(benchmark::State& state) {
    auto& loop = *scene().loop;
    for (auto _ : state)
        loop.updateLights();
    counts(state);
}
BENCHMARK(BM_UpdateLights)->Unit(benchmark::kMicrosecond);

void BM_UpdateEmitters(benchmark::State& state) {
    auto& loop = *scene().loop;
    for (auto _ : state)
        loop.updateEmitters();
    counts(state);
}
BENCHMARK(BM_UpdateEmitters)->Unit(benchmark::kMicrosecond);

void BM_UpdateRopes(benchmark::State& state) {
    auto& loop = *scene().loop;
    for (auto _ : state)
        loop.updateRopes();
    counts(state);
}
BENCHMARK(BM_UpdateRopes)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
