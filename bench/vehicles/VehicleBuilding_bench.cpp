// Vehicles on a real server loop: building one from 100, 1,000 and 10,000 body bricks with four
// wheels (shape, body, raycast vehicle), removing 100 bricks from a 10,000-brick vehicle, and
// writing the update records of 200 moving four-wheel vehicles in one tick, which must not
// allocate (a replaced operator new counts allocations), the world's step beside a
// 10,000-brick vehicle, and the server's ticks under a heap of four large vehicles on one spot.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../tests/vehicles/VehiclePartTypes.h"
#include "BenchClock.h"
#include "BenchServer.h"
#include "BrickGrid.h"
#include "CountedAllocations.h"
#include "bricks/BrickHolder.h"
#include "server/ServerProgramData.h"
#include "server/VehicleOperations.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"
#include "vehicles/Vehicle.h"

namespace {

using namespace qvl;

// The server with a wheel and a steering-wheel type.
struct VehicleServer {
    VehicleServer() : server("vehicles", ""), parts(server.loop->data().brickTypes) {}
    ~VehicleServer() { server.loop->data().vehicles->clear(); }

    // A steering wheel facing +z, `bodyBricks` - 1 one-stud bricks in layers of 40 × 40 above
    // it, and four wheels 1 × 2 studs, 5 plates high.
    std::vector<bricks::Brick> list(int bodyBricks) const {
        std::vector<bricks::Brick> out;
        auto add = [&](int x, int y, int z, int width, int height, int length, int part) {
            out.push_back(parts.brick(x, y, z, width, height, length, part));
        };
        add(0, 5, 0, 1, 1, 1, 2);
        for (int index = 1; index < bodyBricks; index++)
            add(index % 40, 6 + index / 1600, (index / 40) % 40, 1, 1, 1, 0);
        for (int x : {-1, 40})
            for (int z : {0, 38})
                add(x, 0, z, 1, 5, 2, 1);
        return out;
    }
    std::shared_ptr<vehicles::Vehicle> build(std::vector<bricks::Brick> const& bricks) {
        std::string message;
        auto vehicle = server::buildVehicle(&server.loop->data(), nullptr, bricks, message, {});
        server.loop->data().vehiclesWithNewBricks.clear();
        return vehicle;
    }
    void destroy(std::shared_ptr<vehicles::Vehicle> vehicle) { server.loop->data().vehicles->destroy(vehicle); }

