#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/PlayerController.h"
#include "simulation/SimClock.h"
#include "support/TestSupport.h"

namespace qvl::simulation::test {

// A fixed block in the world (a ledge, a ceiling), removed from it again on destruction.
class Block {
public:
    Block(PhysicsWorld& world, btVector3 const& centre, btVector3 const& half)
        : world(world), shape(half), body(0.0f, nullptr, &shape) {
        body.setWorldTransform(btTransform(btQuaternion(0, 0, 0, 1), centre));
        world.dynamicsWorld->addRigidBody(&body);
    }
    ~Block() { world.dynamicsWorld->removeRigidBody(&body); }
    Block(Block const&) = delete;
    Block& operator=(Block const&) = delete;

private:
    PhysicsWorld& world;
    btBoxShape shape;
    btRigidBody body;
};

// A headless world with the ground plane at y = 0, stepped in fixed ticks by a clock the test
// moves, and player bodies: a box 1 wide, 2 high and 1 deep (the game's cube model, scaled).
class MovementFixture : public ::testing::Test {
protected:
    static constexpr float tickMs = 25.0f;

    MovementFixture() : cwd(qvl::test::sourceDir() / "game"), clock([this] { return now; }) {
        type->serverSideLoad(DynamicType::cubeModelPath, 0, glm::vec3(1.0f, 2.0f, 1.0f));
    }
    ~MovementFixture() override {
        blocks.clear();
        dynamics.reset();
    }

    // A body standing on the ground at (x, z), settled by a few steps.
    std::shared_ptr<Dynamic> makeBody(float x = 0, float z = 0) {
        auto body = dynamics->create(world, type, btVector3(x, 1.0f, z), btQuaternion(0, 0, 0, 1));
        for (int step = 0; step < 8; step++)
            world->step(tickMs);
        return body;
    }
    void addBlock(btVector3 const& centre, btVector3 const& half) {
        blocks.push_back(std::make_unique<Block>(*world, centre, half));
    }
    // The lowest point of the body's collision box.
    static float lowest(Dynamic const& body) {
        btTransform const& transform = body.getBody()->getWorldTransform();
        btVector3 half = body.type->collisionBox->getHalfExtentsWithMargin();
        btMatrix3x3 const& basis = transform.getBasis();
        float reach =
            std::fabs(basis[1][0]) * half.x() + std::fabs(basis[1][1]) * half.y() + std::fabs(basis[1][2]) * half.z();
        return (transform * body.type->collisionShape->getChildTransform(0).getOrigin()).y() - reach;
    }
    // One fixed tick: the controller's step, then the world's.
    void tick(PlayerController& controller, MovementKeys const& keys, glm::vec3 look = {0, 0, 1}, float ms = tickMs) {
        controller.control(*world, ms, look, glm::vec3(0.0f), keys, PlayerController::noWater);
        world->step(ms);
        now += ms;
    }

    double now = 1000000.0;
    qvl::test::ScopedCurrentPath cwd;
    ScopedSimulationClock clock;
    std::shared_ptr<PhysicsWorld> world = std::make_shared<PhysicsWorld>();
    std::shared_ptr<DynamicType> type = std::make_shared<DynamicType>();
    std::unique_ptr<simulation::ObjHolder<Dynamic>> dynamics =
        std::make_unique<simulation::ObjHolder<Dynamic>>(SimObjectType::dynamic, nullptr);
    std::vector<std::unique_ptr<Block>> blocks;
};

} // namespace qvl::simulation::test
