// Finding a replicated object by id in a registry of 1,000 and 10,000 objects: through the
// registry's index (ObjHolder::find) and, as the yardstick, through a scan of its list. A
// third of the ids looked up no longer exist, as after a stretch of play.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchFixtures.h"

#include "simulation/ObjHolder.h"

namespace {

using Marker = qvl::bench::PlainObject;

using Holder = qvl::simulation::ObjHolder<Marker>;

// A registry that made `count` objects and destroyed every third one, and the ids to look up.
struct Scene {
    explicit Scene(size_t count) : holder(qvl::simulation::SimObjectType::dynamic, nullptr) {
        for (size_t i = 0; i < count + count / 2; i++)
            holder.create();
        // Every third object goes: `count` stay.
        for (uint32_t id = 0; id < holder.nextId; id += 3)
            holder.destroyByID(id);
        std::mt19937 random(7);
        for (int i = 0; i < 4096; i++)
            lookups.push_back(random() % holder.nextId);
    }
    Holder holder;
    std::vector<uint32_t> lookups;
};

std::shared_ptr<Marker> scan(Holder const& holder, uint32_t id) {
    for (auto const& object : holder.objects)
        if (object->getID() == id)
            return object;
    return nullptr;
}

void BM_FindThroughIndex(benchmark::State& state) {
    Scene scene(static_cast<size_t>(state.range(0)));
    size_t next = 0;
    for (auto _ : state) {
        auto found = scene.holder.find(scene.lookups[next++ % scene.lookups.size()]);
        benchmark::DoNotOptimize(found);
    }
    state.counters["objects"] = static_cast<double>(scene.holder.objects.size());
}

void BM_FindThroughScan(benchmark::State& state) {
    Scene scene(static_cast<size_t>(state.range(0)));
    size_t next = 0;
    for (auto _ : state) {
        auto found = scan(scene.holder, scene.lookups[next++ % scene.lookups.size()]);
        benchmark::DoNotOptimize(found);
    }
    state.counters["objects"] = static_cast<double>(scene.holder.objects.size());
}

BENCHMARK(BM_FindThroughIndex)->Arg(1000)->Arg(10000);
BENCHMARK(BM_FindThroughScan)->Arg(1000)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
