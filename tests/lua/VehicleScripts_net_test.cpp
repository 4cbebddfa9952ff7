// Building vehicles from brick lists on a server loop in process, and the vehicle kind as
// scripts use it.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "../vehicles/VehiclePartTypes.h"
#include "SceneObjectSupport.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "lua/HostedServer.h"
#include "lua/VehicleLua.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "network/SoundMessages.h"
#include "server/ClientData.h"
#include "server/SoundPlayback.h"
#include "server/VehicleOperations.h"
#include "server/VehicleSeats.h"
#include "simulation/BulletGlm.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "support/TestSupport.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua::test {
namespace {

using vehicles::Vehicle;
using namespace std::chrono_literals;

class VehicleScripts : public SceneObjects {
protected:
    void start(std::string const& script = "") {
        startWith(script);
        addTypes();
    }
    void addTypes() {
        parts = std::make_unique<vehicles::test::VehiclePartTypes>(loop->data().brickTypes);
        for (char const* sound : {"Honk", "LightOn", "LightOff"})
            loop->data().registeredSounds.push_back({sound, "", false, 0});
        loop->data().registeredSounds.push_back({"Song", "", true, 0});
    }
    bricks::Brick brick(int x, int y, int z, int width = 1, int height = 3, int length = 1, int part = 0,
                        int angle = 1) {
        return parts->brick(x, y, z, width, height, length, part, angle);
    }
    bricks::Brick steering(int angle = 1, int x = 0) { return brick(x, 3, 0, 1, 1, 1, 2, angle); }
    // A wheel 1 stud along x and 2 along z, rolling along z.
    bricks::Brick wheel(int x, int z) { return brick(x, 0, z, 1, 5, 2, 1); }
    // A car: the steering wheel, ten body bricks 4 × 1 studs and four wheels, facing +z.
    std::vector<bricks::Brick> car(int bodyBricks = 10) {
        std::vector<bricks::Brick> list{steering()};
        for (int index = 0; index < bodyBricks; index++)
            list.push_back(brick(0, 2, index, 4, 1, 1));
        for (int x : {-1, 4})
            for (int z : {0, 8})
                list.push_back(wheel(x, z));
        return list;
    }
    // New extras (light, emitter and so on) given to the brick, to be filled in.
    static std::shared_ptr<bricks::BrickAttachments> extrasOf(bricks::Brick& brick) {
        auto extras = std::make_shared<bricks::BrickAttachments>();
        brick.attachments() = extras;
        return extras;
    }
    std::shared_ptr<Vehicle> build(std::vector<bricks::Brick> const& list, std::string& message) {
        return server::buildVehicle(&loop->data(), nullptr, list, message, {});
    }
    // A car built by a script, its table in the global `v`.
    std::shared_ptr<Vehicle> carAsV() {
        std::string message;
        auto vehicle = build(car(), message);
        EXPECT_NE(vehicle, nullptr) << message;
        if (vehicle) {
            lua::pushObject(L(), *loop->data().vehicles, vehicle);
            lua_setglobal(L(), "v");
        }
        return vehicle;
    }
    // The car with a lit headlight and a lamp on its first body brick; both lights are noted.
    std::shared_ptr<Vehicle> litCar(std::vector<std::weak_ptr<simulation::Light>>& lights) {
        auto list = car();
        auto head = std::make_shared<bricks::BrickAttachments>();
        head->hasLight = true;
        head->vehicleHeadlight = true;
        list[0].attachments() = head;
        auto lamp = std::make_shared<bricks::BrickAttachments>();
        lamp->hasLight = true;
        list[1].attachments() = lamp;
        std::string message;
        auto vehicle = build(list, message);
        EXPECT_NE(vehicle, nullptr) << message;
        if (!vehicle)
            return nullptr;
        EXPECT_TRUE(vehicle->headlightOn);
        EXPECT_EQ(vehicle->lightIds.size(), 1u);
        lights.push_back(loop->data().lights->find(static_cast<uint32_t>(vehicle->headlightLightId)));
        for (uint32_t id : vehicle->lightIds)
            lights.push_back(loop->data().lights->find(id));
        return vehicle;
    }
    std::unique_ptr<vehicles::test::VehiclePartTypes> parts;
};

// The car's body bricks (the steering wheel among them) span x 0..4, plates 2..4 and z 0..10; its
// centre is the middle of that, lowered towards the axles: the wheels' mean centre 1.0 plus their
// suspension 0.7, less the body bricks' mean centre (1.4 + 10 × 1.0) / 11, plus 0.4.
glm::vec3 const carCentre{2, 0.4f * 3 + 1.0f + 0.7f - 11.4f / 11 + 0.4f, 5};
// Where a brick's centre (world units) sits on the car, in body space.
glm::vec3 onCar(glm::vec3 const& centre) { return centre - carCentre; }
void expectNear(glm::vec3 const& got, glm::vec3 const& expected) {
    for (int axis = 0; axis < 3; axis++)
        EXPECT_NEAR(got[axis], expected[axis], 1e-4f) << "axis " << axis;
}

// The compound keeps one child for each solid brick left, where that brick stands.
::testing::AssertionResult childrenMatch(vehicles::Vehicle const& vehicle) {
    std::vector<int32_t> solid, held(vehicle.childBricks);
    for (size_t index = 0; index < vehicle.bricks.size(); index++)
        if (vehicle.bricks[index].colliding)
            solid.push_back(static_cast<int32_t>(index));
    if (!vehicle.shape || vehicle.shape->getNumChildShapes() != static_cast<int>(held.size()))
        return ::testing::AssertionFailure() << "the children and their list differ in number";
    for (size_t child = 0; child < held.size(); child++) {
        if (held[child] < 0 || static_cast<size_t>(held[child]) >= vehicle.bricks.size())
            return ::testing::AssertionFailure() << "child " << child << " names no brick left: " << held[child];
        bricks::Brick const& brick = vehicle.bricks[static_cast<size_t>(held[child])];
        btVector3 centre =
            btVector3(brick.x + brick.xExtent() * 0.5f, bricks::plateHeight * (brick.y + brick.height * 0.5f),
                      brick.z + brick.zExtent() * 0.5f) +
            btVector3(vehicle.brickOffset.x, vehicle.brickOffset.y, vehicle.brickOffset.z);
        if (vehicle.shape->getChildTransform(static_cast<int>(child)).getOrigin().distance(centre) > 1e-5f)
            return ::testing::AssertionFailure() << "child " << child << " is not at brick " << held[child];
    }
    std::sort(held.begin(), held.end());
    if (held != solid)
        return ::testing::AssertionFailure() << "the children are not the solid bricks";
    return ::testing::AssertionSuccess();
}

TEST_F(VehicleScripts, BuildingRefusesBrokenListsWithTheirMessages) {
    start();
    auto withSteering = [&](std::vector<bricks::Brick> rest) {
        rest.insert(rest.begin(), steering());
        return rest;
    };
    auto repeated = [](bricks::Brick const& one, size_t count) { return std::vector<bricks::Brick>(count, one); };
    auto wheels = [&](size_t count) {
        auto list = withSteering(repeated(wheel(0, 0), count));
        return list;
    };
    auto seats = [&](size_t count) {
        auto list = withSteering(repeated(brick(0, 0, 0, 1, 1, 1, 3), count));
        list.push_back(wheel(0, 0));
        return list;
    };
    auto bodies = [&](size_t count) { // the steering wheel is a body brick too
        auto list = withSteering(repeated(brick(0, 0, 0, 1, 1, 1), count - 1));
        list.push_back(wheel(0, 0));
        return list;
    };
    auto spanX = [&](int studs) { return withSteering({brick(studs - 1, 0, 0), wheel(60, 0)}); };
    auto spanY = [&](int plates) { return withSteering({brick(0, 3 - plates + 1, 0, 1, 1, 1), wheel(0, 0)}); };
    std::vector<bricks::Brick> crossWheel = withSteering({brick(0, 0, 0, 2, 5, 1, 1)});
    struct Case {
        char const* name;
        std::vector<bricks::Brick> list;
        char const* message; // empty: built
    } const cases[] = {
        {"nothing", {}, "A vehicle needs a steering wheel."},
        {"two steering wheels", {steering(), steering()}, "A vehicle can only have one steering wheel."},
        {"no wheel", {steering()}, "A vehicle needs at least one wheel."},
        {"24 wheels", wheels(24), ""},
        {"25 wheels", wheels(25), "A vehicle can have at most 24 wheels."},
        {"32 seats", seats(32), ""},
        {"33 seats", seats(33), "A vehicle can have at most 32 seats."},
        {"10000 bricks", bodies(10000), ""},
        {"10001 bricks", bodies(10001), "A vehicle can have at most 10000 bricks."},
        {"a wheel across", crossWheel, "Every wheel has to roll the way the steering wheel faces."},
        {"40 studs", spanX(40), ""},
        {"41 studs", spanX(41), "A vehicle can be at most 40 studs long, wide, or tall."},
        {"100 plates", spanY(100), ""},
        {"101 plates", spanY(101), "A vehicle can be at most 40 studs long, wide, or tall."},
    };
    auto& registry = *loop->data().vehicles;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        std::string message;
        auto vehicle = build(c.list, message);
        if (*c.message) {
            EXPECT_EQ(vehicle, nullptr);
            EXPECT_EQ(message, c.message);
            EXPECT_TRUE(registry.objects.empty());
            EXPECT_TRUE(log.lines.empty()) << log.dump();
        } else {
            ASSERT_NE(vehicle, nullptr) << message;
            registry.destroy(vehicle);
        }
    }
    // Passing every limit, nothing solid.
    auto ghost = car();
    for (auto& one : ghost)
        one.colliding = false;
    std::string message;
    EXPECT_EQ(build(ghost, message), nullptr);
    EXPECT_EQ(message, "None of those bricks are solid.");
    EXPECT_TRUE(registry.objects.empty());
}

