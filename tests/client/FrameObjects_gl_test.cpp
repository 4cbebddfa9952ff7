// What the client places each frame on its copy of the world: vehicle occupants and wheels, held
// items and lights, the flashlight and the light preview, particles from emitters and wheels, and
// rings on the water. The client runs in this process (it needs a display: xvfb-run with
// LIBGL_ALWAYS_SOFTWARE=1); the world is built by hand with real dynamics in a headless physics
// world and vehicles whose fields the test sets.
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>
#include <enet/enet.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "client/Client.h"
#include "client/LoopClient.h"
#include "core/ProtocolIds.h"
#include "graphics/Animation.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "render/Camera.h"
#include "render/ParticleSystem.h"
#include "render/PointLightSource.h"
#include "render/WaterRipples.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/Emitter.h"
#include "simulation/EmitterTypeData.h"
#include "simulation/Item.h"
#include "simulation/Light.h"
#include "simulation/ParticleTypeData.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/PlayerController.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "support/PlainHost.h"
#include "support/TestSupport.h"
#include "tools/ItemHotbar.h"
#include "tools/WrenchDialog.h"
#include "ui/InputMap.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {
namespace {

using simulation::Dynamic;
using simulation::DynamicType;
using vehicles::Vehicle;

constexpr float near = 1e-3f;

void expectNear(glm::vec3 const& actual, glm::vec3 const& expected, float tolerance = near) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << "x";
    EXPECT_NEAR(actual.y, expected.y, tolerance) << "y";
    EXPECT_NEAR(actual.z, expected.z, tolerance) << "z";
}

// A type loaded the client's way from the server's packet, without OpenGL.
std::shared_ptr<DynamicType> clientType(std::string const& path, glm::vec3 scale, unsigned id) {
    DynamicType server;
    server.serverSideLoad(path, id, scale);
    auto type = std::make_shared<DynamicType>();
    std::string packet = server.createTypePacket();
    std::string popup;
    type->loadFromPacket({reinterpret_cast<unsigned char const*>(packet.data()), packet.size()}, nullptr, popup);
    return type;
}

// The client with a joined world made by hand: the six registries, a physics world, a camera,
// the player figure (which has a "Right_Hand" mesh) and the cube (which has none).
class FrameObjects : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(game.started()) << log.dump();
        data().physicsWorld = std::make_shared<simulation::PhysicsWorld>();
        world().buildRegistries();
        world().bricks = std::make_unique<bricks::BrickHolder>(data().physicsWorld, &data().brickTypes, nullptr);
        world().camera = std::make_shared<render::Camera>(1.0f, 90.0f, 0.5f, 1000.0f);
        player = clientType("Assets/vazovevuv/vazovevuv.txt", glm::vec3(0.02f), 0);
        cube = clientType(DynamicType::cubeModelPath, glm::vec3(1.0f), 1);
    }
    void TearDown() override {
        world().leave();
        vehicleBodies.clear();
        shapes.clear();
        data().physicsWorld.reset();
    }

    ClientProgramData& data() { return game.programData(); }
    Simulation& world() { return game.world(); }
    LoopClient& loop() { return game.client(); }

    std::shared_ptr<Dynamic> dynamic(uint32_t id, std::shared_ptr<DynamicType> const& type, glm::vec3 at) {
        return world().dynamics->createWithID(id, data().physicsWorld, type, simulation::toBullet(at),
                                              btQuaternion(0, 0, 0, 1));
    }
    // A vehicle with a box body of those half extents at `at`, drawn there.
    std::shared_ptr<Vehicle> vehicle(uint32_t id, glm::vec3 at, glm::vec3 half = glm::vec3(2, 1, 4)) {
        auto made = world().vehicles->createWithID(id);
        shapes.push_back(std::make_unique<btBoxShape>(simulation::toBullet(half)));
        btTransform transform(btQuaternion(0, 0, 0, 1), simulation::toBullet(at));
        vehicleBodies.push_back(std::make_unique<btRigidBody>(1.0f, nullptr, shapes.back().get()));
        vehicleBodies.back()->setWorldTransform(transform);
        made->body = vehicleBodies.back().get();
        made->shape = std::make_shared<btCompoundShape>();
        made->shape->addChildShape(btTransform::getIdentity(), shapes.back().get());
        made->drawnPosition = at;
        made->hasDrawnTransform = true;
        made->interpolator.addSnapshot(at, glm::quat(1, 0, 0, 0), 1, 0); // the frame keeps it there
        return made;
    }
    std::shared_ptr<simulation::Item> item(uint32_t id, std::shared_ptr<DynamicType> const& type, int holder,
                                           bool inHand) {
        auto made = world().dynamics->createDerivedWithID<simulation::Item>(
            id, data().physicsWorld, type, btVector3(0, 0, 0), btQuaternion(0, 0, 0, 1));
        made->heldReceived = true;
        made->equippedReceived = inHand;
        made->holderIdReceived = holder;
        made->removeFromWorld();
        return made;
    }

    test::LogCapture log;
    test::InProcessClient game;
    std::shared_ptr<DynamicType> player, cube;
    std::vector<std::unique_ptr<btBoxShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> vehicleBodies;
};

// --- Seats and wheels ---