    bench::BenchServer server;
    vehicles::test::VehiclePartTypes parts;
};

void BM_BuildVehicle(benchmark::State& state) {
    VehicleServer scene;
    auto bricks = scene.list(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto vehicle = scene.build(bricks);
        if (!vehicle) {
            state.SkipWithError("the vehicle was refused");
            break;
        }
        state.PauseTiming();
        scene.destroy(vehicle);
        state.ResumeTiming();
    }
}

void BM_RemoveHundredBricksOfTenThousand(benchmark::State& state) {
    VehicleServer scene;
    auto bricks = scene.list(10'000);
    std::vector<uint16_t> indices;
    for (uint16_t index = 50; index < 10'000; index += 100)
        indices.push_back(index);
    for (auto _ : state) {
        state.PauseTiming();
        auto vehicle = scene.build(bricks);
        state.ResumeTiming();
        vehicle->removeBricks(indices, &scene.server.loop->data().brickTypes);
        state.PauseTiming();
        scene.destroy(vehicle);
        state.ResumeTiming();
    }
}

void BM_UpdateRecordsOfTwoHundredMovingVehicles(benchmark::State& state) {
    VehicleServer scene;
    auto bricks = scene.list(10);
    std::vector<std::shared_ptr<vehicles::Vehicle>> cars;
    for (int index = 0; index < 200; index++) {
        cars.push_back(scene.build(bricks));
        cars.back()->teleport(btVector3(static_cast<float>(index % 20) * 50, 3, static_cast<float>(index / 20) * 50));
    }
    std::vector<unsigned char> buffer(200 * 256);
    size_t before = 0, counted = 0, ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& car : cars)
            car->getBody()->setLinearVelocity(btVector3(0, 0, 10.0f + static_cast<float>(ticks % 7)));
        before = allocations.load();
        state.ResumeTiming();
        unsigned char* out = buffer.data();
        for (auto& car : cars) {
            car->addToUpdatePacket(out);
            out += car->getUpdatePacketBytes();
        }
        benchmark::DoNotOptimize(buffer.data());
        state.PauseTiming();
        counted += allocations.load() - before;
        ticks++;
        state.ResumeTiming();
    }
    state.counters["allocations_per_tick"] = ticks ? static_cast<double>(counted) / static_cast<double>(ticks) : 0;
    for (auto& car : cars)
        scene.destroy(car);
}

// The world's 25 ms step with a 10,000-brick vehicle lying on the ground plane, kept awake: 100 ×
// 100 flat bricks in grid order, the order that grows the deepest compound tree as its children
// go in one by one; each substep's contact search walks that tree, so a change to how the tree is
// built shows here.
void BM_StepWithTenThousandBrickVehicleOnTheGround(benchmark::State& state) {
    VehicleServer scene;
    auto& data = scene.server.loop->data();
    auto vehicle = data.vehicles->create();
    vehicle->bricks = bench::brickGrid(3);
    vehicle->buildServer(data.world, &data.brickTypes, btVector3(0, 1.0f, 0));
    vehicle->getBody()->setLinearVelocity(btVector3(0, 0, 0));
    for (int settle = 0; settle < 40; settle++)
        data.world->step(25.0f);
    for (auto _ : state) {
        vehicle->getBody()->activate(true);
        data.world->step(25.0f);
    }
    data.vehicles->destroy(vehicle);
}

// Four vehicles of 4,333 bricks each (a player's whole share but a little), 40 by 40 studs, one
// dropped onto the other on one spot of a floor of 2 × 2 plates: the server's tick from the drop
// on, paced as the dedicated server paces itself (a tick that took longer than 25 ms steps that
// much further the next time), as the heap lands and settles. Reports the mean tick over all 480
// ticks and over the last 80, the longest, how many of the four are asleep at the end, and how far
// the highest one's middle lies above the lowest one's once the heap has settled.
void BM_HeapOfFourLargeVehiclesOnOneSpot(benchmark::State& state) {
    VehicleServer scene;
    auto& data = scene.server.loop->data();
    for (int x = -8; x < 48; x += 2)
        for (int z = -8; z < 48; z += 2) {
            bricks::Brick plate;
            plate.x = x;
            plate.z = z;
            plate.width = plate.length = 2;
            plate.height = 1;
            data.bricks->add(plate);
        }
    auto bricks = scene.list(4'333);
    constexpr int ticks = 480, lastTicks = 80;
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::shared_ptr<vehicles::Vehicle>> heap;
        for (int index = 0; index < 4; index++) {
            heap.push_back(scene.build(bricks));
            btVector3 at = heap.back()->getBody()->getWorldTransform().getOrigin();
            heap.back()->teleport(at + btVector3(0, 4.0f * static_cast<float>(index), 0));
        }
        times.clear();
        state.ResumeTiming();
        double elapsed = 25.0;
        for (int tick = 0; tick < ticks; tick++) {
            double started = bench::threadCpuMs();
            scene.server.loop->run(static_cast<float>(elapsed), scene.server.arguments, scene.server.settings);
            times.push_back(bench::threadCpuMs() - started);
            elapsed = std::max(25.0, times.back());
        }
        state.PauseTiming();
        int asleep = 0;
        float lowest = 1e9f, highest = -1e9f;
        for (auto const& vehicle : heap) {
            asleep += vehicle->getBody() && vehicle->getBody()->getActivationState() == ISLAND_SLEEPING;
            float const height = vehicle->getBody() ? vehicle->getBody()->getWorldTransform().getOrigin().y() : 0;
            lowest = std::min(lowest, height);
            highest = std::max(highest, height);
        }
        state.counters["asleep_at_end"] = asleep;
        state.counters["heap_height"] = highest - lowest;
        for (auto& vehicle : heap)
            if (data.vehicles->find(vehicle->getID()))
                scene.destroy(vehicle);
        state.ResumeTiming();
    }
    double all = 0, last = 0, longest = 0;
    for (size_t index = 0; index < times.size(); index++) {
        all += times[index];
        if (index + lastTicks >= times.size())
            last += times[index];
        longest = std::max(longest, times[index]);
    }
    state.counters["tick_mean_ms"] = times.empty() ? 0 : all / static_cast<double>(times.size());
    state.counters["last_ticks_mean_ms"] = last / lastTicks;
    state.counters["tick_longest_ms"] = longest;
}

} // namespace

BENCHMARK(BM_HeapOfFourLargeVehiclesOnOneSpot)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuildVehicle)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveHundredBricksOfTenThousand)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_UpdateRecordsOfTwoHundredMovingVehicles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepWithTenThousandBrickVehicleOnTheGround)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