// A car of the parts the game ships: the steering wheel and the seat collide with their types'
// own shapes, shared with the catalogue and turned with the brick; wheels leave the body.
TEST_F(VehicleScripts, ACarOfTheShippedPartsCollidesWithTheirShapes) {
    start();
    auto& types = loop->data().brickTypes;
    {
        ::qvl::test::ScopedCurrentPath cwd(::qvl::test::sourceDir() / "game");
        types.load("Assets/brick/types", "", false);
    }
    auto part = [&](char const* name, int x, int y, int z, int angle) {
        int index = types.findSpecial(name);
        EXPECT_GE(index, 0) << name;
        bricks::SpecialBrickType const* special = types.getSpecial(index);
        bricks::Brick made;
        made.x = x;
        made.y = y;
        made.z = z;
        made.angle = static_cast<uint8_t>(angle);
        made.type = static_cast<uint16_t>(index + 1);
        if (special) {
            made.width = special->width;
            made.height = special->height;
            made.length = special->length;
        }
        return made;
    };
    std::vector<bricks::Brick> list{part("Steering Wheel", 1, 6, 2, 1), part("Seat", 1, 6, 5, 2)};
    bricks::Brick floor;
    floor.x = 0;
    floor.y = 5;
    floor.z = 0;
    floor.width = 4;
    floor.length = 8;
    list.push_back(floor);
    for (int x : {-1, 4})
        for (int z : {0, 6})
            list.push_back(part("Small Wheel", x, 0, z, 1));
    std::string message;
    auto vehicle = build(list, message);
    ASSERT_NE(vehicle, nullptr) << message;
    EXPECT_EQ(vehicle->wheels.size(), 4u);
    EXPECT_EQ(vehicle->seats.size(), 1u);
    ASSERT_NE(vehicle->getBody(), nullptr);
    ASSERT_EQ(vehicle->shape->getNumChildShapes(), 3);
    for (auto [name, angle] : {std::pair{"Steering Wheel", 1}, {"Seat", 2}}) {
        SCOPED_TRACE(name);
        auto const& own = types.getSpecial(types.findSpecial(name))->collisionShape;
        ASSERT_NE(own, nullptr);
        int found = 0;
        for (int child = 0; child < vehicle->shape->getNumChildShapes(); child++) {
            if (vehicle->shape->getChildShape(child) != own.get())
                continue;
            found++;
            btQuaternion turn = vehicle->shape->getChildTransform(child).getRotation();
            EXPECT_NEAR(turn.getAngle(), angle * SIMD_HALF_PI, 1e-4f);
            EXPECT_NEAR(std::abs(turn.getAxis().y()), 1.0f, 1e-4f);
        }
        EXPECT_EQ(found, 1);
        EXPECT_NE(std::find(vehicle->sharedShapes.begin(), vehicle->sharedShapes.end(), own),
                  vehicle->sharedShapes.end());
    }
    loop->data().vehicles->destroy(vehicle);
}