// A seated player leaves the physics world and sits where the seat is drawn; when the driver id
// changes, the one who left is released (back in the world, no vehicle) in that very frame and the
// new one seated; an id naming an item counts as no driver.
TEST_F(FrameObjects, DriversAreReleasedBeforeTheNextIsSeated) {
    auto car = vehicle(10, {0, 5, 0});
    car->seatPosition = {0, 1, 1};
    auto first = dynamic(1, player, {20, 0, 0});
    auto second = dynamic(2, player, {30, 0, 0});
    auto thing = item(3, cube, -1, false);
    car->driverId = 1;
    loop().placeVehicleDrivers(16);
    EXPECT_FALSE(first->isInWorld());
    EXPECT_EQ(first->seatVehicle.lock(), car);
    expectNear(first->smoothedPosition, {0, 6, 1});
    expectNear(simulation::toGlm(first->getPosition()), {0, 6, 1});

    car->driverId = 2;
    loop().placeVehicleDrivers(16);
    EXPECT_TRUE(first->isInWorld());
    EXPECT_TRUE(first->seatVehicle.expired());
    expectNear(simulation::toGlm(first->getPosition()), {0, 6 + car->exitHeight, 1});
    EXPECT_FALSE(second->isInWorld());
    EXPECT_EQ(car->drawnDriver.lock(), second);

    car->driverId = static_cast<int32_t>(thing->getID());
    loop().placeVehicleDrivers(16);
    EXPECT_TRUE(second->isInWorld());
    EXPECT_TRUE(car->drawnDriver.expired());
    EXPECT_TRUE(thing->seatVehicle.expired());
}

// Occupants of a brick vehicle and of a standing model vehicle keep their animations but walking
// (0); those of other model vehicles sit.
TEST_F(FrameObjects, OccupantsSitOnlyOnModelVehiclesThatAreNotStanding) {
    // The slices the start script names: walk (0), grab (1), then sit.
    for (char const* name : {"walk", "grab", "sit"}) {
        graphics::Animation slice;
        slice.name = name;
        slice.start = 0;
        slice.end = 1000;
        player->model->addAnimation(slice, -1);
    }
    int sitId = player->model->getAnimationID("sit");
    ASSERT_GE(sitId, 0);
    struct Case {
        char const* name;
        int32_t modelTypeId;
        bool standing;
        bool sits;
    } const cases[] = {
        {"bricks", Vehicle::brickVehicle, false, false}, {"standing model", 0, true, false}, {"model", 0, false, true}};
    uint32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto car = vehicle(id + 100, {0, 0, float(id) * 20});
        car->modelTypeId = c.modelTypeId;
        car->standing = c.standing;
        auto rider = dynamic(id, player, {0, 0, float(id) * 20});
        rider->modelInstance->playAnimation(0, true);
        rider->modelInstance->playAnimation(1, true);
        car->driverId = static_cast<int32_t>(id);
        loop().placeVehicleDrivers(16);
        EXPECT_FALSE(rider->modelInstance->isPlaying(0));
        EXPECT_TRUE(rider->modelInstance->isPlaying(1));
        EXPECT_EQ(rider->modelInstance->isPlaying(sitId), c.sits);
        // Leaving a model vehicle ends the sitting.
        car->driverId = -1;
        loop().placeVehicleDrivers(16);
        EXPECT_FALSE(rider->modelInstance->isPlaying(sitId));
        id++;
    }
}

// A passenger without an aim looks along the vehicle's forward direction; the camera keeps a
// vehicle distance only for a followed player in a vehicle with flight.
TEST_F(FrameObjects, PassengersFaceForwardAndFlightSetsTheCameraDistance) {
    auto plane = vehicle(10, {0, 0, 0}, {3, 1, 4});
    plane->seats.resize(1);
    plane->seats[0].occupantId = 5;
    plane->seats[0].position = {1, 0, 0};
    plane->forwardAxis = {1, 0, 0}; // drawn turned a quarter about y: forward points to -z in the world
    plane->drawnRotation = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0));
    auto passenger = dynamic(5, player, {0, 0, 0});
    passenger->aimValid = false;
    world().camera->target = passenger;
    for (bool flight : {false, true}) {
        SCOPED_TRACE(flight);
        plane->netFlags[2] = flight;
        loop().placeVehicleDrivers(16);
        // The figure faces -z in its own frame: it now faces the vehicle's forward direction.
        expectNear(passenger->smoothedRotation * glm::vec3(0, 0, -1), glm::vec3(0, 0, -1));
        EXPECT_EQ(world().camera->ignoredBody, plane->body);
        EXPECT_NEAR(world().camera->minFollowDistance, flight ? 2.2f * std::sqrt(9.0f + 16.0f) : 0.0f, 0.2f);
    }
    world().camera->target.reset();
    loop().placeVehicleDrivers(16);
    EXPECT_EQ(world().camera->minFollowDistance, 0.0f);
    EXPECT_EQ(world().camera->ignoredBody, nullptr);
}

