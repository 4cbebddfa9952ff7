#include "simulation/PlayerController.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "network/MovementInputsMessage.h"
#include "simulation/BulletGlm.h"
#include "simulation/MovementTestSupport.h"

namespace qvl::simulation {
namespace {

using test::MovementFixture;

MovementKeys keysOf(char const* held) {
    MovementKeys keys;
    for (char const* key = held; *key; key++)
        switch (*key) {
        case 'f':
            keys.forward = true;
            break;
        case 'b':
            keys.backward = true;
            break;
        case 'l':
            keys.left = true;
            break;
        case 'r':
            keys.right = true;
            break;
        case 'j':
            keys.jumpPressed = keys.jumpHeld = true;
            break;
        case 'J':
            keys.jet = true;
            break;
        case 'c':
            keys.crawl = true;
            break;
        }
    return keys;
}

// The angle of the body's rotation about the vertical axis.
float headingOf(Dynamic const& body) {
    btQuaternion rotation = body.getRotation();
    return 2.0f * std::atan2(rotation.y(), rotation.w());
}

using PlayerMovement = MovementFixture;

// Two seconds of 25 ms ticks on flat ground, looking along +z (left is +x, right is -x).
TEST_F(PlayerMovement, KeysWalkTenUnitsASecondInTheirDirection) {
    float const diagonal = 20.0f / std::sqrt(2.0f);
    struct Case {
        char const* keys;
        btVector3 travel;
    };
    Case const cases[] = {
        {"f", {0, 0, 20}},
        {"b", {0, 0, -20}},
        {"fb", {0, 0, 20}}, // forward wins
        {"l", {20, 0, 0}},
        {"lr", {20, 0, 0}}, // left wins
        {"fr", {-diagonal, 0, diagonal}},
    };
    float x = 0;
    for (Case const& c : cases) {
        auto body = makeBody(x, 0);
        x += 100; // far apart: no case meets another's body
        PlayerController controller;
        controller.target = body;
        controller.onServer = true;
        btVector3 start = body->getPosition();
        for (int step = 0; step < 80; step++)
            tick(controller, keysOf(c.keys));
        btVector3 travel = body->getPosition() - start;
        EXPECT_NEAR(travel.x(), c.travel.x(), 0.5f) << c.keys;
        EXPECT_NEAR(travel.z(), c.travel.z(), 0.5f) << c.keys;
        EXPECT_NEAR(travel.y(), 0.0f, 0.05f) << c.keys;
        EXPECT_TRUE(body->walking);
        EXPECT_EQ(body->getBody()->getFriction(), 0.0f);
    }
}

// A step longer than 33 ms counts as 33; one of 0 ms stores and applies the keys' flags but
// moves nothing.
TEST_F(PlayerMovement, StepLengthIsCappedAt33AndZeroMovesNothing) {
    struct State {
        btVector3 velocity;
        float crawlBlend;
        float heading;
    };
    auto oneStep = [&](float ms, float x) {
        auto body = makeBody(x, 0);
        PlayerController controller;
        controller.target = body;
        controller.isBot = controller.onServer = true; // a bot turns, so the turn shows too
        controller.control(*world, ms, {0, 0, 1}, {0, 0, 0}, keysOf("rc"), PlayerController::noWater);
        EXPECT_TRUE(body->walking);
        return State{body->getVelocity(), controller.crawlBlend, headingOf(*body)};
    };
    State capped = oneStep(33, 0), longer = oneStep(50, 10), huge = oneStep(1e9f, 20);
    for (State const& state : {longer, huge}) {
        EXPECT_NEAR(state.velocity.x(), capped.velocity.x(), 1e-3f); // settling leaves a trace
        EXPECT_FLOAT_EQ(state.crawlBlend, capped.crawlBlend);
        EXPECT_FLOAT_EQ(state.heading, capped.heading);
    }
    EXPECT_LT(capped.velocity.x(), -1.0f);
    EXPECT_GT(capped.crawlBlend, 0.1f);

    float x = 30;
    for (float ms : {0.0f, -5.0f, std::nanf("")}) {
        State still = oneStep(ms, x += 10);
        EXPECT_NEAR(still.velocity.x(), 0.0f, 1e-3f);
        EXPECT_EQ(still.crawlBlend, 0.0f);
        EXPECT_NEAR(still.heading, 0.0f, 1e-6f);
    }
}

// Walking into a ledge lifts the body onto it when its top is low enough; a step of no length
// (what a request's new inputs take) leaves it where it stands.
TEST_F(PlayerMovement, WalkingStepsUpOntoALedgeUpToItsLimit) {
    struct Case {
        float height; // of the ledge's top above the body's lowest point
        float lift;
    };
    Case const cases[] = {{1.0f, 1.01f}, {0.5f, 0.51f}, {1.7f, 0.0f}};
    float x = 0;
    for (Case const& c : cases) {
        auto body = makeBody(x, 0);
        float before = lowest(*body);
        // A wide ledge whose face is 0.15 ahead of the body's front.
        addBlock(btVector3(x, before + c.height - 5.0f, 0.5f + 0.15f + 2.0f), btVector3(3, 5, 2));
        x += 20;
        PlayerController controller;
        controller.target = body;
        controller.onServer = true;
        controller.control(*world, 0.0f, {0, 0, 1}, {0, 0, 0}, keysOf("f"), PlayerController::noWater);
        EXPECT_EQ(lowest(*body), before) << c.height;
        controller.control(*world, tickMs, {0, 0, 1}, {0, 0, 0}, keysOf("f"), PlayerController::noWater);
        EXPECT_NEAR(lowest(*body) - before, c.lift, 0.005f) << c.height;
    }
}

// A body lying under a low ceiling stays down when crawl is let go, and stands up once there
// is room.
TEST_F(PlayerMovement, ReleasingCrawlUnderALowCeilingKeepsTheBodyLying) {
    auto body = makeBody();
    PlayerController controller; // the client's prediction turns the body as it lies down
    controller.target = body;
    for (int step = 0; step < 12; step++)
        tick(controller, keysOf("c"));
    ASSERT_EQ(controller.crawlBlend, 1.0f);
    float floor = lowest(*body);
    EXPECT_NEAR(body->getBody()->getWorldTransform().getBasis()[1][2], 1.0f, 1e-3f); // lying along z
    addBlock(btVector3(0, floor + 1.3f + 0.5f, 0), btVector3(3, 0.5f, 3));

    for (int step = 0; step < 20; step++)
        tick(controller, {});
    EXPECT_EQ(controller.crawlBlend, 1.0f);
    EXPECT_NEAR(lowest(*body), floor, 0.05f);

    blocks.clear();
    for (int step = 0; step < 10; step++)
        tick(controller, {});
    EXPECT_EQ(controller.crawlBlend, 0.0f);
    EXPECT_NEAR(body->getBody()->getWorldTransform().getBasis()[1][1], 1.0f, 1e-3f); // upright again
}

// The server never turns a player's body (the player's own client does); a bot turns toward its
// walking direction by deltaMs / 50 of the way each step.
TEST_F(PlayerMovement, OnlyBotsAndThePredictionTurnTheBodyOnTheirOwn) {
    float const quarter = 1.57075f; // walking right while looking along +z
    struct Case {
        char const* what;
        bool onServer, isBot;
        float afterOne, afterMany;
    };
    Case const cases[] = {
        {"server player", true, false, 0.0f, 0.0f},
        {"bot", true, true, quarter / 2, quarter},
        {"prediction", false, false, quarter / 2, quarter},
    };
    float x = 0;
    for (Case const& c : cases) {
        auto body = makeBody(x, 0);
        x += 100;
        PlayerController controller;
        controller.target = body;
        controller.onServer = c.onServer;
        controller.isBot = c.isBot;
        tick(controller, keysOf("r"));
        EXPECT_NEAR(headingOf(*body), c.afterOne, 0.01f) << c.what;
        for (int step = 0; step < 40; step++)
            tick(controller, keysOf("r"));
        EXPECT_NEAR(headingOf(*body), c.afterMany, 0.01f) << c.what;
        EXPECT_EQ(body->getBody()->getAngularFactor(), btVector3(0, 0, 0)) << c.what;
    }
}

// A turn the body already has (a script's, or one it took before its controller came) stops at
// the next step on either side: the body stands level a second later where it would have
// rolled over. The prediction also stands up a body that came tipped over, keeping its heading,
// whatever the camera; the server leaves that to the client.
TEST_F(PlayerMovement, NoTurnTheBodyHadOutlastsAStepAndThePredictionStandsItUp) {
    btQuaternion const heading(btVector3(0, 1, 0), 0.7f);
    btQuaternion const tipped = heading * btQuaternion(btVector3(0, 0, 1), 0.5f);
    struct Case {
        char const* what;
        bool onServer, isBot, firstPerson;
        btQuaternion start;
        float upright; // the up axis' height after a second
    };
    Case const cases[] = {
        {"server player", true, false, false, heading, 1.0f},
        {"bot", true, true, false, heading, 1.0f},
        {"prediction, third person", false, false, false, heading, 1.0f},
        {"prediction, first person", false, false, true, heading, 1.0f},
        {"prediction of a tipped body, third person", false, false, false, tipped, 1.0f},
        {"server player, tipped", true, false, false, tipped, std::cos(0.5f)},
    };
    float x = 0;
    for (Case const& c : cases) {
        auto body = makeBody(x, 0);
        x += 100;
        btTransform placed = body->getBody()->getWorldTransform();
        placed.setRotation(c.start);
        body->getBody()->setWorldTransform(placed);
        body->getBody()->setAngularVelocity(btVector3(0, 0, 1.5f));
        PlayerController controller;
        controller.target = body;
        controller.onServer = c.onServer;
        controller.isBot = c.isBot;
        controller.firstPerson = c.firstPerson;
        for (int step = 0; step < 40; step++)
            tick(controller, {}, {0, 0, 1});
        btMatrix3x3 const& basis = body->getBody()->getWorldTransform().getBasis();
        EXPECT_NEAR(basis[1][1], c.upright, 1e-3f) << c.what;
        EXPECT_EQ(body->getBody()->getAngularVelocity().length(), 0.0f) << c.what;
        btVector3 const front = basis * btVector3(0, 0, 1);
        if (!c.firstPerson) {
            EXPECT_NEAR(std::atan2(front.x(), front.z()), 0.7f, 1e-3f) << c.what;
        }
    }
}

// A jump needs ground within a unit below the box; it is one impulse of 30.
TEST_F(PlayerMovement, AJumpLeavesTheGroundOnlyFromTheGround) {
    auto standing = makeBody(0, 0);
    auto falling = dynamics->create(world, type, btVector3(10, 20, 0), btQuaternion(0, 0, 0, 1));
    for (auto const& body : {standing, falling}) {
        PlayerController controller;
        controller.target = body;
        controller.onServer = true;
        float before = body->getVelocity().y();
        controller.control(*world, 0, {0, 0, 1}, {0, 0, 0}, keysOf("j"), PlayerController::noWater);
        bool onGround = body == standing;
        EXPECT_EQ(controller.jumped, onGround);
        EXPECT_NEAR(body->getVelocity().y() - before, onGround ? 30.0f : 0.0f, 1e-4f);
    }
}

// The step stores the look in the body only when it is usable, and ends for a body that is gone.
TEST_F(PlayerMovement, UnusableLooksAreNotStoredAndAGoneBodyEndsTheController) {
    auto body = makeBody();
    PlayerController controller;
    controller.target = body;
    EXPECT_FALSE(controller.control(*world, tickMs, {0, 0, 2}, {1, 2, 3}, keysOf("f"), PlayerController::noWater));
    EXPECT_EQ(body->aimDirection, glm::vec3(0, 0, 1));
    for (glm::vec3 look : {glm::vec3(0), glm::vec3(std::nanf(""), 0, 1)}) {
        EXPECT_FALSE(controller.control(*world, tickMs, look, {1, 2, 3}, keysOf("f"), PlayerController::noWater));
        EXPECT_EQ(body->aimDirection, glm::vec3(0, 0, 1));
        btVector3 velocity = body->getVelocity();
        EXPECT_TRUE(std::isfinite(velocity.x()) && std::isfinite(velocity.z()));
    }
    dynamics->destroy(body);
    EXPECT_TRUE(controller.control(*world, tickMs, {0, 0, 1}, {0, 0, 0}, {}, PlayerController::noWater));
}

// Request 7 goes out when the input bits change, else every 100 ms (30 ms with fastSend), and
// the server's reader reads back what the controller holds.
TEST_F(PlayerMovement, MovementInputsAreSentOnChangeAndRepeatedOnTime) {
    auto body = makeBody();
    PlayerController controller;
    controller.target = body;
    controller.lookDirection = {0.5f, -0.25f, 2.0f};
    controller.cameraPosition = {-3.0f, 7.5f, 1e6f};
    struct Step {
        uint32_t atMs;
        char const* keys;
        bool fast;
        bool sent;
    };
    Step const steps[] = {
        {1000, "", false, true},                             // the first one
        {1050, "", false, false},                            // unchanged, too soon
        {1060, "j", false, true},                            // a press goes out at once
        {1070, "f", false, true},                            // and its release
        {1169, "f", false, false}, {1170, "f", false, true}, // 100 ms on
        {1199, "f", true, false},  {1200, "f", true, true},  // 30 ms on with fastSend
        {1200, "fJ", true, true},
    };
    for (Step const& step : steps) {
        MovementKeys keys = keysOf(step.keys);
        keys.jumpHeld = false;
        controller.jumpPressed = keys.jumpPressed;
        controller.forward = keys.forward;
        controller.jet = keys.jet;
        controller.fastSend = step.fast;
        std::string packet = network::makeMovementInputsPacket(controller, step.atMs);
        ASSERT_EQ(!packet.empty(), step.sent) << step.atMs << " " << step.keys;
        if (packet.empty())
            continue;
        network::MovementInputsMessage read;
        ASSERT_EQ(packet.size(), 30u);
        ASSERT_TRUE(read.read({reinterpret_cast<unsigned char const*>(packet.data()), packet.size()}));
        EXPECT_EQ(packet[0], 7);
        EXPECT_EQ(read.dynamicId, body->getID());
        EXPECT_EQ(read.bits, keys.bits());
        EXPECT_EQ(read.look, controller.lookDirection);
        EXPECT_EQ(read.camera, controller.cameraPosition);
    }
    dynamics->destroy(body);
    controller.crawl = true;
    EXPECT_EQ(network::makeMovementInputsPacket(controller, 5000), "");
}

TEST(MovementKeys, BitsFollowTheRequestLayout) {
    for (int bits = 0; bits < 256; bits++)
        EXPECT_EQ(MovementKeys::fromBits(static_cast<uint8_t>(bits)).bits(), bits);
    MovementKeys keys;
    keys.jumpPressed = keys.right = keys.crawl = true;
    EXPECT_EQ(keys.bits(), 1 | 16 | 128);
    keys = {};
    keys.forward = keys.jumpHeld = keys.jet = true;
    EXPECT_EQ(keys.bits(), 2 | 32 | 64);
    keys = {};
    keys.backward = keys.left = true;
    EXPECT_EQ(keys.bits(), 4 | 8);
}

// The cursor ray runs from the camera along the look direction as stored (not normalised) and
// looks at nothing when the camera, the direction or their product is not finite.
TEST(PlayerController, CursorRayIsTheScaledLookOrNothing) {
    PlayerController controller;
    controller.cameraPosition = {1, 2, 3};
    controller.lookDirection = {0, 2, -1};
    glm::vec3 from, to;
    ASSERT_TRUE(controller.cursorRay(10, from, to));
    EXPECT_EQ(from, glm::vec3(1, 2, 3));
    EXPECT_EQ(to, glm::vec3(1, 22, -7));

    float const nan = std::nanf(""), infinity = std::numeric_limits<float>::infinity();
    struct Case {
        char const* what;
        glm::vec3 camera, look;
        float distance;
    };
    Case const cases[] = {
        {"camera NaN", {0, nan, 0}, {0, 1, 0}, 10},
        {"camera infinite", {-infinity, 0, 0}, {0, 1, 0}, 10},
        {"look infinite", {0, 0, 0}, {infinity, 1, 0}, 10},
        {"look NaN", {0, 0, 0}, {0, 1, nan}, 10},
        {"distance infinite", {0, 0, 0}, {0.01f, 1, 0.01f}, infinity},
        {"product past a float", {0, 0, 0}, {0, 1e30f, 0}, 1e10f},
    };
    for (Case const& c : cases) {
        controller.cameraPosition = c.camera;
        controller.lookDirection = c.look;
        EXPECT_FALSE(controller.cursorRay(c.distance, from, to)) << c.what;
    }
}

} // namespace
} // namespace qvl::simulation