TEST_F(VehicleScripts, ACarIsBuiltAndAnnounced) {
    start("made = 0 function onMade(v, c) made = made + 1 madeVehicle = v madeBy = c end "
          "registerEventListener('VehicleCreated', 'onMade')");
    std::string message;
    auto vehicle = build(car(), message);
    ASSERT_NE(vehicle, nullptr) << message;
    EXPECT_TRUE(log.contains("Lua made vehicle 0 out of 11 bricks and 4 wheels")) << log.dump();
    EXPECT_TRUE(server::announceVehicle(&loop->data(), vehicle, nullptr));
    EXPECT_EQ(results("made, madeVehicle == getVehicleIdx(0), madeBy"), "1,true,nil");

    btRigidBody* body = vehicle->getBody();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(vehicle->forwardAxis, glm::vec3(0, 0, 1));
    EXPECT_NEAR(1.0f / body->getInvMass(), 11.0f, 1e-4f);
    EXPECT_EQ(body->getLinearVelocity(), btVector3(0, 20, 0));
    EXPECT_NEAR(vehicle->raycastVehicle->getWheelInfo(0).m_maxSuspensionForce, 70.0 * 11 * 30 / 4, 1e-2);
    EXPECT_EQ(vehicle->ownedShapes.size(), 2u); // the steering wheel's size and the body bricks'
    EXPECT_EQ(results("getVehicleIdx(0):getBuilder(), getVehicleIdx(0):getBuilderID()"), "nil,-1");

    // The steering wheel's angle sets the front.
    glm::vec3 const fronts[4] = {{-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, -1}};
    for (int angle = 0; angle < 4; angle++) {
        auto list = car();
        list[0] = steering(angle);
        for (auto& one : list)
            if (one.type == parts->typeOf[1] && angle % 2 == 0)
                std::swap(one.width, one.length);
        auto turned = build(list, message);
        ASSERT_NE(turned, nullptr) << angle << message;
        EXPECT_EQ(turned->forwardAxis, fronts[angle]) << angle;
        loop->data().vehicles->destroy(turned);
    }

    // With realistic centre of mass the centre stays in the middle of the bounds: the difference
    // is the wheels' mean centre plus suspension less the body's mean centre plus 0.4.
    auto realistic = car();
    auto extras = std::make_shared<bricks::BrickAttachments>();
    extras->hasSteering = true;
    extras->steering.realisticCenterOfMass = true;
    realistic[0].attachments() = extras;
    auto middle = build(realistic, message);
    ASSERT_NE(middle, nullptr);
    float wheelsY = 0.4f * (0 + 2.5f) + 0.7f;
    float bodyY = (0.4f * 3.5f + 10 * 0.4f * 2.5f) / 11;
    EXPECT_NEAR(body->getWorldTransform().getOrigin().y() - middle->getBody()->getWorldTransform().getOrigin().y(),
                wheelsY - bodyY + 0.4f, 1e-5f);

    // Removing bricks: repeats and indices past the end go; the last solid brick stays as shape.
    auto small = car(4);
    small[2].colliding = false;
    auto five = build(small, message);
    ASSERT_NE(five, nullptr);
    ASSERT_EQ(five->bricks.size(), 5u);
    EXPECT_TRUE(childrenMatch(*five));
    five->removeBricks({3, 3, 7}, &loop->data().brickTypes);
    EXPECT_EQ(five->bricks.size(), 4u);
    EXPECT_TRUE(childrenMatch(*five));
    EXPECT_EQ(five->getBody()->getCollisionShape(), five->shape.get());
    EXPECT_EQ(five->bricks[3].z, 3);                   // the body brick at z 3 moved up from index 4
    five->removeBricks({2}, &loop->data().brickTypes); // the one that does not collide
    EXPECT_TRUE(childrenMatch(*five));
    five->removeBricks({1}, &loop->data().brickTypes);
    EXPECT_TRUE(childrenMatch(*five));
    five->removeBricks({0}, &loop->data().brickTypes);
    EXPECT_TRUE(childrenMatch(*five));
    btCollisionShape const* kept = five->getBody()->getCollisionShape();
    five->removeBricks({0}, &loop->data().brickTypes);
    EXPECT_TRUE(five->bricks.empty());
    EXPECT_EQ(five->getBody()->getCollisionShape(), kept);
}

// Breaking bricks takes their children out of the compound where it stands; the body must end up
// as though the compound had been built again from the bricks left. Two equal cars lose the same
// bricks, one in place and one rebuilt (its child list cleared, so the children cannot be matched
// to bricks), and are compared after each cut.
TEST_F(VehicleScripts, BricksRemovedInPlaceLeaveTheBodyARebuildWouldGive) {
    start();
    auto list = car(12);
    list.push_back(brick(1, 3, 6, 2, 3, 2, 3)); // a seat on the body
    list[6].colliding = false;                  // the box at z 5
    std::string message;
    auto inPlace = build(list, message);
    ASSERT_NE(inPlace, nullptr) << message;
    auto rebuilt = build(list, message);
    ASSERT_NE(rebuilt, nullptr) << message;
    ASSERT_EQ(inPlace->bricks.size(), 14u);
    ASSERT_EQ(inPlace->seats.size(), 1u);
    ASSERT_EQ(inPlace->shape->getNumChildShapes(), 13);
    auto indexOf = [&](uint16_t type, int z) {
        for (size_t index = 0; index < inPlace->bricks.size(); index++)
            if (inPlace->bricks[index].type == type && inPlace->bricks[index].z == z)
                return static_cast<uint16_t>(index);
        ADD_FAILURE() << "no brick of type " << type << " at z " << z;
        return uint16_t{0xFFFF};
    };
    // Within 1e-5 of the expected value's size (of 1 for positions, which may be 0).
    auto relative = [](btVector3 const& got, btVector3 const& expected, char const* what, double floor = 1) {
        for (int axis = 0; axis < 3; axis++)
            EXPECT_NEAR(got[axis], expected[axis], 1e-5 * std::max(floor, std::abs(double(expected[axis]))))
                << what << " axis " << axis;
    };
    auto childPositions = [](Vehicle const& vehicle) {
        std::vector<std::tuple<float, float, float>> at;
        for (int child = 0; child < vehicle.shape->getNumChildShapes(); child++) {
            btVector3 origin = vehicle.shape->getChildTransform(child).getOrigin();
            at.emplace_back(origin.x(), origin.y(), origin.z());
        }
        std::sort(at.begin(), at.end());
        return at;
    };
    auto compare = [&](std::string const& cut) {
        SCOPED_TRACE(cut);
        ASSERT_EQ(inPlace->bricks.size(), rebuilt->bricks.size());
        btRigidBody* a = inPlace->getBody();
        btRigidBody* b = rebuilt->getBody();
        EXPECT_EQ(a->getCollisionShape(), inPlace->shape.get());
        EXPECT_NEAR(a->getInvMass(), b->getInvMass(), 1e-6 * b->getInvMass());
        relative(a->getInvInertiaDiagLocal(), b->getInvInertiaDiagLocal(), "inverse inertia", 0);
        btVector3 minA, maxA, minB, maxB;
        btTransform const identity = btTransform::getIdentity();
        inPlace->shape->getAabb(identity, minA, maxA);
        rebuilt->shape->getAabb(identity, minB, maxB);
        relative(minA, minB, "local min");
        relative(maxA, maxB, "local max");
        a->getAabb(minA, maxA);
        b->getAabb(minB, maxB);
        relative(minA, minB, "world min");
        relative(maxA, maxB, "world max");
        EXPECT_EQ(inPlace->shape->getNumChildShapes(), rebuilt->shape->getNumChildShapes());
        EXPECT_EQ(childPositions(*inPlace), childPositions(*rebuilt));
        ASSERT_NE(inPlace->shape->getDynamicAabbTree(), nullptr);
        EXPECT_EQ(inPlace->shape->getDynamicAabbTree()->m_leaves, inPlace->shape->getNumChildShapes());
        // Still in the world, and the broadphase holds the new bounds.
        EXPECT_GE(a->getWorldArrayIndex(), 0);
        ASSERT_NE(a->getBroadphaseHandle(), nullptr);
        relative(a->getBroadphaseHandle()->m_aabbMin, minA, "broadphase min");
        relative(a->getBroadphaseHandle()->m_aabbMax, maxA, "broadphase max");
    };
    // Each cut names its bricks by type and z, found among the bricks left when it is made: boxes
    // from the middle with the one that does not collide; the seat, the steering wheel and the far
    // end; the near end; one more; then everything, which keeps the last shape on both.
    uint16_t const box = 0, seat = parts->typeOf[3], steeringWheel = parts->typeOf[2];
    std::vector<std::vector<std::pair<uint16_t, int>>> const cuts{
        {{box, 4}, {box, 5}, {box, 7}},
        {{seat, 6}, {steeringWheel, 0}, {box, 11}},
        {{box, 0}, {box, 1}},
        {{box, 10}},
        {{box, 2}, {box, 3}, {box, 6}, {box, 8}, {box, 9}},
    };
    for (size_t step = 0; step < cuts.size(); step++) {
        std::vector<uint16_t> indices;
        std::string named;
        for (auto [type, z] : cuts[step]) {
            indices.push_back(indexOf(type, z));
            named += std::to_string(indices.back()) + " ";
        }
        if (step == 0)
            indices.insert(indices.end(), {indices[0], 200}); // a repeat and an index past the end
        size_t const left = inPlace->bricks.size() - cuts[step].size();
        inPlace->removeBricks(indices, &loop->data().brickTypes);
        rebuilt->childBricks.clear();
        rebuilt->removeBricks(indices, &loop->data().brickTypes);
        ASSERT_EQ(inPlace->bricks.size(), left);
        if (step + 1 < cuts.size()) {
            EXPECT_TRUE(childrenMatch(*inPlace)) << named;
        }
        compare("cut " + std::to_string(step) + ": " + named);
    }
    EXPECT_TRUE(inPlace->bricks.empty());
    EXPECT_EQ(inPlace->shape->getNumChildShapes(), 5);
}