// The wheel model is turned so that its thinnest axis lies along the vehicle's axle and scaled so
// that its radius is the wheel's.
TEST_F(FrameObjects, WheelsAreTurnedOntoTheAxleAndScaledToTheirRadius) {
    graphics::Model wheelModel(DynamicType::cubeModelPath, true, glm::vec3(1.0f));
    struct Case {
        char const* name;
        glm::vec3 half;
        glm::vec3 forward;
        float radius;
        glm::vec3 axisAfter; // where the model's x axis ends up, scaled
    } const cases[] = {
        {"thin along x, forward -z: no turn, twice the size", {0.25f, 0.5f, 0.4f}, {0, 0, -1}, 1.0f, {2, 0, 0}},
        {"thin along z, forward -z: a quarter turn", {0.5f, 0.5f, 0.25f}, {0, 0, -1}, 1.0f, {0, 0, 2}},
        {"thin along x, forward x: a quarter turn", {0.1f, 1.0f, 1.0f}, {1, 0, 0}, 0.5f, {0, 0, 0.5f}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        wheelModel.collisionHalfExtents = c.half;
        wheelModel.collisionCenter = glm::vec3(0.0f);
        auto car = vehicle(10, {3, 0, 0});
        car->forwardAxis = c.forward;
        car->wheelModel = &wheelModel;
        car->wheels.resize(1);
        car->wheels[0].connectionPoint = {1, -0.5f, 2};
        car->wheels[0].radius = c.radius;
        car->wheels[0].wheelInstance = std::make_unique<graphics::ModelInstance>(&wheelModel);
        loop().placeVehicleWheels();
        glm::mat4 const& placed = car->wheels[0].wheelInstance->transform;
        expectNear(glm::vec3(placed[3]), {4, -0.5f, 2});
        glm::vec3 xAxis(placed[0]);
        EXPECT_NEAR(std::fabs(xAxis.x), std::fabs(c.axisAfter.x), near);
        EXPECT_NEAR(std::fabs(xAxis.z), std::fabs(c.axisAfter.z), near);
        world().vehicles->destroy(car);
    }
}

// --- Held items and lights ---

// In a holder without a "Right_Hand" the item sits at the collision-box centre turned with the
// heading; the figure holds it at the hand. Grip offset and rotation apply on top.
TEST_F(FrameObjects, HeldItemsSitInTheHandOrAtTheBoxCentre) {
    auto const samples = test::testdataDir() / "dts" / "megadump";
    if (!std::filesystem::exists(samples))
        GTEST_SKIP() << "no shared test data at " << test::testdataDir();
    // Item models made by others, opened through game-folder paths as the game does.
    std::filesystem::create_directories(game.folder() / "Add-ons" / "HeldItems");
    for (char const* sample : {"Weapon_Package_Tier1/pump_shotgun.dts", "Weapon_Melee_Extended/PIPE_WRENCH.dts"})
        std::filesystem::copy_file(samples / sample,
                                   game.folder() / "Add-ons" / "HeldItems" / std::filesystem::path(sample).filename());
    auto gun = clientType("Add-ons/HeldItems/pump_shotgun.dts", glm::vec3(1.0f), 2);
    auto wrench = clientType("Add-ons/HeldItems/PIPE_WRENCH.dts", glm::vec3(1.0f), 3);
    ASSERT_TRUE(gun->model && gun->model->isDts && wrench->model && wrench->model->isDts) << log.dump();
    gun->gripOffset = {0, 0, 0.5f};
    wrench->gripOffset = {0, 0, 0.5f};
    world().camera->firstPerson = false;
    glm::quat turned = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0));
    auto box = dynamic(1, cube, {10, 0, 0});
    box->setDrawnTransform({10, 0, 0}, turned);
    auto figure = dynamic(2, player, {20, 0, 0});
    figure->setDrawnTransform({20, 0, 0}, turned);
    figure->modelInstance->update(0, false);
    auto inBox = item(3, gun, 1, true);
    auto inHand = item(4, wrench, 2, true);
    loop().placeHeldItems(16, nullptr);

    // The grip offset (0, 0, 0.5) turned a quarter about y is (0.5, 0, 0), taken off the anchor.
    expectNear(inBox->smoothedPosition, glm::vec3(10, 0, 0) + turned * box->getColOffset() - glm::vec3(0.5f, 0, 0));
    expectNear(inBox->smoothedRotation * glm::vec3(0, 0, -1), turned * glm::vec3(0, 0, -1));
    int hand = player->model->getMeshIdx("Right_Hand");
    ASSERT_GE(hand, 0);
    expectNear(inHand->smoothedPosition, figure->getMeshCenter(hand) - glm::vec3(0.5f, 0, 0));
    EXPECT_FALSE(inHand->modelInstance->hidden);
}

// In first person the own item is drawn at (1.5, -1.6, -2.6) in the camera's frame; a collect
// pass puts it into the hand and lists its model; the next plain call puts it back.
TEST_F(FrameObjects, OwnItemInFirstPersonAndTheCollectPass) {
    auto gun = clientType(DynamicType::cubeModelPath, glm::vec3(0.2f), 2);
    auto own = dynamic(1, cube, {0, 0, 0});
    own->setDrawnTransform({0, 0, 0}, glm::quat(1, 0, 0, 0));
    auto held = item(2, gun, 1, true);
    render::Camera& camera = *world().camera;
    camera.target = own;
    camera.firstPerson = true;
    camera.setPosition({5, 2, 5});
    camera.direction = {0, 0, -1};
    glm::vec3 cameraPose = glm::vec3(5, 2, 5) + glm::vec3(1.5f, -1.6f, -2.6f);
    loop().placeHeldItems(16, nullptr);
    expectNear(held->smoothedPosition, cameraPose);

    std::vector<std::shared_ptr<graphics::Model>> listed;
    loop().placeHeldItems(0, &listed);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], gun->model);
    expectNear(held->smoothedPosition, own->getColOffset());

    loop().placeHeldItems(0, nullptr);
    expectNear(held->smoothedPosition, cameraPose);

    // 0 ms leaves a swing and a kick where they are; time moves them on.
    held->swinging = true;
    held->swingAngle = 0.3f;
    held->kicking = true;
    held->kickTime = 30;
    loop().placeHeldItems(0, nullptr);
    EXPECT_EQ(held->swingAngle, 0.3f);
    EXPECT_EQ(held->kickTime, 30.0f);
    EXPECT_TRUE(held->kicking);
    loop().placeHeldItems(10, nullptr);
    EXPECT_GT(held->swingAngle, 0.3f);
    EXPECT_EQ(held->kickTime, 40.0f);
}

