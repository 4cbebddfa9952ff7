// The substep passes of flying and floating vehicles on a real server loop in process (headless,
// the ground plane, the water on at level 5 with waves): 20 model vehicles flying 40 studs up and
// 20 floating and rowing on the water, with drivers' keys held, through the physics world's
// substep hook (the projectile sweep, which has nothing to sweep, then flyVehicles and
// floatVehicles) for one 1/60 s substep, with the allocations per substep. A second benchmark
// times radiusImpulse of strength 10,000 at the middle of a destructable 10,000-brick vehicle:
// its breaks, the broken bricks' children leaving its compound, the body's new mass and the
// packet 38 (no players: it is made, not sent).
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchServer.h"
#include "BrickGrid.h"
#include "CountedAllocations.h"
#include "lua/RadiusImpulseLua.h"
#include "server/ServerProgramData.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/Vehicle.h"

namespace {

using namespace qvl;

std::string const flyingAndFloating = R"(
setWaterLevel(5)
setWind(0.5, 30)
box = newDynamicType("box", "Assets/cube/cube.txt", 2, 1, 4)
for i = 0, 19 do
  local plane = spawnModelVehicle({model = box, position = {i * 30, 40, 0}, flight = {thrust = 50},
                                   wheels = {{position = {0, -1, 0}}}})
  plane:setVelocity(0, 0, -60)
  local boat = spawnModelVehicle({model = box, position = {i * 30, 5, 200}, buoyancy = 2, rowing = {}})
  boat:setVelocity(0, 0, -3)
end
)";

void BM_FlyAndFloatSubstep(benchmark::State& state) {
    bench::BenchServer server("VehicleFlight", flyingAndFloating);
    auto& data = server.loop->data();
    for (auto const& vehicle : data.vehicles->objects) {
        vehicle->driven = true;
        vehicle->driverInput.forward = 1;
        vehicle->driverInput.left = 1;
    }
    std::function<void(float)> const& hook = data.world->beforeSubstep;
    runCountingAllocations(state, [&] { hook(1.0f / 60.0f); });
    state.counters["vehicles"] = static_cast<double>(data.vehicles->objects.size());
}
BENCHMARK(BM_FlyAndFloatSubstep)->Unit(benchmark::kMicrosecond);

// The blast's server: nothing but the default world.
std::string const empty = "-- nothing\n";

void BM_RadiusImpulseOnTenThousandBricks(benchmark::State& state) {
    bench::BenchServer server("RadiusImpulse", empty);
    auto& data = server.loop->data();
    for (auto _ : state) {
        state.PauseTiming();
        data.vehicles->clear();
        auto vehicle = data.vehicles->create();
        // Bricks of 2 × 2 studs, ten plates high (a volume of 16): the blast breaks those within
        // 25 studs, about 500, and takes their children out of the compound.
        vehicle->bricks = bench::brickGrid(10);
        vehicle->destructable = true;
        vehicle->buildServer(data.world, &data.brickTypes, btVector3(0, 20, 0));
        state.ResumeTiming();
        auto result = lua::applyRadiusImpulse(&data, glm::vec3(0, 22, 0), 10000);
        benchmark::DoNotOptimize(result);
        state.counters["broken"] = static_cast<double>(result.broken);
    }
}
BENCHMARK(BM_RadiusImpulseOnTenThousandBricks)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