// Lights and emitters of the bricks come along; the steering wheel's light flagged as headlight
// becomes the lit headlight; a horn without a setting is "Honk".
TEST_F(VehicleScripts, BrickExtrasComeAlong) {
    start();
    auto list = car();
    auto head = std::make_shared<bricks::BrickAttachments>();
    head->hasLight = true;
    head->vehicleHeadlight = true;
    head->musicSound = "Song";
    head->offset = {0.5f, -0.8f, 0};
    list[0].attachments() = head;
    auto lamp = std::make_shared<bricks::BrickAttachments>();
    lamp->hasLight = true;
    lamp->offset = {0, 1, 0};
    lamp->brightness = 20;
    list[1].attachments() = lamp;
    std::string message;
    auto vehicle = build(list, message);
    ASSERT_NE(vehicle, nullptr) << message;
    // The middle of the front face (+z) of the body's bounds, plates 2..4 around the centre.
    expectNear(vehicle->frontCentre, glm::vec3(0, 0.4f * 3 - carCentre.y, 5));
    EXPECT_TRUE(vehicle->headlight.hasLight);
    EXPECT_TRUE(vehicle->headlightOn);
    ASSERT_NE(vehicle->headlightLightId, -1);
    EXPECT_EQ(vehicle->getFlags() & 3, 3);
    // The steering wheel's light record becomes the headlight whole: its offset, its own
    // direction and brightness.
    auto headlight = loop->data().lights->find(static_cast<uint32_t>(vehicle->headlightLightId));
    ASSERT_NE(headlight, nullptr);
    EXPECT_EQ(headlight->vehicleId, static_cast<int32_t>(vehicle->getID()));
    expectNear(headlight->position, glm::vec3(0.5f, 0.4f * 3 - carCentre.y - 0.8f, 5));
    expectNear(headlight->direction, glm::vec3(0, -1, 0));
    EXPECT_EQ(headlight->brightness, 50.0f);
    ASSERT_EQ(vehicle->lightIds.size(), 1u);
    auto light = loop->data().lights->find(vehicle->lightIds[0]);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->vehicleId, static_cast<int32_t>(vehicle->getID()));
    // The body brick at z 0: centre (2, 1.0, 0.5), one up by its offset.
    expectNear(light->position, onCar({2, 1.0f + 1, 0.5f}));
    EXPECT_EQ(light->brightness, 20.0f);
    ASSERT_NE(vehicle->musicLoopId, -1);
    auto const& loops = loop->data().activeSoundLoops;
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].loopID, static_cast<uint32_t>(vehicle->musicLoopId));
    EXPECT_EQ(loop->data().registeredSounds.at(loops[0].soundType).name, "Song");
    EXPECT_EQ(loops[0].locationKind, 3);
    EXPECT_EQ(loops[0].vehicle.lock(), vehicle);
    EXPECT_EQ(loops[0].pitch, 1.0f);
    EXPECT_EQ(loops[0].volume, 1.0f);
    EXPECT_EQ(vehicle->horn, "Honk");
    EXPECT_EQ(loop->data().lights->objects.size(), 2u);

    // The horn flag names the horn.
    auto named = car();
    auto horn = std::make_shared<bricks::BrickAttachments>();
    horn->hasHorn = true;
    horn->hornSound = "Song";
    named[0].attachments() = horn;
    auto honking = build(named, message);
    ASSERT_NE(honking, nullptr) << message;
    EXPECT_EQ(honking->horn, "Song");

    // A record taken as the headlight keeps its light block; of the other parts it loses the
    // music, the emitter, the wheel and the steering.
    bricks::BrickAttachments record;
    record.hasLight = true;
    record.brightness = 30;
    record.musicSound = "Song";
    record.emitterType = "sparks";
    record.hasWheel = true;
    record.hasSteering = true;
    record.hasHorn = true;
    record.hornSound = "Honk";
    record.vehicleHeadlight = true;
    server::setVehicleHeadlight(&loop->data(), *honking, record);
    auto const& kept = honking->headlight;
    EXPECT_TRUE(kept.hasLight);
    EXPECT_EQ(kept.brightness, 30.0f);
    EXPECT_EQ(kept.musicSound, "");
    EXPECT_EQ(kept.emitterType, "");
    EXPECT_FALSE(kept.hasWheel);
    EXPECT_FALSE(kept.hasSteering);
    EXPECT_TRUE(kept.hasHorn);
    EXPECT_EQ(kept.hornSound, "Honk");
    EXPECT_TRUE(kept.vehicleHeadlight);
    EXPECT_TRUE(honking->headlightOn);

    // Without a "Honk" sound type the horn stays silent.
    auto& sounds = loop->data().registeredSounds;
    std::erase_if(sounds, [](auto const& sound) { return sound.name == "Honk"; });
    // A running server only ever appends sound types; the test forgets the name index with it.
    loop->data().soundTypeIndex.clear();
    loop->data().soundTypesIndexed = 0;
    auto quiet = build(car(), message);
    ASSERT_NE(quiet, nullptr) << message;
    EXPECT_EQ(quiet->horn, "");
}

// Twenty rounds of cars with a lamp and a lit headlight on a running server: the one removed
// through the registry goes with its body, its lights and itself at once; the ones left standing
// go the same way when the server shuts down.
TEST_F(VehicleScripts, CarsGoWithTheirBodiesWhetherRemovedOrLeftForShutdown) {
    start();
    auto world = loop->data().world;
    int bodiesBefore = bodyCount();
    std::vector<std::weak_ptr<Vehicle>> kept;
    std::vector<std::weak_ptr<simulation::Light>> keptLights;
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        std::weak_ptr<Vehicle> removed;
        for (int index = 0; index < 2; index++) {
            auto vehicle = litCar(keptLights);
            ASSERT_NE(vehicle, nullptr);
            (index == 0 ? removed : kept.emplace_back()) = vehicle;
        }
        tick();
        size_t lights = loop->data().lights->objects.size();
        int bodies = bodyCount();
        auto going = removed.lock();
        loop->data().vehicles->destroy(going);
        going.reset();
        EXPECT_TRUE(removed.expired());
        tick(); // the upkeep pass takes the lights of vehicles that went
        EXPECT_EQ(loop->data().lights->objects.size(), lights - 2);
        // A car stands in the world as its body and its lights' bodies: the removed one took
        // them all, the kept ones hold theirs.
        int perCar = bodies - bodyCount();
        EXPECT_GT(perCar, 0);
        EXPECT_EQ(bodyCount(), bodiesBefore + (round + 1) * perCar);
    }
    loop.reset();
    // Only what the world was made with (its ground plane) is left.
    EXPECT_EQ(world->dynamicsWorld->getNumCollisionObjects(), bodiesBefore);
    EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](auto const& one) { return one.expired(); }));
    EXPECT_TRUE(std::all_of(keptLights.begin(), keptLights.end(), [](auto const& one) { return one.expired(); }));
}