// Which held items are drawn: the own inventory's only with the hot bar open on their slot,
// another player's by the in-hand flag, none whose holder was never drawn.
TEST_F(FrameObjects, HeldItemVisibility) {
    auto hotbar = std::make_shared<tools::ItemHotbar>();
    data().itemHotbar = hotbar;
    world().camera->firstPerson = false;
    auto own = dynamic(1, cube, {0, 0, 0});
    own->setDrawnTransform({0, 0, 0}, glm::quat(1, 0, 0, 0));
    auto other = dynamic(2, cube, {9, 0, 0});
    other->setDrawnTransform({9, 0, 0}, glm::quat(1, 0, 0, 0));
    auto undrawn = dynamic(3, cube, {19, 0, 0});
    undrawn->smoothedValid = false;
    auto mine = item(10, cube, 1, true);
    auto theirs = item(11, cube, 2, true);
    auto theirsAway = item(12, cube, 2, false);
    auto orphan = item(13, cube, 3, true);
    auto unknownHolder = item(14, cube, 77, true);
    world().inventory = {-1, -1, 10, -1, -1};
    struct Case {
        bool open;
        int selected;
        bool mineShown;
    } const cases[] = {{false, 2, false}, {true, 1, false}, {true, 2, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.open << " " << c.selected);
        hotbar->isOpen = c.open;
        hotbar->selected = c.selected;
        loop().placeHeldItems(16, nullptr);
        EXPECT_EQ(!mine->modelInstance->hidden, c.mineShown);
        EXPECT_FALSE(theirs->modelInstance->hidden);
        EXPECT_TRUE(theirsAway->modelInstance->hidden);
        EXPECT_TRUE(orphan->modelInstance->hidden);
        EXPECT_TRUE(unknownHolder->modelInstance->hidden);
    }
}

// A carried light: unknown holder leaves it out; the own light follows the camera, another
// player's keeps its direction; from the hand it is pushed 0.45 beyond the holder's box.
TEST_F(FrameObjects, HeldLightsFollowTheHandOutOfTheBox) {
    simulation::Light light({0, 0, 0}, glm::vec3(1.0f), 1, 0, 0);
    glm::vec3 position(7.0f), direction(0, -1, 0);
    light.holderId = 42;
    EXPECT_FALSE(loop().placeHeldLight(light, position, direction));
    expectNear(position, glm::vec3(7.0f));

    auto other = dynamic(1, player, {0, 0, 0});
    other->setDrawnTransform({0, 0, 0}, glm::quat(1, 0, 0, 0));
    other->modelInstance->update(0, false);
    auto own = dynamic(2, player, {20, 0, 0});
    own->setDrawnTransform({20, 0, 0}, glm::quat(1, 0, 0, 0));
    own->modelInstance->update(0, false);
    own->controlledHere = true;
    world().camera->target = own;
    world().camera->direction = {0, 0, -1};
    int hand = player->model->getMeshIdx("Right_Hand");
    glm::vec3 half = player->model->collisionHalfExtents * player->model->scale;

    // Another player's light keeps its direction. Its hand hangs beside the box, so shining
    // across the body it goes past the far face (t > 0); shining away it is just 0.45 out (t < 0).
    light.holderId = 1;
    glm::vec3 handAt = other->getMeshCenter(hand);
    glm::vec3 boxCentre = other->getColOffset();
    direction = {-1, 0, 0};
    ASSERT_TRUE(loop().placeHeldLight(light, position, direction));
    expectNear(direction, {-1, 0, 0});
    float t = (-half.x - (handAt.x - boxCentre.x)) / -1.0f;
    ASSERT_GT(t, 0.0f);
    expectNear(position, handAt - glm::vec3(0.45f + t, 0, 0));
    direction = {1, 0, 0};
    ASSERT_TRUE(loop().placeHeldLight(light, position, direction));
    expectNear(position, handAt + glm::vec3(0.45f, 0, 0));

    light.holderId = 2;
    direction = {1, 0, 0};
    ASSERT_TRUE(loop().placeHeldLight(light, position, direction));
    expectNear(direction, {0, 0, -1});

    // A hand exactly on the box's face, shining outwards: t is 0, the light 0.45 beyond.
    auto flat = clientType(DynamicType::cubeModelPath, glm::vec3(1.0f), 5);
    auto holder = dynamic(3, flat, {40, 0, 0});
    holder->setDrawnTransform({40, 0, 0}, glm::quat(1, 0, 0, 0));
    flat->model->meshes[0]->name = "Right_Hand";
    holder->modelInstance->update(0, false);
    glm::vec3 handCentre = holder->getMeshCenter(0);
    glm::vec3 halfFlat = flat->model->collisionHalfExtents * flat->model->scale;
    glm::vec3 offset = holder->getColOffset();
    // Put the box's +x face through the hand by moving the collision box.
    flat->model->collisionCenter.x = (handCentre.x - 40 - halfFlat.x) / flat->model->scale.x;
    offset = holder->getColOffset();
    ASSERT_NEAR(40 + offset.x + halfFlat.x, handCentre.x, 1e-4f);
    light.holderId = 3;
    direction = {1, 0, 0};
    ASSERT_TRUE(loop().placeHeldLight(light, position, direction));
    expectNear(position, handCentre + glm::vec3(0.45f, 0, 0));
}

// --- The flashlight ---

TEST(FlashlightColour, WhiteAtTheEndsAndHuesBetween) {
    struct Case {
        float value;
        glm::vec3 colour;
    } const cases[] = {{0.0f, {1, 1, 1}},
                       {0.5f, {0, 1, 1}},
                       {1.0f / 6, {1, 1, 0}},
                       {0.05f, {1, 0.65f, 0.5f}},
                       {0.999f, {1, 0.99f, 0.99f}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.value);
        expectNear(flashlightColor(c.value), c.colour, 0.011f);
    }
}

