// A player's abilities and toggles against a real server loop in process, through a bot: jet
// flames at the body's feet, the flashlight, the free camera with its light and the vehicle it
// leaves behind, and the grab gesture.
#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "BotRequests.h"
#include "graphics/Model.h"
#include "lua/DynamicScriptSupport.h"
#include "server/BoxFigureModel.h"
#include "server/ClientData.h"
#include "simulation/DynamicType.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua::test {
namespace {

using bot::Bot;
using server::ClientData;

// Every player gets a body of the "feet" model to walk with; flames are of "playerJetEmitter".
std::string const playerScript = R"(
addParticleType('flame', {texture = 'Assets/ground/grassAlbedo.png'})
addEmitterType('playerJetEmitter', {particles = 'flame'})
feet = newDynamicType("feet", "Assets/feet/feet.txt", 1, 1, 1)
leftOnly = newDynamicType("left", "Assets/left/left.txt", 1, 1, 1)
footless = newDynamicType("footless", "Assets/footless/footless.txt", 1, 1, 1)
)" + bodyForEveryPlayer("feet", "0, 5, 0");

class PlayerAbilities : public DynamicScripts {
protected:
    void SetUp() override {
        DynamicScripts::SetUp();
        server::test::writeBoxFigure(game.path(), "feet", {"Torso", "Left_Foot", "Right_Foot"});
        server::test::writeBoxFigure(game.path(), "left", {"Torso", "Left_Foot"});
        server::test::writeBoxFigure(game.path(), "footless", {"Torso"});
        startWith(playerScript);
        ann = &joinBot("Ann");
        ASSERT_TRUE(Bot::waitUntil([&] { return !loop->data().clients.empty() && !player().controllers.empty(); }));
    }
    ClientData& player() { return *loop->data().clients.at(0); }
    // Sends a request and waits until the server has taken it (and with it every earlier one).
    void request(std::string const& bytes, unsigned channel = 2) {
        ann->sendRaw(bytes, channel);
        ASSERT_TRUE(ann->waitForDelivery());
        Bot::pumpAll();
    }
    size_t emittersOfType(simulation::ObjHolder<simulation::Emitter> const* emitters, std::string const& type) {
        auto const& types = loop->data().emitterTypes;
        if (!emitters)
            return 0;
        return static_cast<size_t>(
            std::count_if(emitters->objects.begin(), emitters->objects.end(), [&](auto const& e) {
                return e->emitterType < types.size() && types[e->emitterType].name == type;
            }));
    }
    // The mesh indices the controller's flames are fixed to, -2 for an empty slot.
    static std::vector<int> flameMeshes(simulation::PlayerController const& controller) {
        std::vector<int> meshes;
        for (auto const& flame : controller.jetEmitters) {
            auto alive = flame.lock();
            meshes.push_back(alive ? alive->meshIndex : -2);
        }
        return meshes;
    }

    Bot* ann = nullptr;
};

