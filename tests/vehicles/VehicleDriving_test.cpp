// A car on the server's headless physics world with its ground plane: resting on its wheels (on
// the plane and on bricks), the three wheel commands, the wheel rays, turning it upright, and the
// world its raycast vehicle leaves.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "ParkedCar.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "simulation/BulletGlm.h"
#include "simulation/CompoundCompoundCollision.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/Vehicle.h"
#include "vehicles/VehicleRaycaster.h"

namespace qvl::vehicles {
namespace {

// Bullet lists a world's actions (its raycast vehicles) nowhere public, but a debug draw pass in
// normals mode draws only them: a raycast vehicle draws two lines a wheel, the bodies nothing.
struct LineCounter : btIDebugDraw {
    int lines = 0;
    void drawLine(btVector3 const&, btVector3 const&, btVector3 const&) override { lines++; }
    void drawContactPoint(btVector3 const&, btVector3 const&, btScalar, int, btVector3 const&) override {}
    void reportErrorWarning(char const*) override {}
    void draw3dText(btVector3 const&, char const*) override {}
    void setDebugMode(int) override {}
    int getDebugMode() const override { return DBG_DrawNormals; }
};
int actionLines(simulation::PhysicsWorld const& world) {
    LineCounter counter;
    world.dynamicsWorld->setDebugDrawer(&counter);
    world.dynamicsWorld->debugDrawWorld();
    world.dynamicsWorld->setDebugDrawer(nullptr);
    return counter.lines;
}
constexpr int carLines = 4 * 2;

class VehicleDriving : public ::testing::Test {
protected:
    void TearDown() override {
        if (platform.isInWorld())
            world->dynamicsWorld->removeRigidBody(&platform);
        car.reset();
        vehicles.clear();
    }

    std::shared_ptr<Vehicle> makeCar(btVector3 const& at = btVector3(0, 3, 0)) {
        return test::makeParkedCar(world, vehicles, at);
    }
    void step(float seconds, std::function<void()> const& eachTick = {}) {
        test::stepCar(*world, *car, seconds, eachTick);
    }
    float speed() const { return car->getBody()->getLinearVelocity().length(); }
    bool asleep() const { return car->getBody()->getActivationState() == ISLAND_SLEEPING; }
    btVector3 worldForward() const {
        return car->getBody()->getWorldTransform().getBasis() * simulation::toBullet(car->forwardAxis);
    }

    // A 40 × 40 studs slab in the server's world with its top at `top`.
    void raisePlatform(float top) {
        platform.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, top - 1, 0)));
        world->dynamicsWorld->addRigidBody(&platform);
    }

    std::shared_ptr<simulation::PhysicsWorld> world = std::make_shared<simulation::PhysicsWorld>();
    btBoxShape slab{btVector3(20, 1, 20)};
    btRigidBody platform{0.0f, nullptr, &slab};
    simulation::ObjHolder<Vehicle> vehicles{simulation::SimObjectType::vehicle, nullptr};
    std::shared_ptr<Vehicle> car;
};

// Settled on its wheels a parked car falls asleep, with no speed left in any direction (the
// suspension's push back against one substep of gravity is no motion); driving wakes it.
TEST_F(VehicleDriving, ACarSettlesOnItsWheelsSleepsAndDrivesForward) {
    car = makeCar();
    step(1.0f, [&] { car->park(); });
    EXPECT_FALSE(asleep());
    float height = car->getBody()->getWorldTransform().getOrigin().y();
    step(3.0f, [&] { car->park(); });
    EXPECT_NEAR(car->getBody()->getWorldTransform().getOrigin().y(), height, 0.05f);
    for (auto const& wheel : car->wheels)
        EXPECT_TRUE(wheel.inContact);
    EXPECT_TRUE(asleep());
    EXPECT_EQ(speed(), 0.0f);

    btVector3 start = car->getBody()->getWorldTransform().getOrigin();
    btVector3 forward = worldForward();
    step(2, [&] { car->drive(true, false, false, false, false); });
    EXPECT_FALSE(asleep());
    EXPECT_GE((car->getBody()->getWorldTransform().getOrigin() - start).dot(forward), 5.0f);
}