// A plain ENet host stands in for the server and records request 12.
class Flashlight : public FrameObjects {
protected:
    void SetUp() override {
        FrameObjects::SetUp();
        host = qvl::test::loopbackHost(port);
        ASSERT_NE(host, nullptr);
        game.members().client = std::make_unique<client::Client>("127.0.0.1", port, 10000, [this] { drain(); });
        ASSERT_TRUE(game.members().client->connected);
        input = data().inputMap.get();
        input->setKeyStates(keys.data(), static_cast<int>(keys.size()));
        key = static_cast<SDL_Scancode>(input->getKeyBind(ui::InputCommand::flashlight));
    }
    void TearDown() override {
        game.members().client.reset();
        if (host)
            enet_host_destroy(host);
        FrameObjects::TearDown();
    }
    void drain() {
        ENetEvent event;
        while (host && enet_host_service(host, &event, 0) > 0) {
            if (event.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            std::string bytes(reinterpret_cast<char const*>(event.packet->data), event.packet->dataLength);
            if (!bytes.empty() && bytes[0] == wireId(RequestId::flashlightRequest))
                caught.push_back(bytes);
            enet_packet_destroy(event.packet);
        }
    }
    // Lets ENet carry what was queued.
    std::vector<std::string> requestsSent(size_t expected) {
        client::Client& client = *game.members().client;
        test::waitUntil([&] {
            enet_host_service(client.host.get(), nullptr, 0);
            enet_host_flush(client.host.get());
            drain();
            return caught.size() >= expected;
        });
        for (int pass = 0; pass < 30; pass++) {
            enet_host_flush(client.host.get());
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::exchange(caught, {});
    }
    void keyDown(bool down) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.keysym.scancode = key;
        input->handleInput(event);
        keys[key] = down ? 1 : 0;
    }
    static std::string request(uint8_t state, glm::vec3 colour) {
        std::string bytes(14, '\0');
        bytes[0] = static_cast<char>(wireId(RequestId::flashlightRequest));
        bytes[1] = static_cast<char>(state);
        std::memcpy(&bytes[2], &colour, 12);
        return bytes;
    }

    ENetHost* host = nullptr;
    int port = 0;
    std::vector<std::string> caught;
    std::vector<uint8_t> keys = std::vector<uint8_t>(SDL_NUM_SCANCODES, 0);
    ui::InputMap* input = nullptr;
    SDL_Scancode key = SDL_SCANCODE_UNKNOWN;
};

// A short press toggles once, on release, with white light: 0C 01 and 00 00 80 3F three times.
// A long press never toggles: it switches the light on, walks the colour and sends at most one
// request a 100 ms, and the last colour at release.
TEST_F(Flashlight, ShortPressTogglesLongPressWalksTheColour) {
    LoopClient::Own& own = game.members();
    keyDown(true);
    loop().updateFlashlight(100);
    loop().updateFlashlight(100);
    EXPECT_TRUE(requestsSent(0).empty());
    keyDown(false);
    loop().updateFlashlight(16);
    std::vector<std::string> packets = requestsSent(1);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], qvl::test::message(RequestId::flashlightRequest,
                                             std::string("\x01\x00\x00\x80\x3f\x00\x00\x80\x3f\x00\x00\x80\x3f", 13)));
    EXPECT_TRUE(own.flashlightOn);
    loop().updateFlashlight(16);
    EXPECT_TRUE(requestsSent(0).empty());

    // Off again with a short press; then a long press of 1 s in 20 ms frames.
    keyDown(true);
    keyDown(false);
    loop().updateFlashlight(16);
    ASSERT_EQ(requestsSent(1).size(), 1u);
    EXPECT_FALSE(own.flashlightOn);
    keyDown(true);
    for (int frame = 0; frame < 50; frame++)
        loop().updateFlashlight(20);
    keyDown(false);
    loop().updateFlashlight(20);
    packets = requestsSent(8);
    EXPECT_TRUE(own.flashlightOn);
    // On at 360 ms, then every 100 ms while the colour walks (640 ms more): 1 + 6, then release.
    ASSERT_GE(packets.size(), 7u);
    EXPECT_LE(packets.size(), 9u);
    for (std::string const& packet : packets)
        EXPECT_EQ(packet[1], 1);
    EXPECT_EQ(packets.back(), request(1, flashlightColor(own.flashlightColorValue)));
    EXPECT_NEAR(own.flashlightColorValue, 0.65f / 8, 0.01f);
}

// While driving a vehicle with a headlight the key sends state 2 with no colour, and nothing else.
TEST_F(Flashlight, DrivingWithAHeadlightSwitchesTheHeadlight) {
    auto body = dynamic(1, player, {0, 0, 0});
    auto controller = std::make_shared<simulation::PlayerController>();
    controller->target = body;
    world().playerControllers.push_back(controller);
    world().controlledObjects.push_back(body);
    world().worldStateReceived = false; // no night decision here
    auto car = vehicle(10, {0, 0, 0});
    car->driverId = 1;
    car->netFlags[0] = true;
    keyDown(true);
    for (int frame = 0; frame < 30; frame++)
        loop().updateFlashlight(20);
    keyDown(false);
    loop().updateFlashlight(20);
    std::vector<std::string> packets = requestsSent(1);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], request(2, glm::vec3(0.0f)));
    EXPECT_EQ(game.members().flashlightHoldMs, 0.0f);
}

