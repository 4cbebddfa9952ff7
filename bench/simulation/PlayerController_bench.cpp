// One player controller step, the work the server does for every player and bot body every
// tick (and the client for its own body every frame): walking on open ground (the ground and
// obstacle sweeps of stepping up), pressed against a wall too high to climb (all five sweeps,
// the most a step costs), and lying under a ceiling with a jump pressed (the jump's sweep and the
// standing-room ray). The bodies stand in a world of 2,000 static blocks.
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include "BenchClock.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/PlayerController.h"
#include "simulation/SimObject.h"

namespace {

using namespace qvl::simulation;

constexpr float tickMs = 25.0f;
constexpr int bodyCount = 32;

// A body type without a model file: a box 1 wide, 2 high and 1 deep.
std::shared_ptr<DynamicType> boxType() {
    auto type = std::make_shared<DynamicType>();
    type->collisionShape = std::make_shared<BoxCompoundShape>(btVector3(0.5f, 1.0f, 0.5f), btVector3(0, 0, 0));
    type->collisionBox = type->collisionShape->getBox();
    btScalar masses[1] = {type->mass};
    btTransform principal;
    type->collisionShape->calculatePrincipalAxisTransform(masses, principal, type->localInertia);
    type->loaded = true;
    return type;
}

// The world with its static blocks and one row of bodies, each with its own controller.
class Scene {
public:
    enum class Layout { open, wall, ceiling };

    explicit Scene(Layout layout) {
        // Blocks scattered away from the row, as a build around the players.
        for (int i = 0; i < 2000; i++)
            addBlock(btVector3(float(i % 50) * 4.0f - 100.0f, 0.5f, float(i / 50) * 4.0f + 40.0f),
                     btVector3(1, 0.5f, 1));
        if (layout == Layout::wall)
            addBlock(btVector3(0, 0.85f, 0.5f + 0.05f + 1.0f), btVector3(bodyCount * 3.0f, 0.85f, 1.0f));
        if (layout == Layout::ceiling)
            addBlock(btVector3(0, 1.3f + 0.5f, 0), btVector3(bodyCount * 3.0f, 0.5f, 3.0f));
        auto type = boxType();
        for (int i = 0; i < bodyCount; i++) {
            float x = (float(i) - bodyCount / 2.0f) * 3.0f;
            btQuaternion rotation =
                layout == Layout::ceiling ? btQuaternion(btVector3(1, 0, 0), -1.5707963f) : btQuaternion(0, 0, 0, 1);
            auto body =
                dynamics.create(world, type, btVector3(x, layout == Layout::ceiling ? 0.5f : 1.0f, 0), rotation);
            body->getBody()->setActivationState(DISABLE_DEACTIVATION);
            PlayerController controller;
            controller.target = body;
            controller.onServer = true;
            if (layout == Layout::ceiling)
                controller.crawlBlend = 1.0f;
            controllers.push_back(controller);
            bodies.push_back(body);
        }
        for (int step = 0; step < 8; step++)
            world->step(tickMs);
    }
    ~Scene() {
        for (auto& body : bodies)
            dynamics.destroy(body);
        for (auto& block : blocks)
            world->dynamicsWorld->removeRigidBody(block.get());
    }

    std::shared_ptr<PhysicsWorld> world = std::make_shared<PhysicsWorld>();
    std::vector<PlayerController> controllers;

private:
    void addBlock(btVector3 const& centre, btVector3 const& half) {
        shapes.push_back(std::make_unique<btBoxShape>(half));
        btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, shapes.back().get(), btVector3(0, 0, 0));
        info.m_startWorldTransform = btTransform(btQuaternion::getIdentity(), centre);
        blocks.push_back(std::make_unique<btRigidBody>(info));
        world->dynamicsWorld->addRigidBody(blocks.back().get());
    }

    qvl::simulation::ObjHolder<Dynamic> dynamics{SimObjectType::dynamic, nullptr};
    std::vector<std::shared_ptr<Dynamic>> bodies;
    std::vector<std::unique_ptr<btBoxShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> blocks;
};

// Steps every controller once per iteration, timed by hand so that the bodies' physics between
// rounds stays out of the figure; the look turns slowly, so walkers walk circles in the open.
// "per_step" is the time of one controller step.
void runSteps(benchmark::State& state, Scene::Layout layout, qvl::simulation::MovementKeys keys) {
    Scene scene(layout);
    float turn = 0;
    for (auto _ : state) {
        glm::vec3 look(std::sin(turn), 0.0f, std::cos(turn));
        double start = qvl::bench::nowMs();
        for (PlayerController& controller : scene.controllers)
            benchmark::DoNotOptimize(
                controller.control(*scene.world, tickMs, look, glm::vec3(0, 3, 0), keys, PlayerController::noWater));
        state.SetIterationTime((qvl::bench::nowMs() - start) / 1000.0);
        scene.world->step(tickMs);
        turn += layout == Scene::Layout::open ? 0.05f : 0.0f;
    }
    state.counters["per_step"] = benchmark::Counter(double(bodyCount), benchmark::Counter::kIsIterationInvariantRate |
                                                                           benchmark::Counter::kInvert);
}

void BM_StepWalkingInTheOpen(benchmark::State& state) {
    qvl::simulation::MovementKeys keys;
    keys.forward = true;
    runSteps(state, Scene::Layout::open, keys);
}
BENCHMARK(BM_StepWalkingInTheOpen)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_StepWalkingIntoAWall(benchmark::State& state) {
    qvl::simulation::MovementKeys keys;
    keys.forward = true;
    runSteps(state, Scene::Layout::wall, keys);
}
BENCHMARK(BM_StepWalkingIntoAWall)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_StepLyingUnderACeilingWithJump(benchmark::State& state) {
    qvl::simulation::MovementKeys keys;
    keys.jumpPressed = keys.jumpHeld = true;
    runSteps(state, Scene::Layout::ceiling, keys);
}
BENCHMARK(BM_StepLyingUnderACeilingWithJump)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
