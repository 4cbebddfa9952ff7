// One frame of what the client places on its copy of the world: held items, 50 carried lights,
// name tags, particles, water ripples and vehicle occupants, over 500 dynamics (100 held items,
// 200 with name tags, 50 of them aiming emitters) and 20 vehicles in the water. The frame must
// stay under 1 ms and allocate nothing once the first frames have run, which a replaced operator
// new counts. The client runs in process: run it under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>

#include "ClientTypes.h"
#include "CountedAllocations.h"
#include "client/LoopClient.h"
#include "core/Logger.h"
#include "render/Camera.h"
#include "render/ParticleSystem.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/Emitter.h"
#include "simulation/EmitterTypeData.h"
#include "simulation/Item.h"
#include "simulation/Light.h"
#include "simulation/ParticleTypeData.h"
#include "simulation/PhysicsWorld.h"
#include "support/InProcessClient.h"
#include "ui/UserInterface.h"
#include "vehicles/Vehicle.h"

namespace {

using namespace qvl;

constexpr uint32_t bodyCount = 400;   // players and props; every other one has a name tag
constexpr uint32_t itemCount = 100;   // held by the first 100 bodies
constexpr uint32_t lightCount = 50;   // carried by bodies 0..49
constexpr uint32_t aimingCount = 50;  // emitters on bodies 0..49 aiming with them
constexpr uint32_t vehicleCount = 20; // floating, each with a driver

void BM_FrameObjects(benchmark::State& state) {
    test::InProcessClient game;
    if (!game.started()) {
        state.SkipWithError("the client did not start (no display?)");
        return;
    }
    info = [](std::string const&) {};
    client::LoopClient& loop = game.client();
    client::ClientProgramData& data = game.programData();
    client::Simulation& world = game.world();
    data.physicsWorld = std::make_shared<simulation::PhysicsWorld>();
    world.buildRegistries();
    world.camera = std::make_shared<render::Camera>(1.0f, 90.0f, 0.5f, 1000.0f);
    // Behind the field of bodies, looking over it, so every name tag is projected and ray-tested.
    glm::vec3 eye(100, 30, 230);
    world.camera->setPosition(eye);
    world.camera->direction = {0, -0.2f, -1};
    world.camera->view = glm::lookAt(eye, eye + world.camera->direction, glm::vec3(0, 1, 0));
    world.camera->projection = glm::perspective(glm::radians(90.0f), 16.0f / 9.0f, 0.5f, 1000.0f);
    world.camera->firstPerson = false;
    world.waterEnabled = true;
    world.waterLevel = 0;
    world.windStrength = 0.5f;
    auto player = bench::clientDynamicType("Assets/vazovevuv/vazovevuv.txt", glm::vec3(0.02f), 0);
    auto prop = bench::clientDynamicType(simulation::DynamicType::cubeModelPath, glm::vec3(1.0f), 1);
    auto tool = bench::clientDynamicType(simulation::DynamicType::cubeModelPath, glm::vec3(0.2f), 2);

    simulation::ParticleTypeData particle;
    particle.lifetimeMS = 500;
    data.particleSystem->setParticleType(0, particle);
    simulation::EmitterTypeData emitterType;
    emitterType.particles = {0};
    emitterType.ejectionPeriodMS = 50;
    data.particleSystem->setEmitterType(0, emitterType);

    std::vector<std::unique_ptr<btBoxShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<std::shared_ptr<simulation::Light>> lights;
    {
        for (uint32_t id = 0; id < bodyCount; id++) {
            glm::vec3 at(float(id % 20) * 10, id % 3 == 0 ? -0.5f : 2.0f, float(id / 20) * 10);
            auto body = world.dynamics->createWithID(id, data.physicsWorld, id < 200 ? player : prop,
                                                     simulation::toBullet(at), btQuaternion(0, 0, 0, 1));
            body->setDrawnTransform(at, glm::quat(1, 0, 0, 0));
            body->setVelocity(btVector3(3, 0, 0));
            if (id % 2 == 0)
                body->setNameTag("Player " + std::to_string(id), glm::vec3(1.0f));
        }
        for (uint32_t index = 0; index < itemCount; index++) {
            auto item = world.dynamics->createDerivedWithID<simulation::Item>(
                bodyCount + index, data.physicsWorld, tool, btVector3(0, 0, 0), btQuaternion(0, 0, 0, 1));
            item->heldReceived = true;
            item->equippedReceived = true;
            item->holderIdReceived = static_cast<int>(index);
            item->removeFromWorld();
        }
        for (uint32_t index = 0; index < lightCount; index++) {
            lights.push_back(std::make_shared<simulation::Light>(glm::vec3(0.0f), glm::vec3(1.0f), 5, 0, 2));
            lights.back()->holderId = static_cast<int32_t>(index);
        }
        for (uint32_t index = 0; index < aimingCount; index++) {
            auto emitter = world.emitters->createWithID(index, static_cast<unsigned short>(0), glm::vec3(0.0f));
            emitter->attachKind = simulation::Emitter::attachDynamic;
            emitter->attachedId = static_cast<int32_t>(index);
            emitter->aimDynamicId = static_cast<int32_t>(index);
            emitter->aimRange = 30;
        }
        for (uint32_t index = 0; index < vehicleCount; index++) {
            auto vehicle = world.vehicles->createWithID(index);
            shapes.push_back(std::make_unique<btBoxShape>(btVector3(2, 1, 4)));
            bodies.push_back(std::make_unique<btRigidBody>(1.0f, nullptr, shapes.back().get()));
            glm::vec3 at(float(index) * 12, 0.2f, -30);
            bodies.back()->setWorldTransform(btTransform(btQuaternion(0, 0, 0, 1), simulation::toBullet(at)));
            bodies.back()->setLinearVelocity(btVector3(10, 0, 0));
            vehicle->body = bodies.back().get();
            vehicle->drawnPosition = at;
            vehicle->hasDrawnTransform = true;
            vehicle->modelTypeId = 0;
            vehicle->driverId = static_cast<int32_t>(200 + index); // props are never players, but sit all the same
            vehicle->seatPosition = {0, 1, 0};
        }

        auto runFrame = [&] {
            loop.placeVehicleDrivers(16);
            loop.makeWaterRipples(16);
            loop.updateParticles();
            loop.placeHeldItems(16, nullptr);
            for (auto const& light : lights) {
                glm::vec3 position(0.0f), direction(0, -1, 0);
                loop.placeHeldLight(*light, position, direction);
            }
            loop.updateNameTags();
        };
        // The first frames grow every list to its working size: particles live 500 ms of the
        // particle clock, so the warm-up runs for more than twice that.
        double warmUpEnd = render::ParticleSystem::getNowMS() + 1500;
        while (render::ParticleSystem::getNowMS() < warmUpEnd)
            runFrame();
        size_t before = allocations.load();
        for (auto _ : state)
            runFrame();
        state.counters["allocations per frame"] =
            static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
        state.counters["particles"] = static_cast<double>(data.particleSystem->liveCount);
        state.counters["rings"] = static_cast<double>(data.waterRipples.ripples.size());
        state.counters["name tags"] = static_cast<double>(data.userInterface->nameTags.size());
    }
    world.leave();
    bodies.clear();
    shapes.clear();
    data.physicsWorld.reset();
}

BENCHMARK(BM_FrameObjects)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