// A new own body at night asks for the light; by day it asks for it off only when it was on.
// Without a connection nothing is sent.
TEST_F(Flashlight, NewBodyAtNightSwitchesTheLightOn) {
    struct Case {
        double timeOfDay;
        bool wasOn;
        int expectedState; // -1: nothing sent
    } const cases[] = {{100, false, 1},  {900, false, 1}, {-100, false, 1},
                       {300, false, -1}, {300, true, 0},  {1300, true, 0}};
    world().worldStateReceived = true;
    auto controller = std::make_shared<simulation::PlayerController>();
    world().playerControllers.push_back(controller);
    uint32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.timeOfDay);
        world().timeOfDay = c.timeOfDay;
        game.members().flashlightOn = c.wasOn;
        auto body = dynamic(id++, player, {0, 0, 0});
        controller->target = body;
        loop().updateFlashlight(16);
        std::vector<std::string> packets = requestsSent(c.expectedState < 0 ? 0 : 1);
        if (c.expectedState < 0) {
            EXPECT_TRUE(packets.empty());
        } else {
            ASSERT_EQ(packets.size(), 1u);
            EXPECT_EQ(packets[0][1], c.expectedState);
        }
        EXPECT_EQ(game.members().flashlightOn, c.expectedState == 1);
        loop().updateFlashlight(16); // the same body decides nothing again
        EXPECT_TRUE(requestsSent(0).empty());
    }
    game.members().client.reset();
    world().timeOfDay = 100;
    controller->target = dynamic(id++, player, {0, 0, 0});
    keyDown(true);
    keyDown(false);
    loop().updateFlashlight(16);
    EXPECT_FALSE(game.members().flashlightOn);
}

// The light preview: a brick's light being edited is one point light with id 2147483647 at the
// brick's centre plus the offset; switched off it is gone and the real light stays out.
TEST_F(FrameObjects, LightPreviewReplacesTheEditedLight) {
    auto dialog = std::make_shared<tools::WrenchDialog>();
    data().wrenchDialog = dialog;
    bricks::Brick brick;
    brick.id = 7;
    brick.x = 10;
    brick.y = 5;
    brick.z = -4;
    brick.width = 2;
    brick.length = 4;
    brick.height = 3;
    brick.angle = 1;
    ASSERT_TRUE(world().bricks->addFromServer(brick));
    std::vector<render::PointLightSource> lights;
    unsigned replaced = 0;
    loop().updateLightPreview(lights, replaced);
    EXPECT_EQ(replaced, ~0u);
    EXPECT_TRUE(lights.empty());

    dialog->open();
    dialog->settings.brickId = 7;
    dialog->settings.lightId = 33;
    dialog->settings.attachments.hasLight = true;
    dialog->settings.attachments.color = {1, 0.5f, 0};
    dialog->settings.attachments.offset = {0, 1, 0};
    loop().updateLightPreview(lights, replaced);
    EXPECT_EQ(replaced, 33u);
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_EQ(lights[0].id, 2147483647u);
    // Angle 1 swaps the footprint: 4 studs along x, 2 along z; 3 plates high from plate 5.
    expectNear(lights[0].position, glm::vec3(10 + 2, (5 + 1.5f) * 0.4f + 1, -4 + 1));
    expectNear(lights[0].color, {1, 0.5f, 0});
    EXPECT_TRUE(game.members().previewLight);

    lights.clear();
    dialog->settings.attachments.hasLight = false;
    loop().updateLightPreview(lights, replaced);
    EXPECT_TRUE(lights.empty());
    EXPECT_EQ(replaced, 33u);
    EXPECT_FALSE(game.members().previewLight);
}

// --- Particles ---

class Particles : public FrameObjects {
protected:
    void SetUp() override {
        FrameObjects::SetUp();
        world().camera->setPosition({0, 0, 0});
        world().fogEnd = 100;
        world().fogStart = 50;
        data().drawDistance = 1000;
    }
    // Time passes for the particles as it does between frames: on the client's frame clock.
    void passTime(double ms) { game.members().frameClockMs += ms; }
    // No particles yet, and emitter type 0 (a particle every 5 ms, running out after
    // `lifetimeMs`) of particles that live 5 s.
    void freshParticles(float lifetimeMs = 2000) {
        data().particleSystem->clear();
        simulation::ParticleTypeData particle;
        particle.lifetimeMS = 5000;
        data().particleSystem->setParticleType(0, particle);
        simulation::EmitterTypeData type;
        type.particles = {0};
        type.ejectionPeriodMS = 5;
        type.lifetimeMS = lifetimeMs;
        data().particleSystem->setEmitterType(0, type);
    }
    // The live particles after two frames 40 ms apart, from none: whether anything emitted.
    uint32_t particlesAfterTwoFrames() {
        freshParticles();
        loop().updateParticles();
        passTime(40);
        loop().updateParticles();
        return data().particleSystem->liveCount;
    }
    std::shared_ptr<simulation::Emitter> emitter(uint32_t id, glm::vec3 at, int64_t ageMs) {
        auto made = world().emitters->createWithID(id, static_cast<unsigned short>(0), at);
        made->startTime = static_cast<int64_t>(SDL_GetTicks()) - ageMs;
        return made;
    }
};