// A car carrying another on its roof falls asleep too: its suspension pushes back against the
// weight of both, and that push is no motion either. A heap of parked vehicles comes to rest
// instead of being simulated every substep for good. So it does when both bodies are built of
// many bricks, which meet with a few contacts a direction.
TEST_F(VehicleDriving, ACarCarryingAnotherSleepsUnderItsLoad) {
    for (bool oneStudBricks : {false, true}) {
        SCOPED_TRACE(oneStudBricks ? "bodies of 32 bricks" : "bodies of one brick");
        car = test::makeParkedCar(world, vehicles, btVector3(0, 3, 0), oneStudBricks);
        auto load = test::makeParkedCar(world, vehicles, btVector3(0, 5, 0), oneStudBricks);
        step(6.0f, [&] {
            car->park();
            load->park();
        });
        EXPECT_GT(load->getBody()->getWorldTransform().getOrigin().y(),
                  car->getBody()->getWorldTransform().getOrigin().y() + 1)
            << "the second car lies on the first";
        EXPECT_TRUE(asleep());
        EXPECT_EQ(load->getBody()->getActivationState(), ISLAND_SLEEPING);
        btBroadphasePair* pair = world->broadphase->getOverlappingPairCache()->findPair(
            car->getBody()->getBroadphaseHandle(), load->getBody()->getBroadphaseHandle());
        ASSERT_NE(pair, nullptr);
        auto const* algorithm = dynamic_cast<simulation::CompoundCompoundCollision const*>(pair->m_algorithm);
        ASSERT_NE(algorithm, nullptr);
        EXPECT_EQ(algorithm->reducesContacts(), oneStudBricks);
        vehicles.destroy(load);
        vehicles.destroy(car);
    }
}

// A car asleep on a platform wakes and falls when the platform goes, and is awake all the way
// down: the gravity it gains while falling is motion.
TEST_F(VehicleDriving, ASleepingCarFallsWhenItsGroundGoes) {
    raisePlatform(30);
    car = makeCar(btVector3(0, 33, 0));
    step(4, [&] { car->park(); });
    EXPECT_TRUE(asleep());
    float height = car->getBody()->getWorldTransform().getOrigin().y();
    world->dynamicsWorld->removeRigidBody(&platform);
    bool sleptInTheAir = false;
    for (int tick = 0; tick < 48; tick++) {
        car->park();
        world->step(test::substepMs);
        sleptInTheAir = sleptInTheAir || asleep();
    }
    EXPECT_FALSE(sleptInTheAir);
    EXPECT_LT(car->getBody()->getWorldTransform().getOrigin().y(), height - 10);
}

// A car asleep on its ground casts no wheel rays while nothing changes; a body leaving elsewhere
// makes it look once and sleep on, and it wakes in the very substep after its own ground goes,
// whichever way the ground goes, or after it was moved off it without being woken.
TEST_F(VehicleDriving, ASleepingCarLooksAtItsGroundOnlyWhenItMayHaveGone) {
    // scriptGroundMoved: the ground is a script's body given no mass, moved in place as a
    // script's setPosition does (no removal, no count moves): such ground is looked at always.
    enum class Change { groundRemoved, fixedGroundRemoved, carMoved, scriptGroundMoved };
    btBoxShape pebble(btVector3(1, 1, 1));
    for (Change change :
         {Change::groundRemoved, Change::fixedGroundRemoved, Change::carMoved, Change::scriptGroundMoved}) {
        SCOPED_TRACE(static_cast<int>(change));
        platform.setUserIndex(change == Change::scriptGroundMoved ? simulation::bodyKindDynamic : -1);
        platform.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, 29, 0)));
        if (change == Change::fixedGroundRemoved)
            world->addFixedBody(&platform);
        else
            world->dynamicsWorld->addRigidBody(&platform);
        btRigidBody elsewhere(0.0f, nullptr, &pebble);
        elsewhere.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(200, 1, 200)));
        world->dynamicsWorld->addRigidBody(&elsewhere);
        car = makeCar(btVector3(0, 33, 0));
        step(4, [&] { car->park(); });
        ASSERT_TRUE(asleep());
        size_t const rays = car->raycaster->raysCast;
        step(1, [&] { car->park(); });
        if (change == Change::scriptGroundMoved) {
            EXPECT_GT(car->raycaster->raysCast, rays);
            world->removeBody(&elsewhere);
        } else {
            EXPECT_EQ(car->raycaster->raysCast, rays);
            world->removeBody(&elsewhere);
            step(1, [&] { car->park(); });
            EXPECT_EQ(car->raycaster->raysCast, rays + car->wheels.size());
        }
        EXPECT_TRUE(asleep());

        float const height = car->getBody()->getWorldTransform().getOrigin().y();
        if (change == Change::groundRemoved)
            world->removeBody(&platform);
        else if (change == Change::fixedGroundRemoved)
            world->removeFixedBody(&platform);
        else if (change == Change::scriptGroundMoved)
            platform.getWorldTransform().setOrigin(btVector3(200, 29, 0));
        else {
            btTransform moved = car->getBody()->getWorldTransform();
            moved.getOrigin() += btVector3(30, 0, 0);
            car->getBody()->setWorldTransform(moved);
        }
        car->park();
        world->step(test::substepMs);
        EXPECT_FALSE(asleep());
        step(1, [&] { car->park(); });
        EXPECT_LT(car->getBody()->getWorldTransform().getOrigin().y(), height - 3);
        vehicles.destroy(car);
    }
}

