// Vehicles on a real server loop: building one from 100, 1,000 and 10,000 body bricks with four
// wheels (shape, body, raycast vehicle), removing 100 bricks from a 10,000-brick vehicle, and
// writing the update records of 200 moving four-wheel vehicles in one tick, which must not
// allocate (a replaced operator new counts allocations), and the world's step beside a
// 10,000-brick vehicle.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchServer.h"
#include "BrickGrid.h"
#include "CountedAllocations.h"
#include "../../tests/vehicles/VehiclePartTypes.h"
#include "network/ObjHolder.h"
#include "server/ServerProgramData.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"
#include "vehicles/Vehicle.h"
#include "vehicles/VehicleOperations.h"

namespace {

using namespace qvl;

// The server with a wheel and a steering-wheel type, its world current.
struct VehicleServer {
    VehicleServer() : server("vehicles", ""), parts(server.loop->data().brickTypes) {
        simulation::SimObject::world = server.loop->data().world;
    }
    ~VehicleServer() {
        server.loop->data().vehicles->clear();
        simulation::SimObject::world.reset();
    }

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
        auto vehicle = vehicles::buildVehicle(nullptr, bricks, message, {});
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
    vehicle->buildServer(&data.brickTypes, btVector3(0, 1.0f, 0));
    vehicle->getBody()->setLinearVelocity(btVector3(0, 0, 0));
    for (int settle = 0; settle < 40; settle++)
        data.world->step(25.0f);
    for (auto _ : state) {
        vehicle->getBody()->activate(true);
        data.world->step(25.0f);
    }
    data.vehicles->destroy(vehicle);
}

} // namespace

BENCHMARK(BM_BuildVehicle)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveHundredBricksOfTenThousand)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_UpdateRecordsOfTwoHundredMovingVehicles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepWithTenThousandBrickVehicleOnTheGround)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