// A hosted game: twenty servers in turn, each with a client copy of its cars in a second world.
// The car removed through the registry leaves the server's world, not the client's; the one left
// standing goes at shutdown, the client's copies with their
// own registry. Every car and light lets go of itself, and both worlds end with nothing but the
// ground they were made with.
TEST_F(VehicleScripts, ServersAndClientCopiesEndWithBothWorldsEmpty) {
    start();
    auto clientWorld = std::make_shared<simulation::PhysicsWorld>();
    auto besidesTheGround = [](simulation::PhysicsWorld const& world) {
        int ground = world.groundBody && world.groundBody->isInWorld() ? 1 : 0;
        return world.dynamicsWorld->getNumCollisionObjects() - ground;
    };
    std::vector<std::weak_ptr<Vehicle>> gone;
    std::vector<std::weak_ptr<simulation::Light>> goneLights;
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        if (round > 0) {
            restart();
            addTypes();
        }
        auto serverWorld = loop->data().world;
        ASSERT_NE(serverWorld, nullptr);
        ASSERT_EQ(besidesTheGround(*serverWorld), 0);
        simulation::ObjHolder<Vehicle> copies{simulation::SimObjectType::vehicle, nullptr};
        std::vector<std::shared_ptr<Vehicle>> cars;
        for (int index = 0; index < 2; index++) {
            auto vehicle = litCar(goneLights);
            ASSERT_NE(vehicle, nullptr);
            gone.push_back(vehicle);
            cars.push_back(vehicle);

            // The client's copy from the creation record and the bricks, finished in its world.
            std::string record(vehicle->getCreationPacketBytes(), '\0');
            vehicle->addToCreationPacket(reinterpret_cast<unsigned char*>(record.data()));
            auto copy = copies.create();
            copy->readCreation(reinterpret_cast<unsigned char const*>(record.data()));
            copy->bricks = vehicle->bricks;
            copy->finishClient(clientWorld, nullptr, nullptr, nullptr, {});
            ASSERT_NE(copy->getBody(), nullptr);
            gone.push_back(copy);
        }
        tick();
        int built = besidesTheGround(*serverWorld);
        EXPECT_GE(built, 2);
        EXPECT_EQ(besidesTheGround(*clientWorld), 2);

        loop->data().vehicles->destroy(cars[0]);
        cars[0].reset();
        EXPECT_TRUE(gone[gone.size() - 4].expired());
        EXPECT_EQ(besidesTheGround(*serverWorld), built - 1);
        EXPECT_EQ(besidesTheGround(*clientWorld), 2);
        tick();

        // The other car stays for the shutdown.
        cars.clear();
        loop.reset();
        EXPECT_EQ(besidesTheGround(*serverWorld), 0);
        EXPECT_EQ(besidesTheGround(*clientWorld), 2);
        copies.clear();
        EXPECT_EQ(besidesTheGround(*clientWorld), 0);
        serverWorld.reset();
    }
    EXPECT_TRUE(std::all_of(gone.begin(), gone.end(), [](auto const& one) { return one.expired(); }));
    EXPECT_TRUE(std::all_of(goneLights.begin(), goneLights.end(), [](auto const& one) { return one.expired(); }));
}

// A table whose vehicle went refuses every method; the dirt emitter setting clears with nil or
// "" and refuses what is neither name nor nil.
TEST_F(VehicleScripts, RemovedVehiclesAndTheDirtEmitterSetting) {
    start();
    auto vehicle = carAsV();
    ASSERT_NE(vehicle, nullptr);
    loop->data().vehicles->destroy(vehicle);
    log.clear();
    EXPECT_EQ(results("v:getNumBricks()"), "");
    ASSERT_FALSE(log.errors().empty());
    EXPECT_EQ(log.errors().back(), "Invalid vehicle passed to vehicle:getNumBricks(), was it removed already?");
    EXPECT_EQ(log.lines.back().scope, "(LUA) vehicle:getNumBricks");

    auto& name = loop->data().vehicleDirtEmitter;
    for (char const* clear : {"setVehicleDirtEmitter(nil)", "setVehicleDirtEmitter('')"}) {
        name = "vehicleDirtEmitter";
        run(clear);
        EXPECT_EQ(name, "") << clear;
    }
    name = "kept";
    log.clear();
    run("setVehicleDirtEmitter({})");
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(log.errors().size(), 1u) << log.dump();
    // A name that no emitter type has keeps the old one.
    log.clear();
    run("setVehicleDirtEmitter('nope')");
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(log.errors(), std::vector<std::string>{"There's no emitter type named nope"});
}

// An emitter brick spawns its emitter attached to the vehicle; the dirt emitter type is taken
// when a vehicle is built and kept when the setting changes afterwards.
TEST_F(VehicleScripts, EmitterBricksAndTheDirtEmitterType) {
    if (!copyTextures())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    start();
    run("addParticleType('spark', {texture = 'textures/rgba_64x64.png'}) "
        "addEmitterType('sparks', {particles = 'spark'}) addEmitterType('dust', {particles = 'spark'}) "
        "setVehicleDirtEmitter('dust')");
    auto list = car();
    extrasOf(list[2])->emitterType = "sparks";
    // The steering wheel's light becomes the headlight, and its emitter stays unspawned.
    auto head = extrasOf(list[0]);
    head->hasLight = true;
    head->vehicleHeadlight = true;
    head->emitterType = "sparks";
    std::string message;
    auto vehicle = build(list, message);
    ASSERT_NE(vehicle, nullptr) << message;
    EXPECT_TRUE(vehicle->headlightOn);
    ASSERT_EQ(vehicle->emitterIds.size(), 1u);
    EXPECT_EQ(loop->data().emitters->objects.size(), 1u);
    auto emitter = loop->data().emitters->find(vehicle->emitterIds[0]);
    ASSERT_NE(emitter, nullptr);
    EXPECT_EQ(emitter->vehicle.lock(), vehicle);
    // The body brick at z 1: centre (2, 1.0, 1.5).
    expectNear(emitter->position, onCar({2, 1.0f, 1.5f}));
    EXPECT_EQ(vehicle->bricks[2].attachments()->emitterId, static_cast<int32_t>(emitter->getID()));
    EXPECT_EQ(vehicle->dirtEmitterType, 1);

    run("setVehicleDirtEmitter(nil)");
    EXPECT_EQ(vehicle->dirtEmitterType, 1);
    auto clean = build(car(), message);
    ASSERT_NE(clean, nullptr) << message;
    EXPECT_EQ(clean->dirtEmitterType, Vehicle::noDirt);
}

// A dynamic type named in a table by the index newDynamicType gave.
TEST_F(VehicleScripts, TableTypeReadsADynamicTypeIndex) {
    start("box = newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1) "
          "figure = newDynamicType('figure', 'Assets/figure/figure.txt', 1, 1, 1)");
    auto const& types = loop->data().dynamicTypes;
    ASSERT_EQ(types.size(), 2u);
    ASSERT_EQ(results("box, figure"), "0,1");
    std::shared_ptr<simulation::DynamicType> const none;
    struct Case {
        char const* key;
        bool present;
        std::shared_ptr<simulation::DynamicType> type;
    } const cases[] = {
        {"one", true, types[1]},  {"zero", true, types[0]}, {"fraction", true, types[0]}, {"text", true, types[1]},
        {"negative", true, none}, {"past", true, none},     {"notANumber", true, none},   {"huge", true, none},
        {"name", true, none},     {"list", true, none},     {"missing", false, none},
    };
    ASSERT_EQ(luaL_dostring(L(), "return {one = 1, zero = 0, fraction = 1.5, text = '1', negative = -1, past = 2, "
                                 "notANumber = 0/0, huge = 1e39, name = 'box', list = {1}}"),
              LUA_OK);
    int top = lua_gettop(L());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.key);
        bool present = !c.present;
        EXPECT_EQ(tableType(L(), c.key, present), c.type);
        EXPECT_EQ(present, c.present);
        EXPECT_EQ(lua_gettop(L()), top);
    }
    lua_settop(L(), 0);
}