TEST_F(VehicleDriving, ParkStopsARollingCarWhileCoastLetsItRoll) {
    for (bool parked : {true, false}) {
        SCOPED_TRACE(parked);
        car = makeCar();
        step(3);
        // As a script's setVelocity does: a push wakes the car.
        car->getBody()->setLinearVelocity(worldForward() * 5);
        car->getBody()->activate(true);
        step(parked ? 4.0f : 2.0f, [&] { parked ? car->park() : car->coast(); });
        if (parked) {
            EXPECT_TRUE(asleep());
            EXPECT_EQ(speed(), 0.0f);
        } else {
            EXPECT_FALSE(asleep());
            EXPECT_GT(speed(), 1.0f);
        }
        vehicles.destroy(car);
    }
}

// Forward wins over backward and left over right; past 200 studs a second the engine is cut
// while brakes and steering still act.
TEST_F(VehicleDriving, CommandsReachEveryWheel) {
    car = makeCar();
    EXPECT_FALSE(car->drive(true, true, true, true, false));
    for (int index = 0; index < 4; index++) {
        btWheelInfo const& info = car->raycastVehicle->getWheelInfo(index);
        EXPECT_EQ(info.m_engineForce, car->wheels[static_cast<size_t>(index)].engineForce);
        EXPECT_EQ(info.m_steering, car->wheels[static_cast<size_t>(index)].steerAngle);
    }
    car->getBody()->setLinearVelocity(btVector3(0, 0, 201));
    EXPECT_TRUE(car->drive(true, false, false, true, true));
    for (int index = 0; index < 4; index++) {
        btWheelInfo const& info = car->raycastVehicle->getWheelInfo(index);
        EXPECT_EQ(info.m_engineForce, 0.0f);
        EXPECT_EQ(info.m_brake, car->wheels[static_cast<size_t>(index)].brakeForce);
        EXPECT_EQ(info.m_steering, -car->wheels[static_cast<size_t>(index)].steerAngle);
    }
    btTransform body = car->getBody()->getWorldTransform();
    for (int index : {-1, 4})
        EXPECT_EQ(car->getWheelTransform(index).getOrigin(), body.getOrigin());
}

// A car on its side stands up level with its old heading, raised by half its box plus 1.
TEST_F(VehicleDriving, FlipUprightStandsTheCarLevel) {
    car = makeCar();
    btTransform side(btQuaternion(btVector3(0, 0, 1), SIMD_HALF_PI) * btQuaternion(btVector3(0, 1, 0), 0.3f),
                     btVector3(5, 2, 5));
    car->getBody()->setWorldTransform(side);
    car->getBody()->setAngularVelocity(btVector3(1, 2, 3));
    btVector3 heading = side.getBasis() * btVector3(0, 0, 1);
    heading.setY(0);
    car->flipUpright();
    btTransform placed = car->getBody()->getWorldTransform();
    EXPECT_LT((placed.getBasis() * btVector3(0, 1, 0) - btVector3(0, 1, 0)).length(), 1e-5f);
    EXPECT_LT((placed.getBasis() * btVector3(0, 0, 1) - heading.normalized()).length(), 1e-5f);
    EXPECT_NEAR(placed.getOrigin().y(), 2 + 0.6f + 1, 1e-5f);
    EXPECT_EQ(car->getBody()->getAngularVelocity(), btVector3(0, 0, 0));
    EXPECT_EQ(car->getBody()->getLinearVelocity(), btVector3(0, 0, 0));
}