TEST_F(PlayerAbilities, JetFlamesBurnAtEachFootWhileJettingAndGoWhenItStops) {
    // Two more bodies walked by the same player: a model
    // with only a left foot and one without feet.
    for (char const* type : {"leftOnly", "footless"}) {
        run(std::string("extra = createDynamic(") + type + ", 10, 5, 0)");
        simulation::PlayerController extra;
        extra.target = dynamicNamed("extra");
        player().controllers.push_back(extra);
    }
    auto const& copy = ann->world().simulation();
    for (auto& controller : player().controllers)
        controller.jet = true;
    ASSERT_TRUE(Bot::waitUntil([&] { return emittersOfType(copy.emitters.get(), "playerJetEmitter") == 4; }))
        << emittersOfType(copy.emitters.get(), "playerJetEmitter");

    auto body = player().controllers[0].target.lock();
    graphics::Model const& feet = *body->type->model;
    EXPECT_EQ(flameMeshes(player().controllers[0]),
              (std::vector<int>{feet.getMeshIdx("Left_Foot"), feet.getMeshIdx("Right_Foot")}));
    EXPECT_EQ(flameMeshes(player().controllers[1]), (std::vector<int>{1, -2}));
    EXPECT_EQ(flameMeshes(player().controllers[2]), (std::vector<int>{-1, -2}));
    for (auto const& flame : player().controllers[0].jetEmitters) {
        EXPECT_EQ(flame.lock()->attachKind, simulation::Emitter::attachDynamic);
        EXPECT_EQ(flame.lock()->attachedDynamic.lock(), body);
    }
    settle(std::chrono::milliseconds(100));
    EXPECT_EQ(emittersOfType(loop->data().emitters, "playerJetEmitter"), 4u) << "lit once, not every tick";

    // Letting go puts them out, for the players too.
    for (auto& controller : player().controllers)
        controller.jet = false;
    ASSERT_TRUE(Bot::waitUntil([&] { return emittersOfType(copy.emitters.get(), "playerJetEmitter") == 0; }));
    EXPECT_EQ(emittersOfType(loop->data().emitters, "playerJetEmitter"), 0u);

    // Holding jet with jets disabled shows nothing; disabling them while jetting puts them out.
    player().controllers.resize(1);
    run("getClientIdx(0):setJetsEnabled(false)");
    player().controllers[0].jet = true;
    settle(std::chrono::milliseconds(100));
    EXPECT_EQ(emittersOfType(loop->data().emitters, "playerJetEmitter"), 0u);
    run("getClientIdx(0):setJetsEnabled(true)");
    ASSERT_TRUE(Bot::waitUntil([&] { return emittersOfType(loop->data().emitters, "playerJetEmitter") == 2; }));
    run("getClientIdx(0):setJetsEnabled(false)");
    ASSERT_TRUE(Bot::waitUntil([&] { return emittersOfType(loop->data().emitters, "playerJetEmitter") == 0; }));

    // A body taken out of the physics world (seated, held) loses them too.
    run("getClientIdx(0):setJetsEnabled(true)");
    ASSERT_TRUE(Bot::waitUntil([&] { return emittersOfType(loop->data().emitters, "playerJetEmitter") == 2; }));
    body->removeFromWorld();
    ASSERT_TRUE(Bot::waitUntil([&] { return emittersOfType(loop->data().emitters, "playerJetEmitter") == 0; }));
    body->returnToWorld(body->getBody()->getWorldTransform());
}

TEST_F(PlayerAbilities, FlashlightIsMadeRecolouredTurnedAndRemoved) {
    auto const& lights = loop->data().lights->objects;
    player().controllers[0].lookDirection = glm::vec3(1, 0, 0);
    request(bot::flashlightRequest(1, {1, 0, 0}));
    ASSERT_EQ(lights.size(), 1u);
    auto light = lights[0];
    EXPECT_EQ(light->colour, glm::vec3(1, 0, 0));
    EXPECT_EQ(player().flashlight.lock(), light);

    request(bot::flashlightRequest(1, {0, 0, 1}));
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_EQ(lights[0], light) << "recoloured, not made again";
    EXPECT_EQ(light->colour, glm::vec3(0, 0, 1));
    ASSERT_TRUE(Bot::waitUntil([&] {
        auto const& copy = ann->world().simulation().lights;
        return copy && copy->objects.size() == 1 && copy->objects[0]->colour == glm::vec3(0, 0, 1);
    }));

    // A colour that is not finite, or a request a byte short, changes nothing.
    float const inf = std::numeric_limits<float>::infinity();
    request(bot::flashlightRequest(1, {std::nanf(""), 1, 0}));
    request(bot::flashlightRequest(0, {inf, 0, 0}));
    request(bot::flashlightRequest(0, {0, 0, 0}).substr(0, 13));
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_EQ(light->colour, glm::vec3(0, 0, 1));

    // The light follows the look once it turned by more than a degree.
    glm::vec3 const before = light->direction;
    EXPECT_EQ(before, glm::vec3(1, 0, 0));
    float const small = 0.5f * 3.14159265f / 180.0f, large = 2.0f * 3.14159265f / 180.0f;
    auto turned = [&](float angle) {
        return glm::vec3(before.x * std::cos(angle) - before.z * std::sin(angle), before.y,
                         before.x * std::sin(angle) + before.z * std::cos(angle));
    };
    player().controllers[0].lookDirection = turned(small);
    settle(std::chrono::milliseconds(60));
    EXPECT_EQ(light->direction, before);
    player().controllers[0].lookDirection = turned(large) * 3.0f;
    settle(std::chrono::milliseconds(60));
    EXPECT_NEAR(glm::dot(light->direction, glm::normalize(turned(large))), 1.0f, 1e-5f);

    request(bot::flashlightRequest(0, {0, 0, 1}));
    EXPECT_TRUE(lights.empty());
    EXPECT_TRUE(player().flashlight.expired());
    // Without a body to hold it there is no flashlight.
    request(bot::flashlightRequest(1, {0, 1, 0}));
    ASSERT_EQ(lights.size(), 1u);
    run("body:destroy()");
    ASSERT_TRUE(Bot::waitUntil([&] { return lights.empty(); }));
}