// Registered into a state without the client kind: one error line, no client methods, and the
// vehicle globals still answer (on the server attached to it).
TEST_F(VehicleScripts, RegisteringBeforeTheClientKind) {
    start();
    lua_State* early = luaL_newstate();
    luaL_openlibs(early);
    HostedServer const hosted{&loop->data(), nullptr};
    setHostedServer(early, &hosted);
    log.clear();
    delete[] getVehicleFunctions(early);
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"getVehicleFunctions needs registerClientFunctions to have run first"});
    luaL_getmetatable(early, "metatable_client");
    EXPECT_TRUE(lua_isnil(early, -1));
    lua_pop(early, 1);
    std::string message;
    ASSERT_NE(build(car(), message), nullptr) << message;
    ASSERT_EQ(luaL_dostring(early, "return getNumVehicles(), getVehicleId(12345)"), LUA_OK);
    EXPECT_EQ(lua_tointeger(early, 1), 1);
    EXPECT_TRUE(lua_isnil(early, 2));
    lua_close(early);
}

TEST_F(VehicleScripts, ScriptSnippetsGiveTheirValuesAndMessages) {
    start();
    std::vector<Snippet> const snippets = {
        {"", "v.getPosition()", "", "Expected no arguments vehicle:getPosition()"},
        {"", "v:getPosition(1)", "", "Expected no arguments vehicle:getPosition()"},
        {"v:setPosition(1, '2', 3)", "v:getPosition()", "1.0000,2.0000,3.0000"},
        {"v:setPosition(1, 0/0, 3)", "v:getNumWheels()", "4",
         "Argument 2 isn't a finite number: vehicle:setPosition(x, y, z)"},
        {"v:setPosition(1, 1e39, 3)", "v:getNumWheels()", "4",
         "Argument 2 isn't a finite number: vehicle:setPosition(x, y, z)"},
        {"v:setPosition(1, 2)", "v:getNumWheels()", "4", "Expected 3 arguments vehicle:setPosition(x, y, z)"},
        {"v:setRotation(0, 0, 0, 0)", "v:getNumBricks()", "11",
         "A rotation can't be all zeros: vehicle:setRotation(w, x, y, z)"},
        {"v:setRotation(2, 0, 0, 0)", "v:getRotation()", "1.0000,0.0000,0.0000,0.0000"},
        {"v:setColor(2, -1, 0.5)", "v:getColor()", "1.0000,0.0000,0.5000,1.0000"},
        {"", "v:getColor()", "0.0000,0.0000,0.0000,0.0000"},
        {"v:setColor(1, 1)", "v:getColor()", "0.0000,0.0000,0.0000,0.0000",
         "Expected vehicle:setColor(r, g, b[, a]), each 0 to 1"},
        {"v:setDestructable(1)", "v:isDestructable()", "false", "Expected vehicle:setDestructable(bool)"},
        {"v:setDestructable(nil)", "v:isDestructable()", "false", "Expected vehicle:setDestructable(bool)"},
        {"v:setDestructable(true)", "v:isDestructable()", "true"},
        {"v:setDestructable(true) v:setDestructable(false)", "v:isDestructable()", "false"},
        {"", "v:isModelVehicle(), getNumVehicles(), getVehicleId(12345)", "false,1,nil"},
        {"", "getVehicleIdx(1)", "", "Vehicle index out of range"},
        {"", "getVehicleIdx(0.0)", "", "Expected getVehicleIdx(index)"},
        {"setVehicleDirtEmitter('nope')", "v:getNumWheels()", "4", "There's no emitter type named nope"},
        {"setVehicleDirtEmitter(1)", "v:getNumWheels()", "4",
         "Expected setVehicleDirtEmitter(typeName) or setVehicleDirtEmitter(nil)"},
        // Music, horn and headlight.
        {"v:setMusic('Song')", "v:getMusic()", "Song,1.0000,1.0000"},
        {"v:setMusic('Song', 5, 0.01)", "v:getMusic()", "Song,2.0000,0.0500"},
        {"v:setMusic('Song') v:setMusic(nil)", "v:getMusic()", "nil"},
        {"v:setMusicPitch(20)", "v:getMusic()", "nil"},
        {"v:setHorn('Nope')", "v:getHorn()", "Honk", "There's no sound type named Nope"},
        {"v:setHorn(nil)", "v:getHorn()", "nil"},
        {"v:setHeadlight({})",
         "v:isHeadlightOn(), v:getHeadlight().brightness, v:getHeadlight().coronaWidth, "
         "v:getHeadlight().coneAngle",
         "true,150.0000,0.5000,70.0000"},
        {"v:setHeadlight({}) v:setHeadlight({brightness = 10})",
         "v:getHeadlight().brightness, v:getHeadlight().coneAngle", "10.0000,70.0000"},
        {"v:setHeadlight({direction = {0, 0, 0}})", "v:getHeadlight()", "nil", "A light's direction can't be 0, 0, 0"},
        {"v:setHeadlightOn(true)", "v:isHeadlightOn()", "false",
         "That vehicle has no headlight to switch on, give it one with vehicle:setHeadlight"},
        {"v:setHeadlight({}) v:setHeadlight(nil)", "v:getHeadlight(), v:isHeadlightOn(), getNumLights()",
         "nil,false,0"},
        {"v:destroy()", "getNumVehicles()", "0"},
        {"v:destroy()", "getVehicleIdx(0)", "", "Vehicle index out of range"},
        {"v:remove()", "getNumVehicles()", "0"},
    };
    runSnippets(snippets, "", [&] {
        loop->data().vehicles->clear();
        loop->data().lights->clear();
        loop->data().vehicleDirtEmitter = "vehicleDirtEmitter";
        carAsV();
    });
}