// Straight down onto a slope: past 60 degrees the ray's reverse is the normal; a ray meeting only
// the car itself, a body without contact response or brick debris finds nothing.
TEST_F(VehicleDriving, WheelRaysStandOnlyOnWhatAWheelCan) {
    car = makeCar();
    btBoxShape slab(btVector3(50, 1, 50));
    struct Case {
        float degrees;
        int flags;
        int group;
        bool hit;
        btVector3 normal;
    } const cases[] = {
        {70, 0, 1, true, btVector3(0, 1, 0)},
        {50, 0, 1, true, btVector3(-std::sin(50 * SIMD_RADS_PER_DEG), std::cos(50 * SIMD_RADS_PER_DEG), 0)},
        {0, btCollisionObject::CF_NO_CONTACT_RESPONSE, 1, false, {}},
        {0, 0, simulation::debrisGroup, false, {}},
    };
    VehicleRaycaster rays(world, car->getBody());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.degrees);
        btRigidBody ground(0.0f, nullptr, &slab);
        ground.setWorldTransform(
            btTransform(btQuaternion(btVector3(0, 0, 1), c.degrees * SIMD_RADS_PER_DEG), btVector3(100, 20, 0)));
        ground.setCollisionFlags(ground.getCollisionFlags() | c.flags);
        world->dynamicsWorld->addRigidBody(&ground, c.group, -1);
        btVehicleRaycaster::btVehicleRaycasterResult result;
        void* hit = rays.castRay(btVector3(100, 40, 0), btVector3(100, 20.5f, 0), result);
        EXPECT_EQ(hit != nullptr, c.hit);
        if (c.hit) {
            EXPECT_LT((result.m_hitNormalInWorld - c.normal).length(), 1e-4f);
        }
        world->dynamicsWorld->removeRigidBody(&ground);
    }
    // Down onto the car's own roof.
    btVehicleRaycaster::btVehicleRaycasterResult own;
    btVector3 centre = car->getBody()->getWorldTransform().getOrigin();
    EXPECT_EQ(rays.castRay(centre + btVector3(0, 5, 0), centre, own), nullptr);
}

// A hosted game holds two worlds: the wheels stand on what lies in the world the car was built
// in, which alone holds the platform; rays cast in another world would find nothing within a
// wheel's reach.
TEST_F(VehicleDriving, WheelRaysSearchTheWorldTheCarWasBuiltIn) {
    raisePlatform(10);
    car = makeCar(btVector3(0, 13, 0));
    step(3);
    for (auto const& wheel : car->wheels)
        EXPECT_TRUE(wheel.inContact);
    btVehicleRaycaster::btVehicleRaycasterResult result;
    EXPECT_EQ(car->raycaster->castRay(btVector3(10, 20, 10), btVector3(10, 5, 10), result), &platform);
    EXPECT_NEAR(result.m_hitPointInWorld.y(), 10, 1e-4f);
    vehicles.destroy(car);
}

// A car lowered onto a floor of bricks stands on its wheels: their rays meet the bricks' chunk
// bodies, which are fixed collision objects and no rigid bodies, as they meet any other ground.
TEST_F(VehicleDriving, ACarStandsOnItsWheelsOnAFloorOfBricks) {
    bricks::BrickTypes types;
    bricks::BrickHolder floor(world, &types, nullptr);
    for (int x = -32; x < 32; x += 16)
        for (int z = -32; z < 32; z += 16) {
            bricks::Brick brick;
            brick.width = brick.length = 16;
            brick.height = 3;
            brick.x = x;
            brick.z = z;
            brick.y = 22; // its top 25 plates up: 10 units
            ASSERT_NE(floor.add(brick), nullptr);
        }
    car = makeCar(btVector3(0, 13, 0));
    step(3);
    for (auto const& wheel : car->wheels)
        EXPECT_TRUE(wheel.inContact);
    btVehicleRaycaster::btVehicleRaycasterResult result;
    EXPECT_NE(car->raycaster->castRay(btVector3(10, 20, 10), btVector3(10, 5, 10), result), nullptr);
    EXPECT_NEAR(result.m_hitPointInWorld.y(), 10, 1e-4f);
    vehicles.destroy(car);
}

// A hosted game holds two worlds: a server vehicle destroyed leaves the server's world whole and
// the client's untouched.
TEST_F(VehicleDriving, TheRaycastVehicleLeavesTheWorldItWasAddedTo) {
    auto clientWorld = std::make_shared<simulation::PhysicsWorld>();
    int serverBodies = world->dynamicsWorld->getNumCollisionObjects();
    int clientBodies = clientWorld->dynamicsWorld->getNumCollisionObjects();
    car = makeCar();
    EXPECT_EQ(world->dynamicsWorld->getNumCollisionObjects(), serverBodies + 1);
    EXPECT_EQ(actionLines(*world), carLines);
    vehicles.destroy(car);
    EXPECT_EQ(world->dynamicsWorld->getNumCollisionObjects(), serverBodies);
    EXPECT_EQ(actionLines(*world), 0);
    EXPECT_EQ(clientWorld->dynamicsWorld->getNumCollisionObjects(), clientBodies);
    EXPECT_EQ(actionLines(*clientWorld), 0);
    world->step(test::substepMs);
}

} // namespace
} // namespace qvl::vehicles
