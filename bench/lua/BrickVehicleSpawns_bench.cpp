// The once-a-second respawn check of spawn bricks over a store of 100,000 bricks: plain bricks
// (the common world, nothing to do), and every brick a vehicle spawn whose vehicle stands (each
// brick's vehicle looked up by id), or one still waiting for its retry time.
#include <memory>

#include <benchmark/benchmark.h>

#include "bricks/Brick.h"
#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "server/BrickVehicleSpawns.h"
#include "server/ServerProgramData.h"
#include "simulation/ObjHolder.h"
#include "simulation/SimClock.h"
#include "vehicles/Vehicle.h"

namespace {

using namespace qvl;

constexpr int brickCount = 100'000;

enum class Kind { plain, standing, waiting };

// A server state with a store of bricks in rows, no physics world, and a vehicle registry.
struct SpawnWorld {
    explicit SpawnWorld(Kind kind) {
        data.bricks = &store;
        data.vehicles = &vehicles;
        for (int i = 0; i < brickCount; i++) {
            auto brick = std::make_unique<bricks::Brick>();
            brick->id = static_cast<uint32_t>(i);
            brick->x = (i % 300) * 2;
            brick->z = (i / 300) * 2;
            if (kind != Kind::plain) {
                brick->attachments() = std::make_shared<bricks::BrickAttachments>();
                brick->attachments()->vehicleSpawn = "car";
                if (kind == Kind::standing) {
                    auto vehicle = vehicles.create();
                    vehicle->spawnBrickId = i;
                    brick->attachments()->vehicleId = static_cast<int32_t>(vehicle->getID());
                } else {
                    brick->attachments()->respawnTime = 1e18;
                }
            }
            store.insert(std::move(brick));
        }
    }

    server::ServerProgramData data;
    bricks::BrickHolder store{nullptr, nullptr, nullptr};
    simulation::ObjHolder<vehicles::Vehicle> vehicles{simulation::SimObjectType::vehicle, nullptr};
};

void respawnCheck(benchmark::State& state, Kind kind) {
    SpawnWorld world(kind);
    // Nothing may be spawned in the timed loop: the stand-in spawner counts its calls.
    int spawned = 0;
    server::ScopedVehicleSpawner spawner([&](auto const*, auto const&, auto const&, auto const*) {
        spawned++;
        return std::shared_ptr<vehicles::Vehicle>();
    });
    double now = 1e9;
    simulation::ScopedSimulationClock clock([&] { return now; });
    for (auto _ : state) {
        double lastCheck = 0;
        server::respawnBrickVehicles(&world.data, lastCheck);
        benchmark::DoNotOptimize(lastCheck);
    }
    if (spawned != 0)
        state.SkipWithError("a vehicle was spawned");
    state.SetItemsProcessed(state.iterations() * brickCount);
}

void BM_RespawnCheckPlainBricks(benchmark::State& state) { respawnCheck(state, Kind::plain); }
void BM_RespawnCheckStandingVehicles(benchmark::State& state) { respawnCheck(state, Kind::standing); }
void BM_RespawnCheckWaitingSpawns(benchmark::State& state) { respawnCheck(state, Kind::waiting); }
BENCHMARK(BM_RespawnCheckPlainBricks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RespawnCheckStandingVehicles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RespawnCheckWaitingSpawns)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