// Switching the headlight: off removes the light with "LightOff", on makes a new one with
// "LightOn"; on while lit plays nothing. The music's pitch changes its running loop.
TEST_F(VehicleScripts, HeadlightAndMusicSounds) {
    start();
    bot::Bot& ann = joinBot("Ann");
    auto vehicle = carAsV();
    ASSERT_NE(vehicle, nullptr);
    // The one-shots Ann has heard, by sound type name, each on this vehicle.
    auto heard = [&] {
        std::vector<std::string> names;
        for (auto const& event : ann.received(wireId(ServerPacketId::oneShotSound))) {
            ByteReader in(event.bytes.data(), event.bytes.size());
            network::OneShotSoundMessage message;
            if (!message.read(in))
                return std::vector<std::string>{"unreadable"};
            EXPECT_EQ(message.location.objectId, vehicle->getID());
            names.push_back(loop->data().registeredSounds.at(message.soundType).name);
        }
        return names;
    };
    // One-shots travel unreliably, once each, and ENet's throttle drops a share of unreliable
    // packets while the round trip wavers (a slow, loaded machine): a lost one never comes, so
    // no wait would see it. Here the server's throttle towards Ann stays open.
    ASSERT_EQ(loop->endpoint()->getNumClients(), 1u);
    _ENetPeer* toAnn = loop->endpoint()->getClientByIndex(0)->peer;
    ASSERT_NE(toAnn, nullptr);
    enet_peer_throttle_configure(toAnn, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
    toAnn->packetThrottle = ENET_PEER_PACKET_THROTTLE_SCALE;
    run("v:setHeadlight({})");
    tick();
    EXPECT_TRUE(heard().empty());
    int32_t first = vehicle->headlightLightId;
    run("v:setHeadlightOn(false) v:setHeadlightOn(true) v:setHeadlightOn(true)");
    ASSERT_TRUE(bot::Bot::waitUntil([&] { return ann.received(wireId(ServerPacketId::oneShotSound)).size() >= 2; }))
        << ann.dump();
    tick();
    EXPECT_EQ(heard(), (std::vector<std::string>{"LightOff", "LightOn"}));
    EXPECT_NE(vehicle->headlightLightId, first);
    EXPECT_EQ(loop->data().lights->objects.size(), 1u);
    // Removing a lit headlight, and lighting a new one from a table, are silent: only the two
    // switches after them are heard.
    run("v:setHeadlight(nil) v:setHeadlight({}) v:setHeadlightOn(false) v:setHeadlightOn(true)");
    ASSERT_TRUE(bot::Bot::waitUntil([&] { return ann.received(wireId(ServerPacketId::oneShotSound)).size() >= 4; }))
        << ann.dump();
    tick();
    EXPECT_EQ(heard(), (std::vector<std::string>{"LightOff", "LightOn", "LightOff", "LightOn"}));

    run("v:setMusic('Song')");
    int32_t loopId = vehicle->musicLoopId;
    run("v:setMusicPitch(20)");
    EXPECT_EQ(vehicle->musicLoopId, loopId);
    EXPECT_EQ(vehicle->musicPitch, 10.0f);
    ASSERT_EQ(loop->data().activeSoundLoops.size(), 1u);
    EXPECT_EQ(loop->data().activeSoundLoops[0].pitch, 10.0f);
    run("v:setMusicPitch(0/0)");
    EXPECT_EQ(vehicle->musicPitch, 1.0f);
    run("v:setMusic('Song')");
    EXPECT_NE(vehicle->musicLoopId, loopId);
    EXPECT_EQ(loop->data().activeSoundLoops.size(), 1u);
    run("v:setMusic(nil)");
    EXPECT_EQ(vehicle->musicLoopId, -1);
    EXPECT_TRUE(loop->data().activeSoundLoops.empty());
}

// The wrench on a built car through the requests a player sends: the ray finds the car's body,
// and each dialog takes one answer, "Apply" (21) or "Remove" (24).
TEST_F(VehicleScripts, AWrenchedCarTakesOneAnswerAndOnlyChangesWhatDiffers) {
    start();
    bot::Bot& ann = joinBot("Ann");
    auto vehicle = carAsV();
    ASSERT_NE(vehicle, nullptr);
    uint32_t const id = vehicle->getID();
    ASSERT_EQ(loop->data().clients.size(), 1u);
    server::ClientData& annData = *loop->data().clients[0];
    auto& registry = *loop->data().vehicles;
    // Request 14 from 20 studs above the car's body, looking down.
    auto wrench = [&] {
        annData.wrenchedVehicleId = -1;
        glm::vec3 centre = simulation::toGlm(vehicle->getBody()->getWorldTransform().getOrigin());
        ByteWriter out;
        out.writeU8(wireId(RequestId::wrenchRequest));
        for (float value : {centre.x, centre.y + 20.0f, centre.z, 0.0f, -1.0f, 0.0f})
            out.writeF32(value);
        ann.sendRaw(out.take(), 2);
        return bot::Bot::waitUntil([&] { return annData.wrenchedVehicleId == static_cast<int32_t>(id); });
    };
    auto apply = [&](bricks::BrickAttachments const& settings) {
        ByteWriter out;
        out.writeU8(wireId(RequestId::vehicleWrenchSubmit));
        out.writeU32(id);
        std::vector<unsigned char> block;
        settings.write(block);
        out.writeBytes(block.data(), block.size());
        ann.sendRaw(out.take(), 2);
    };
    auto remove = [&] {
        ByteWriter out;
        out.writeU8(wireId(RequestId::vehicleRemoveRequest));
        out.writeU32(id);
        ann.sendRaw(out.take(), 2);
    };
    auto answered = [&] { return bot::Bot::waitUntil([&] { return annData.wrenchedVehicleId == -1; }); };
    bricks::BrickAttachments song;
    song.musicSound = "Song";

    // "Apply" used the dialog's one answer: its "Remove" is ignored.
    ASSERT_TRUE(wrench());
    apply(song);
    ASSERT_TRUE(bot::Bot::waitUntil([&] { return vehicle->music == "Song"; }));
    remove();
    bot::Bot::pumpFor(150ms);
    EXPECT_EQ(registry.find(id), vehicle);

    // The reverse: a "Remove" that a listener refused still used the answer, so "Apply" is ignored.
    run("function keepIt(client, vehicle) return client, nil end "
        "registerEventListener('ClientRemoveVehicle', 'keepIt')");
    ASSERT_TRUE(wrench());
    remove();
    ASSERT_TRUE(answered());
    apply(bricks::BrickAttachments());
    bot::Bot::pumpFor(150ms);
    EXPECT_EQ(vehicle->music, "Song");
    EXPECT_EQ(registry.find(id), vehicle);

    // The music it already plays, at its volume and pitch, is not restarted; another pitch is.
    int32_t const loopId = vehicle->musicLoopId;
    ASSERT_NE(loopId, -1);
    ASSERT_TRUE(wrench());
    apply(song);
    ASSERT_TRUE(answered());
    bot::Bot::pumpFor(100ms);
    EXPECT_EQ(vehicle->musicLoopId, loopId);
    ASSERT_TRUE(wrench());
    bricks::BrickAttachments higher = song;
    higher.musicPitch = 2;
    apply(higher);
    ASSERT_TRUE(bot::Bot::waitUntil([&] { return vehicle->musicPitch == 2.0f; }));
    EXPECT_NE(vehicle->musicLoopId, loopId);

    // Clearing "Has headlight" takes the headlight away.
    run("v:setHeadlight({})");
    ASSERT_NE(vehicle->headlightLightId, -1);
    ASSERT_EQ(loop->data().lights->objects.size(), 1u);
    ASSERT_TRUE(wrench());
    apply(higher);
    ASSERT_TRUE(bot::Bot::waitUntil([&] { return vehicle->headlightLightId == -1; }));
    EXPECT_FALSE(vehicle->headlight.hasLight);
    EXPECT_TRUE(loop->data().lights->objects.empty());

    // A listener that raises cuts the event short: the car stays, like a refusal.
    run("function keepIt(client, vehicle) local broken = nil; return broken.permissions end");
    ASSERT_TRUE(wrench());
    remove();
    ASSERT_TRUE(answered());
    bot::Bot::pumpFor(150ms);
    EXPECT_EQ(registry.find(id), vehicle);

    // Without the refusing listener "Remove" takes the car out of the registry.
    run("unregisterEventListener('ClientRemoveVehicle', 'keepIt')");
    ASSERT_TRUE(wrench());
    remove();
    EXPECT_TRUE(bot::Bot::waitUntil([&] { return registry.find(id) == nullptr; }));
    vehicle.reset();
}

// Destroying a vehicle lets its driving player and two passengers out, standing in the world,
// with one packet 35 and one "PlayerMount" each and no "ClientExitVehicle"; its music loop stops
// and its lights, lit headlight and emitters go without "LightOff", all but a light attached
// elsewhere since. A script's driver is let out by its body; `remove` is the very function
// `destroy` is; clearAllVehicles() takes the last vehicle first.
TEST_F(VehicleScripts, DestroyingAVehicleEmptiesItAndTakesWhatIsAttached) {
    start(figureForEveryPlayer + R"(
addParticleType('spark', {texture = 'Assets/ground/grassAlbedo.png'})
addEmitterType('sparks', {particles = 'spark'})
exits = 0
function onExit(c, v, s) exits = exits + 1 return c, v, s end
registerEventListener('ClientExitVehicle', 'onExit')
)");
    auto& data = loop->data();
    data.registeredSounds.push_back({"PlayerMount", "", false, 0});
    std::vector<bot::Bot*> riders;
    for (char const* name : {"Ann", "Bob", "Cid"})
        riders.push_back(&joinBot(name));
    ASSERT_EQ(data.clients.size(), 3u);
    ASSERT_TRUE(bot::Bot::waitUntil([&] {
        return std::all_of(data.clients.begin(), data.clients.end(), [](auto const& client) {
            return !client->controllers.empty() && client->controllers[0].target.lock();
        });
    }));
    // Ann hears every one-shot (see HeadlightAndMusicSounds).
    _ENetPeer* toAnn = loop->endpoint()->getClientByIndex(0)->peer;
    ASSERT_NE(toAnn, nullptr);
    enet_peer_throttle_configure(toAnn, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
    toAnn->packetThrottle = ENET_PEER_PACKET_THROTTLE_SCALE;
    auto heard = [&] {
        std::vector<std::string> names;
        for (auto const& event : riders[0]->received(wireId(ServerPacketId::oneShotSound))) {
            ByteReader in(event.bytes.data(), event.bytes.size());
            network::OneShotSoundMessage message;
            EXPECT_TRUE(message.read(in));
            names.push_back(data.registeredSounds.at(message.soundType).name);
        }
        return names;
    };

    auto list = car();
    for (int z : {3, 6})
        list.push_back(brick(1, 3, z, 1, 1, 1, 3));
    auto head = extrasOf(list[0]);
    head->hasLight = true;
    head->vehicleHeadlight = true;
    for (int index : {1, 2})
        extrasOf(list[index])->hasLight = true;
    extrasOf(list[3])->emitterType = "sparks";
    std::string message;
    auto vehicle = build(list, message);
    ASSERT_NE(vehicle, nullptr) << message;
    auto other = build(car(), message);
    ASSERT_NE(other, nullptr) << message;
    ASSERT_EQ(vehicle->seats.size(), 2u);
    ASSERT_TRUE(vehicle->headlightOn);
    ASSERT_EQ(vehicle->lightIds.size(), 2u);
    ASSERT_EQ(vehicle->emitterIds.size(), 1u);
    lua::pushObject(L(), *loop->data().vehicles, vehicle);
    lua_setglobal(L(), "v");
    run("v:setMusic('Song')");
    ASSERT_EQ(data.activeSoundLoops.size(), 1u);
    uint32_t headlight = static_cast<uint32_t>(vehicle->headlightLightId), lamp = vehicle->lightIds[0],
             moved = vehicle->lightIds[1];
    data.lights->find(moved)->vehicleId = static_cast<int32_t>(other->getID());

    for (int seat = -1; seat < 2; seat++)
        ASSERT_TRUE(
            server::enterVehicle(&loop->data(), *data.clients[static_cast<size_t>(seat + 1)], vehicle, seat, false));
    ASSERT_TRUE(bot::Bot::waitUntil([&] {
        return heard().size() == 3 && std::all_of(riders.begin(), riders.end(), [](bot::Bot* rider) {
                   return rider->received(wireId(ServerPacketId::vehicleDriver)).size() == 3;
               });
    }));
    run("v:destroy()");
    EXPECT_TRUE(bot::Bot::waitUntil([&] {
        return heard().size() == 6 && std::all_of(riders.begin(), riders.end(), [](bot::Bot* rider) {
                   return rider->received(wireId(ServerPacketId::vehicleDriver)).size() == 6;
               });
    }));
    for (int ticks = 0; ticks < 10; ticks++)
        tick();
    for (bot::Bot* rider : riders)
        EXPECT_EQ(rider->received(wireId(ServerPacketId::vehicleDriver)).size(), 6u) << "one driver packet per rider";
    EXPECT_EQ(heard(), std::vector<std::string>(6, "PlayerMount")) << "and no \"LightOff\"";
    EXPECT_EQ(results("exits"), "0");
    for (auto const& client : data.clients) {
        EXPECT_TRUE(client->vehicle.expired());
        EXPECT_TRUE(client->controllers[0].target.lock()->isInWorld());
    }
    EXPECT_EQ(data.vehicles->find(vehicle->getID()), nullptr);
    EXPECT_TRUE(data.activeSoundLoops.empty());
    EXPECT_EQ(vehicle->musicLoopId, -1);
    EXPECT_EQ(data.lights->find(headlight), nullptr);
    EXPECT_EQ(data.lights->find(lamp), nullptr);
    EXPECT_NE(data.lights->find(moved), nullptr) << "attached elsewhere";
    EXPECT_EQ(data.emitters->find(vehicle->emitterIds[0]), nullptr);
    EXPECT_FALSE(vehicle->headlightOn);

    // A script's driver, let out by its body; remove and destroy are one function.
    lua::pushObject(L(), *data.vehicles, other);
    lua_setglobal(L(), "w");
    run("d = createDynamic(figure, 60, 10, 60) w:setDriver(d)");
    EXPECT_FALSE(dynamicNamed("d")->isInWorld());
    EXPECT_EQ(results("rawequal(w.remove, w.destroy), type(w.remove)"), "true,function");
    // Called as remove, it logs in destroy's scope, with destroy's usage text.
    std::vector<std::string> scopes;
    auto const previousScope = addScope;
    addScope = [&](std::string const& name) {
        scopes.push_back(name);
        previousScope(name);
    };
    log.clear();
    run("w:remove(1)");
    addScope = previousScope;
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Expected no arguments vehicle:destroy()"});
    EXPECT_NE(std::find(scopes.begin(), scopes.end(), "(LUA) vehicle:destroy"), scopes.end());
    EXPECT_EQ(results("getNumVehicles()"), "1");
    run("w:remove()");
    EXPECT_TRUE(dynamicNamed("d")->isInWorld());
    EXPECT_EQ(results("getNumVehicles()"), "0");

    // clearAllVehicles: nothing to do, then five removed last first.
    ASSERT_TRUE(tickUntil([&] { return data.vehicles->pendingDeletions.empty(); })) << "the removals sent";
    run("clearAllVehicles()");
    EXPECT_TRUE(data.vehicles->pendingDeletions.empty());
    std::vector<uint32_t> ids;
    for (int index = 0; index < 5; index++)
        ids.insert(ids.begin(), build(car(), message)->getID());
    ASSERT_TRUE(tickUntil([&] { return data.vehicles->pendingCreations.empty(); })) << "announced";
    run("clearAllVehicles(1, 2)");
    EXPECT_EQ(data.vehicles->pendingDeletions, ids);
    EXPECT_TRUE(data.vehicles->objects.empty());
}

} // namespace
} // namespace qvl::lua::test