// An emitter of a type that lives 2000 ms: one that arrived 1000 ms old emits, one 2001 ms old
// does not, nor one older than this client's uptime; on a brick or a vehicle it never runs out.
TEST_F(Particles, LifetimeCountsFromTheServersCreation) {
    auto car = vehicle(5, {0, 0, 10});
    struct Case {
        char const* name;
        uint8_t kind;
        int64_t ageMs;
        bool emits;
    } const cases[] = {
        {"free, 1000 ms old", simulation::Emitter::attachWorld, 1000, true},
        {"free, 2500 ms old", simulation::Emitter::attachWorld, 2500, false},
        {"free, older than the uptime", simulation::Emitter::attachWorld, int64_t(SDL_GetTicks()) + 10000, false},
        {"on a brick, older than the uptime", simulation::Emitter::attachBrick, int64_t(SDL_GetTicks()) + 10000, true},
        {"on a vehicle, 2500 ms old", simulation::Emitter::attachVehicle, 2500, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = emitter(1, {0, 0, 10}, c.ageMs);
        made->attachKind = c.kind;
        made->attachedId = 5;
        EXPECT_EQ(particlesAfterTwoFrames() > 0, c.emits);
        world().emitters->destroy(made);
    }
}

// Emitters emit up to the fog end + 64 (here 164) and particles are kept up to the fog end.
TEST_F(Particles, EmissionAndSimulationRanges) {
    struct Case {
        float distance;
        bool emits;
    } const cases[] = {{163.5f, true}, {164.5f, false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.distance);
        auto made = emitter(1, {c.distance, 0, 0}, 0);
        freshParticles(0);
        loop().updateParticles();
        passTime(40);
        loop().updateParticles();
        // Emitted or not, nothing that far is drawn.
        EXPECT_EQ(data().particleSystem->liveCount > 0, c.emits);
        EXPECT_EQ(data().particleSystem->drawnCount, 0u);
        world().emitters->destroy(made);
    }
    auto close = emitter(2, {90, 0, 0}, 0);
    EXPECT_GT(particlesAfterTwoFrames(), 0u);
    EXPECT_GT(data().particleSystem->drawnCount, 0u); // within the fog end
}

// An emitter on a dynamic stops in the frame its dynamic is deleted and resumes, without a
// burst, once a dynamic of that id exists again.
TEST_F(Particles, EmitterOnADeletedDynamicStopsAndResumes) {
    auto carrier = dynamic(3, cube, {0, 0, 5});
    auto made = emitter(1, {0, 0, 0}, 0);
    made->attachKind = simulation::Emitter::attachDynamic;
    made->attachedId = 3;
    EXPECT_GT(particlesAfterTwoFrames(), 0u);
    world().dynamics->destroy(carrier);
    EXPECT_EQ(particlesAfterTwoFrames(), 0u);
    // Half a second of frames away, then back: only the particles of the last frames come out.
    for (int frame = 0; frame < 10; frame++) {
        loop().updateParticles();
        passTime(50);
    }
    carrier = dynamic(3, cube, {0, 0, 5});
    // Only what the time since the last frame away accounts for (90 ms: one particle each 5 ms,
    // and a couple for rounding), nothing for the half second away.
    uint32_t resumed = particlesAfterTwoFrames();
    EXPECT_GT(resumed, 0u);
    EXPECT_LE(resumed, 90u / 5u + 2u);
}

// An emitter aiming with the own body aims where the camera looks, its reach grown by the
// camera's distance from the eye; with another player it aims along that player's aim from its
// eye. Particles aimed at a point travel straight at it and end there, so their direction and
// life tell the point.
TEST_F(Particles, AimingEmittersAimFromTheEyeOrTheCamera) {
    simulation::ParticleTypeData particle;
    particle.lifetimeMS = 100000;
    data().particleSystem->setParticleType(0, particle);
    simulation::EmitterTypeData type;
    type.particles = {0};
    type.ejectionPeriodMS = 5;
    type.ejectionVelocity = 10;
    type.velocityVariance = 0;
    type.thetaMin = type.thetaMax = 0;
    data().particleSystem->setEmitterType(0, type);
    auto body = dynamic(1, player, {0, 0, 0});
    body->setDrawnTransform({0, 0, 0}, glm::quat(1, 0, 0, 0));
    body->aimValid = true;
    body->aimDirection = {1, 0, 0};
    glm::vec3 eye = player->model->eyeOffset * player->model->scale;
    glm::vec3 cameraAt(0, 5, 30);
    world().camera->setPosition(cameraAt);
    world().camera->direction = {0, 0, -1};
    auto made = emitter(2, {0, 3, 0}, 0);
    made->aimDynamicId = 1;
    made->aimRange = 20;
    struct Case {
        char const* name;
        bool followed;
        glm::vec3 target;
    } const cases[] = {
        {"another player", false, eye + glm::vec3(20, 0, 0)},
        {"the own body", true, cameraAt + glm::vec3(0, 0, -(20 + glm::distance(cameraAt, eye)))},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        world().camera->target.reset();
        if (c.followed)
            world().camera->target = body;
        for (auto& slot : data().particleSystem->particleTypes)
            slot.particles.clear();
        loop().updateParticles();
        passTime(40);
        loop().updateParticles();
        auto const& emitted = data().particleSystem->particleTypes[0].particles;
        ASSERT_FALSE(emitted.empty());
        glm::vec3 towards = c.target - glm::vec3(0, 3, 0);
        expectNear(glm::normalize(emitted.back().velocity), glm::normalize(towards), 0.01f);
        EXPECT_NEAR(emitted.back().lifetimeMS, glm::length(towards) / 10 * 1000, 5.0f);
    }
}

// A driven wheel kicks up brown dirt over the ground and the brick's colour × 0.7 over a brick.
TEST_F(Particles, WheelDirtTakesTheColourOfTheBrickBelow) {
    simulation::ParticleTypeData particle;
    particle.lifetimeMS = 5000;
    data().particleSystem->setParticleType(0, particle);
    simulation::EmitterTypeData type;
    type.particles = {0};
    type.ejectionPeriodMS = 5;
    type.ejectionVelocity = 0;
    type.velocityVariance = 0;
    type.useEmitterColors = true;
    data().particleSystem->setEmitterType(1, type);
    bricks::Brick red;
    red.id = 1;
    red.x = -4;
    red.z = 16;
    red.y = 0;
    red.width = 8;
    red.length = 8;
    red.height = 3;
    red.color = {255, 0, 0, 255};
    ASSERT_TRUE(world().bricks->addFromServer(red));
    auto car = vehicle(10, {0, 3, 0});
    car->dirtEmitterType = 1;
    car->wheels.resize(2);
    car->wheels[0].connectionPoint = {0, -1, 0};  // over nothing: the ground colour
    car->wheels[1].connectionPoint = {0, -1, 20}; // over the red brick
    for (auto& wheel : car->wheels) {
        wheel.radius = 0.5f;
        wheel.skidding = true;
    }
    loop().updateParticles();
    passTime(40);
    loop().updateParticles();
    auto const& instances = data().particleSystem->instances;
    ASSERT_FALSE(instances.empty());
    bool brown = false, red7 = false;
    for (auto const& instance : instances) {
        glm::vec4 colour = instance.color;
        if (std::fabs(colour.r - 0.42f) < 0.02f && std::fabs(colour.g - 0.28f) < 0.02f)
            brown = true;
        if (std::fabs(colour.r - 0.7f) < 0.02f && colour.g < 0.02f && colour.b < 0.02f)
            red7 = true;
    }
    EXPECT_TRUE(brown);
    EXPECT_TRUE(red7);
}

// --- Ripples ---

// Entries, exits and wakes of crates and boats, as a table of what the rings are.
TEST_F(FrameObjects, RipplesAsATable) {
    world().waterEnabled = true;
    world().waterLevel = 0;
    auto const& rings = data().waterRipples.ripples;
    struct Case {
        char const* name;
        bool boat;
        glm::vec3 half;
        float fromY, toY;   // centre heights of the first and second frame
        glm::vec3 velocity; // during the second frame
        int rings;
        float strength, size, decay;
    } const cases[] = {
        {"crate in at 6", false, {0.5f, 0.5f, 0.5f}, 2, -0.2f, {0, -6, 0}, 1, 0.4f, 0.5f, 0.5f},
        {"crate in at 30", false, {0.5f, 0.5f, 0.5f}, 2, -0.2f, {0, -30, 0}, 1, 1.0f, 0.5f, 0.5f},
        {"crate in at 0.9", false, {0.5f, 0.5f, 0.5f}, 2, -0.2f, {0, -0.9f, 0}, 0, 0, 0, 0},
        {"crate out at 6", false, {0.5f, 0.5f, 0.5f}, 0, 1.2f, {0, 6, 0}, 1, 0.2f, 0.5f, 0.5f},
        {"crate out at 2", false, {0.5f, 0.5f, 0.5f}, 0, 1.2f, {0, 2, 0}, 1, 0.1f, 0.5f, 0.5f},
        {"crate bobbing", false, {0.5f, 0.5f, 0.5f}, 0, 0.9f, {0, 6, 0}, 0, 0, 0, 0},
        {"boat in at 10", true, {2, 1, 4}, 3, 0.5f, {0, -10, 0}, 1, 10.0f / 15, 8, 0.5f},
        {"crate 4 by 8 in at 10", false, {2, 1, 4}, 3, 0.5f, {0, -10, 0}, 1, 10.0f / 15, 4, 0.5f},
    };
    uint32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        data().waterRipples.ripples.clear();
        auto shape = std::make_shared<DynamicType>();
        std::function<void(float, glm::vec3)> place;
        std::shared_ptr<Vehicle> boat;
        std::shared_ptr<Dynamic> crate;
        if (c.boat) {
            boat = vehicle(id++, {0, c.fromY, 0}, c.half);
            place = [&](float y, glm::vec3 velocity) {
                btTransform transform(btQuaternion(0, 0, 0, 1), btVector3(0, y, 0));
                boat->body->setWorldTransform(transform);
                boat->netVelocity = velocity; // a client vehicle moves as its records say
            };
        } else {
            crate = dynamic(id++, clientType(DynamicType::cubeModelPath, c.half * 2.0f, 9), {0, c.fromY, 0});
            place = [&](float y, glm::vec3 velocity) {
                crate->setPosition({0, y - crate->getColOffset().y, 0});
                crate->setDrawnTransform({0, y - crate->getColOffset().y, 0}, glm::quat(1, 0, 0, 0));
                crate->setVelocity(simulation::toBullet(velocity));
            };
        }
        place(c.fromY, glm::vec3(0.0f));
        loop().makeWaterRipples(16);
        EXPECT_TRUE(rings.empty()) << "a first sight makes no ring";
        place(c.toY, c.velocity);
        loop().makeWaterRipples(16);
        ASSERT_EQ(static_cast<int>(rings.size()), c.rings);
        if (c.rings == 1) {
            EXPECT_NEAR(rings[0].strength, c.strength, 0.02f);
            EXPECT_NEAR(rings[0].size, c.size, 0.1f);
            EXPECT_NEAR(rings[0].decay, c.decay, 1e-4f);
        }
        if (boat)
            world().vehicles->destroy(boat);
        if (crate)
            world().dynamics->destroy(crate);
    }
}

