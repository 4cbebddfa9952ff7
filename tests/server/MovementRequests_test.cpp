#include "server/MovementRequests.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"
#include "network/MovementInputsMessage.h"
#include "server/ClientData.h"
#include "server/RequestHandlers.h"
#include "server/ServerProgramData.h"
#include "simulation/BulletGlm.h"
#include "simulation/MovementTestSupport.h"
#include "simulation/Quantization.h"
#include "support/Messages.h"

namespace qvl::server::test {
namespace {

using simulation::Dynamic;
using simulation::MovementKeys;
using simulation::PlayerController;

// Hands the bytes to a request's handler as the server's dispatcher does.
void deliver(network::JoinedClient* client, ServerProgramData const& pd, std::string const& bytes) {
    std::string copy = bytes;
    ENetPacket packet{};
    packet.data = reinterpret_cast<enet_uint8*>(copy.data());
    packet.dataLength = copy.size();
    requestHandler(static_cast<unsigned char>(bytes.at(0)))(client, nullptr, &packet, &pd);
}

std::string movement(uint32_t id, uint8_t bits, glm::vec3 look = {0, 0, 1}, glm::vec3 camera = {0, 2, 0}) {
    network::MovementInputsMessage message;
    message.dynamicId = id;
    message.bits = bits;
    message.look = look;
    message.camera = camera;
    return message.write();
}

bool finite(btVector3 const& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

// A server's state around the fixture's world: its dynamics registry and one joined player (a
// record without a connection) who walks with no body yet.
class MovementRequests : public simulation::test::MovementFixture {
protected:
    MovementRequests() {
        pd.world = world;
        pd.dynamics = dynamics.get();
        player = pd.makeClient(joined);
    }
    ~MovementRequests() override {
        for (auto const& client : pd.clients)
            client->self.reset();
        pd.clients.clear();
    }
    // A body the player walks with (its controller appended, as client:setDefaultController does).
    std::shared_ptr<Dynamic> walkingBody(float x = 0) {
        auto body = makeBody(x, 0);
        PlayerController controller;
        controller.target = body;
        controller.onServer = true;
        player->controllers.push_back(controller);
        return body;
    }
    // One server tick after the requests were handled: the physics step, then the replay.
    void serverTick() {
        world->step(tickMs);
        moveControlledBodies(pd, tickMs);
        now += tickMs;
    }

    ServerProgramData pd;
    std::shared_ptr<network::JoinedClient> joined = std::make_shared<network::JoinedClient>();
    std::shared_ptr<ClientData> player;
};

// A jump pressed in one request and released in the next, that release a tick late, lifts the
// server's body as high as the client's prediction lifted the client's copy: the press is an
// edge, not an input the tick replays.
TEST_F(MovementRequests, ALateJumpReleaseReachesThePredictedApex) {
    auto serverBody = walkingBody();
    auto clientWorld = std::make_shared<simulation::PhysicsWorld>();
    simulation::ObjHolder<Dynamic> clientDynamics(simulation::SimObjectType::dynamic, nullptr);
    auto clientBody = clientDynamics.create(clientWorld, type, serverBody->getPosition(), btQuaternion(0, 0, 0, 1));
    for (int step = 0; step < 8; step++)
        clientWorld->step(tickMs);

    PlayerController prediction;
    prediction.target = clientBody;
    float clientStart = clientBody->getPosition().y(), clientApex = clientStart;
    float serverStart = serverBody->getPosition().y(), serverApex = serverStart;
    MovementKeys press;
    press.jumpPressed = press.jumpHeld = true;
    for (int frame = 0; frame < 40; frame++) {
        prediction.control(*clientWorld, tickMs, {0, 0, 1}, {0, 2, 0}, frame == 0 ? press : MovementKeys{},
                           PlayerController::noWater);
        clientWorld->step(tickMs);
        clientApex = std::max(clientApex, clientBody->getPosition().y());

        if (frame == 0)
            deliver(joined.get(), pd, movement(serverBody->getID(), press.bits()));
        if (frame == 2) // due before frame 1
            deliver(joined.get(), pd, movement(serverBody->getID(), 0));
        serverTick();
        serverApex = std::max(serverApex, serverBody->getPosition().y());
    }
    float clientRise = clientApex - clientStart, serverRise = serverApex - serverStart;
    ASSERT_GT(clientRise, 3.0f);
    EXPECT_NEAR(serverRise, clientRise, 0.05f * clientRise);
    clientDynamics.destroy(clientBody);
}

// Request 7 reaches the first controller of the body it names, and nothing else reaches any.
TEST_F(MovementRequests, MovementInputsReachOnlyTheFirstControllerOfTheirBody) {
    auto body = walkingBody();
    player->controllers.push_back(player->controllers.front()); // a second one on the same body
    uint32_t id = body->getID();
    float const nan = std::nanf(""), infinity = std::numeric_limits<float>::infinity();
    struct Case {
        char const* what;
        std::string bytes;
        bool fromPlayer;
        bool stored;
    };
    Case const cases[] = {
        {"too short", movement(id, 2).substr(0, 29), true, false},
        {"another body", movement(id + 1, 2), true, false},
        {"not accepted", movement(id, 2), false, false},
        {"look NaN", movement(id, 2, {0, nan, 1}), true, false},
        {"look infinite", movement(id, 2, {infinity, 0, 1}), true, false},
        {"camera NaN", movement(id, 2, {0, 0, 1}, {nan, 0, 0}), true, false},
        {"camera infinite", movement(id, 2, {0, 0, 1}, {0, 0, -infinity}), true, false},
        {"longer", movement(id, 2, {0, 0, 3}, {4, 5, 6}) + "extra", true, true},
    };
    for (Case const& c : cases) {
        auto stranger = std::make_shared<network::JoinedClient>();
        deliver(c.fromPlayer ? joined.get() : stranger.get(), pd, c.bytes);
        PlayerController const& first = player->controllers[0];
        EXPECT_EQ(first.forward, c.stored) << c.what;
        EXPECT_EQ(body->walking, c.stored) << c.what;
        EXPECT_EQ(first.lookDirection, c.stored ? glm::vec3(0, 0, 3) : glm::vec3(0.01f, 1.0f, 0.01f)) << c.what;
        EXPECT_EQ(first.cameraPosition, c.stored ? glm::vec3(4, 5, 6) : glm::vec3(0)) << c.what;
        EXPECT_TRUE(finite(body->getVelocity())) << c.what;
        EXPECT_FALSE(player->controllers[1].forward) << c.what;
    }
    // The stored jump press is spent by the request that brought it.
    deliver(joined.get(), pd, movement(id, 1 | 32));
    EXPECT_FALSE(player->controllers[0].jumpPressed);
    EXPECT_TRUE(player->controllers[0].jumpHeld);
    EXPECT_TRUE(player->controllers[0].jumped);
}

// The client repeats its keys and look every 100 ms with its newest camera position: such a
// request stores the camera, while a new look or new keys take the step at once.
TEST_F(MovementRequests, RepeatedInputsStoreTheCameraAndNewOnesTakeTheStep) {
    auto body = walkingBody();
    uint32_t id = body->getID();
    deliver(joined.get(), pd, movement(id, 2, {0, 0, 1}, {0, 2, 0}));
    serverTick();
    PlayerController const& controller = player->controllers[0];

    deliver(joined.get(), pd, movement(id, 2, {0, 0, 1}, {7, 8, 9}));
    EXPECT_EQ(controller.cameraPosition, glm::vec3(7, 8, 9));
    EXPECT_TRUE(controller.forward);
    EXPECT_TRUE(body->walking);

    deliver(joined.get(), pd, movement(id, 2, {2, 0, 0}, {7, 8, 9}));
    EXPECT_EQ(controller.lookDirection, glm::vec3(2, 0, 0));
    EXPECT_EQ(body->aimDirection, glm::vec3(1, 0, 0));

    deliver(joined.get(), pd, movement(id, 0, {2, 0, 0}, {7, 8, 9}));
    EXPECT_FALSE(controller.forward);
    EXPECT_FALSE(body->walking);
}

// The tick replays every player's controllers and then the bots', erasing those whose body is
// gone and still stepping the one after.
TEST_F(MovementRequests, TheTickReplaysEveryControllerAndErasesTheFinished) {
    auto gone = walkingBody(0);
    auto walker = walkingBody(10);
    auto botBody = makeBody(20, 0);
    player->controllers[1].forward = true;
    player->controllers[1].lookDirection = {0, 0, 1};
    PlayerController bot;
    bot.target = botBody;
    bot.isBot = true;
    bot.left = true;
    bot.lookDirection = {0, 0, 1};
    pd.botControllers.push_back(bot);
    dynamics->destroy(gone);
    serverTick();
    ASSERT_EQ(player->controllers.size(), 1u);
    EXPECT_EQ(player->controllers[0].target.lock(), walker);
    EXPECT_TRUE(player->controllers[0].onServer);
    EXPECT_TRUE(walker->walking);
    EXPECT_TRUE(botBody->walking);
    for (int step = 0; step < 10; step++)
        serverTick();
    EXPECT_GT(walker->getVelocity().z(), 9.0f);
    EXPECT_GT(botBody->getVelocity().x(), 9.0f);
}

// Request 6: [6][id][interval][content flags][position byte][position][rotation][velocity]
// [angular velocity], as long as its flags say.
std::string adjustment(uint32_t id, uint8_t content, uint8_t positionByte, std::string const& fields) {
    std::string bytes{char(wireId(RequestId::applyPhysicsAdjustment)),
                      char(id & 0xff),
                      char(id >> 8 & 0xff),
                      char(id >> 16 & 0xff),
                      char(id >> 24),
                      char(10),
                      char(content),
                      char(positionByte)};
    return bytes + fields;
}
// One quantized field of `size` bytes as its writer makes it.
template <typename Value>
std::string field(size_t size, void (*write)(unsigned char*, Value), Value const& value) {
    std::string out(size, '\0');
    write(reinterpret_cast<unsigned char*>(out.data()), value);
    return out;
}
std::string positionField(glm::vec3 position) { return field<glm::vec3 const&>(8, simulation::addPosition, position); }
std::string deltaField(glm::vec3 delta) { return field<glm::vec3 const&>(4, simulation::addPositionDelta, delta); }
std::string rotationField(glm::quat rotation) { return field<glm::quat>(4, simulation::addQuaternion, rotation); }
std::string velocityField(glm::vec3 velocity) { return field<glm::vec3 const&>(6, simulation::addVelocity, velocity); }
std::string spinField(glm::vec3 spin) { return field<glm::vec3 const&>(4, simulation::addAngularVelocity, spin); }

TEST_F(MovementRequests, PhysicsAdjustmentsMoveOnlyTheBodiesThePlayerSimulates) {
    auto body = makeBody();
    auto other = makeBody(10, 0);
    player->controlledDynamics.push_back(body);
    uint32_t id = body->getID();
    glm::quat const turned = glm::angleAxis(0.5f, glm::vec3(0, 1, 0));
    std::string const everything =
        positionField({5, 6, 7}) + rotationField(turned) + velocityField({1, 2, 3}) + spinField({0, 4, 0});
    struct Case {
        char const* what;
        std::string bytes;
        glm::vec3 position, velocity, spin;
        bool line;
    };
    glm::vec3 const start = simulation::toGlm(body->getPosition());
    Case const cases[] = {
        {"nothing announced", adjustment(id, 0, 0, ""), start, {0, 0, 0}, {0, 0, 0}, false},
        {"all three, full", adjustment(id, 7, 1 << 3, everything), {5, 6, 7}, {1, 2, 3}, {0, 4, 0}, false},
        {"one byte short", adjustment(id, 7, 2 << 3, everything).substr(0, 29), {5, 6, 7}, {1, 2, 3}, {0, 4, 0}, true},
        {"delta on anchor 1",
         adjustment(id, 3, 4 | 1 << 3, deltaField({1, 0, -1}) + rotationField(turned) + velocityField({0, 0, 2})),
         {6, 6, 6},
         {0, 0, 2},
         {0, 4, 0},
         false},
        {"delta on anchor 2",
         adjustment(id, 3, 4 | 2 << 3, deltaField({1, 0, -1}) + rotationField(turned) + velocityField({3, 0, 0})),
         {6, 6, 6},
         {3, 0, 0},
         {0, 4, 0},
         false},
        {"velocity alone", adjustment(id, 2, 0, velocityField({0, -5, 0})), {6, 6, 6}, {0, -5, 0}, {0, 4, 0}, false},
        {"another body",
         adjustment(other->getID(), 2, 0, velocityField({9, 9, 9})),
         {6, 6, 6},
         {0, -5, 0},
         {0, 4, 0},
         false},
        {"no body", adjustment(99, 2, 0, velocityField({9, 9, 9})), {6, 6, 6}, {0, -5, 0}, {0, 4, 0}, false},
        {"too short for a head",
         qvl::test::message(RequestId::applyPhysicsAdjustment, std::string("\x00\x00\x00\x00\x00\x00", 6)),
         {6, 6, 6},
         {0, -5, 0},
         {0, 4, 0},
         true},
    };
    for (Case const& c : cases) {
        now += 2000; // past the limit of the too-short line
        testing::internal::CaptureStdout();
        deliver(joined.get(), pd, c.bytes);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, c.line ? "Packet too small to be a physics adjustment packet\n" : "") << c.what;
        EXPECT_LT(body->getPosition().distance(simulation::toBullet(c.position)), 0.02f) << c.what;
        EXPECT_LT(body->getVelocity().distance(simulation::toBullet(c.velocity)), 0.02f) << c.what;
        EXPECT_LT(body->getAngularVelocity().distance(simulation::toBullet(c.spin)), 0.2f) << c.what;
    }
    EXPECT_NEAR(body->getRotation().angleShortestPath(simulation::toBullet(turned)), 0.0f, 0.01f);
    EXPECT_LT(other->getVelocity().length(), 0.5f);

    // Bytes of any value give the body a state it can have, and the body takes it: a finite
    // position and a rotation of unit length. A word whose three small fields are all at their
    // largest (0xff) says more than a unit quaternion holds.
    btVector3 const preset(0.5f, 0.5f, 0.5f);
    for (int fill : {0xff, 0x7f, 0x80}) {
        SCOPED_TRACE(fill);
        body->getBody()->setWorldTransform(btTransform(btQuaternion::getIdentity(), preset));
        deliver(joined.get(), pd, adjustment(id, 7, 1 << 3, std::string(22, char(fill))));
        EXPECT_TRUE(finite(body->getPosition()) && finite(body->getVelocity()) && finite(body->getAngularVelocity()));
        EXPECT_GT(body->getPosition().distance(preset), 1.0f) << "the position was taken";
        EXPECT_GT(body->getRotation().angleShortestPath(btQuaternion::getIdentity()), 0.1f) << "the rotation was taken";
        EXPECT_NEAR(body->getRotation().length(), 1.0f, 1e-4f);
        deliver(joined.get(), pd, qvl::test::message(RequestId::applyPhysicsAdjustment) + std::string(29, char(fill)));
        world->step(tickMs);
        EXPECT_TRUE(finite(body->getPosition()));
    }
}

// The too-short line goes out at most once a second for each player, and never for a
// connection that is not an accepted player.
TEST_F(MovementRequests, TheTooShortLineIsRateLimitedPerPlayer) {
    auto second = std::make_shared<network::JoinedClient>();
    pd.makeClient(second);
    auto stranger = std::make_shared<network::JoinedClient>();
    std::string const tooShort =
        qvl::test::message(RequestId::applyPhysicsAdjustment, std::string("\x01\x00\x00\x00", 4));
    struct Send {
        network::JoinedClient* from;
        double atMs;
        bool printed;
    };
    Send const sends[] = {
        {joined.get(), 0, true},       {joined.get(), 500, false},  {second.get(), 600, true},
        {joined.get(), 999, false},    {joined.get(), 1000, true},  {stranger.get(), 1000, false},
        {stranger.get(), 5000, false}, {second.get(), 1599, false}, {second.get(), 1600, true},
    };
    double const start = now;
    for (Send const& send : sends) {
        now = start + send.atMs;
        testing::internal::CaptureStdout();
        deliver(send.from, pd, tooShort);
        EXPECT_EQ(!testing::internal::GetCapturedStdout().empty(), send.printed) << send.atMs;
    }
}

} // namespace
} // namespace qvl::server::test
