// One frame of the client's own movement: four player controllers stepped with the forward key
// held, and the prediction of pushed objects among 500 loose dynamics, some of them resting
// against the controlled bodies and each other. The frame must stay under 0.5 ms and allocate
// nothing once the first frame has run, which a replaced operator new counts.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchPaths.h"
#include "CountedAllocations.h"
#include "client/ControllerStep.h"
#include "client/Simulation.h"
#include "core/Logger.h"
#include "render/Camera.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/PlayerController.h"
#include "ui/InputMap.h"

namespace {

using namespace qvl;

constexpr uint32_t controllerCount = 4;
constexpr uint32_t dynamicCount = 500;

void BM_ControllersAndPredictionFrame(benchmark::State& state) {
    std::filesystem::current_path(bench::findGameFolder());
    info = [](std::string const&) {};
    error = [](std::string const&) {};
    auto world = std::make_shared<simulation::PhysicsWorld>();
    {
        auto type = std::make_shared<simulation::DynamicType>();
        type->serverSideLoad(simulation::DynamicType::cubeModelPath, 0, glm::vec3(1.0f));
        client::Simulation sim;
        sim.buildRegistries();
        sim.camera = std::make_shared<render::Camera>(1.0f, 90.0f, 0.5f, 1000.0f);
        // The own bodies stand in a row, each with a prop beside it; the other props lie in rows
        // of touching pairs.
        for (uint32_t id = 0; id < controllerCount; id++) {
            auto body = sim.dynamics->createWithID(id, world, type, btVector3(float(id) * 10, 0.6f, 0),
                                                   btQuaternion(0, 0, 0, 1));
            body->controlledHere = true;
            sim.controlledObjects.push_back(body);
            auto controller = std::make_shared<simulation::PlayerController>();
            controller->target = body;
            sim.playerControllers.push_back(controller);
        }
        for (uint32_t id = controllerCount; id < controllerCount + dynamicCount; id++) {
            uint32_t index = id - controllerCount;
            btVector3 at = index < controllerCount
                               ? btVector3(float(index) * 10 + 0.9f, 0.6f, 0)
                               : btVector3(float(index % 50) * 1.9f, 0.6f, 20 + float(index / 50) * 3);
            sim.dynamics->createWithID(id, world, type, at, btQuaternion(0, 0, 0, 1));
        }
        world->step(20);
        ui::InputMap input;
        std::array<uint8_t, SDL_NUM_SCANCODES> keys{};
        keys[static_cast<size_t>(ui::InputMap::defaultKey(ui::InputCommand::walkForward))] = 1;
        input.setKeyStates(keys.data(), static_cast<int>(keys.size()));
        client::ControllerStep step;
        client::ControllerStep::FrameInput frame;
        frame.mouseLocked = true;
        double now = 100000;
        auto runFrame = [&] {
            step.updateControllers(sim, world.get(), input, frame, 16, simulation::PlayerController::noWater, nullptr,
                                   nullptr, static_cast<uint32_t>(now));
            step.predictLocalCollisions(sim, world.get(), true, now);
            now += 16;
        };
        runFrame();
        size_t before = allocations.load();
        for (auto _ : state)
            runFrame();
        state.counters["allocations per frame"] =
            static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
        size_t predicted = 0;
        for (auto const& dynamic : sim.dynamics->objects)
            predicted += dynamic->localCollisionTimes[0] != 0;
        state.counters["predicted"] = static_cast<double>(predicted);
        sim.playerControllers.clear();
        sim.controlledObjects.clear();
        sim.leave();
    }
}

BENCHMARK(BM_ControllersAndPredictionFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