TEST_F(PlayerAbilities, FreeCameraNeedsPermissionAndLeavesTheVehicleInsideTheWorld) {
    size_t from = ann->received(27).size();
    request(bot::freeCameraRequest(true));
    ASSERT_TRUE(Bot::waitUntil([&] { return ann->received(27).size() > from; })) << "answered with the abilities";
    EXPECT_EQ(ann->received(27).back().u8(1) & 4, 0) << "free camera not allowed";
    EXPECT_FALSE(player().freeCameraOn);
    EXPECT_TRUE(loop->data().lights->objects.empty());

    run("getClientIdx(0):setFreeCameraEnabled(true)");
    request(bot::freeCameraRequest(true));
    EXPECT_TRUE(player().freeCameraOn);
    ASSERT_EQ(loop->data().lights->objects.size(), 1u);
    player().controllers[0].cameraPosition = glm::vec3(3, 4, 5);
    ASSERT_TRUE(Bot::waitUntil([&] { return player().freeCameraLight.lock()->getPosition() == glm::vec3(3, 4, 5); }));
    // Without a controller there is no camera to follow: the free camera goes.
    std::vector<simulation::PlayerController> controllers;
    std::swap(controllers, player().controllers);
    ASSERT_TRUE(Bot::waitUntil([&] { return !player().freeCameraOn; }));
    EXPECT_TRUE(loop->data().lights->objects.empty());
    std::swap(controllers, player().controllers);
    request(bot::freeCameraRequest(true));
    ASSERT_TRUE(player().freeCameraOn);

    // A seated player leaving the free camera puts its vehicle where it says, but never past what
    // object records can carry; a target that is not finite leaves it where it is.
    btDefaultMotionState motion;
    btRigidBody vehicleBody(1.0f, &motion, nullptr);
    auto vehicle = std::make_shared<vehicles::Vehicle>();
    vehicle->body = &vehicleBody;
    player().vehicle = vehicle;
    request(bot::freeCameraRequest(false, glm::vec3(std::nanf(""), 1, 2)));
    EXPECT_EQ(vehicleBody.getWorldTransform().getOrigin(), btVector3(0, 0, 0));
    EXPECT_FALSE(player().freeCameraOn);
    EXPECT_TRUE(loop->data().lights->objects.empty());

    struct Case {
        glm::vec3 target, placed;
    };
    for (Case const& c : {Case{{10, -20, 30.5f}, {10, -20, 30.5f}}, Case{{1e6f, -1e6f, 5}, {16383.984375f, -16384, 5}},
                          Case{{-3e38f, 16383.99f, -16384.5f}, {-16384, 16383.984375f, -16384}}}) {
        request(bot::freeCameraRequest(true));
        ASSERT_TRUE(player().freeCameraOn);
        request(bot::freeCameraRequest(false, c.target));
        btVector3 const origin = vehicleBody.getWorldTransform().getOrigin();
        EXPECT_EQ(glm::vec3(origin.x(), origin.y(), origin.z()), c.placed) << c.target.x;
    }
    player().vehicle.reset();
}

TEST_F(PlayerAbilities, GrabPlaysOnceOnABodyWhoseModelHasIt) {
    auto body = player().controllers[0].target.lock();
    unsigned char const sequence = body->oneShotSequence;
    request(bot::grabRequest(), 4);
    EXPECT_EQ(body->oneShotSequence, sequence) << "the model has no grab";

    run("addAnimation(feet, 'grab', 0, 10, 1, 0, 0)");
    int const grab = body->type->model->getAnimationID("grab");
    ASSERT_NE(grab, -1);
    request(bot::grabRequest(), 4);
    EXPECT_EQ(body->oneShotSequence, static_cast<unsigned char>(sequence + 1));
    EXPECT_EQ(body->oneShotAnimation, grab);
}

} // namespace
} // namespace qvl::lua::test