// A boat of half size 4 at 15 units a second leaves a wake ring of 0.35, size 4, decay 1.2 every
// time it has gone more than 6 units; a submerged object makes none, nor does one seen first in
// the water.
TEST_F(FrameObjects, WakesOfMovingBoats) {
    world().waterEnabled = true;
    auto const& rings = data().waterRipples.ripples;
    auto boat = vehicle(1, {0, 0, 0}, {4, 1, 2});
    boat->netVelocity = {15, 0, 0};
    auto sunk = dynamic(2, cube, {50, -10, 0});
    sunk->setDrawnTransform({50, -10, 0}, glm::quat(1, 0, 0, 0));
    sunk->setVelocity(btVector3(15, 0, 0));
    loop().makeWaterRipples(100); // first sight, in the water: no splash
    EXPECT_TRUE(rings.empty());
    int frames = 0;
    while (rings.empty() && frames < 20) {
        loop().makeWaterRipples(100);
        frames++;
    }
    // 1.5 units a frame: past 6 units on the fifth frame.
    EXPECT_EQ(frames, 5);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_NEAR(rings[0].strength, 0.35f, 1e-4f);
    EXPECT_NEAR(rings[0].size, 4.0f, 0.1f);
    EXPECT_NEAR(rings[0].decay, 1.2f, 1e-4f);
    EXPECT_NEAR(rings[0].x, 0.0f, 0.1f);
}

} // namespace
} // namespace qvl::client
